#pragma once

#include <memory>
#include <string>

namespace tidewarp::host
{

/** A desktop's panel along one edge of the screen, as a taskbar is: a dock window
    (_NET_WM_WINDOW_TYPE_DOCK) across the edge that reserves it (_NET_WM_STRUT_PARTIAL and
    _NET_WM_STRUT), which a window manager leaves out of the work area it gives windows. It
    has an X connection of its own, to the display DISPLAY names; the panel stays up while
    this lives. One thread uses it. */
class DesktopPanel
{
public:
    enum class Edge
    {
        top,
        bottom,
        left,
        right
    };

    DesktopPanel();
    ~DesktopPanel();
    DesktopPanel (const DesktopPanel&) = delete;
    DesktopPanel& operator= (const DesktopPanel&) = delete;

    /** Parses "EDGE:PIXELS" (top, bottom, left or right; 1 to 1000 pixels). */
    static bool parse (const std::string& text, Edge& edge, int& pixels, std::string& error);
    static const char* nameOf (Edge edge) noexcept;

    /** Maps the panel and waits (at most 10 s, for a window manager) until it is viewable. */
    bool open (Edge edge, int pixels, std::string& error);

    /** Where the panel lies on the screen: x, y, width, height. */
    void bounds (int area[4]) const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tidewarp::host
