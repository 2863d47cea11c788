/*
 * Puts a black dock window along one edge of the X screen and reserves its strip with strut
 * properties, so a window manager keeps other windows out of it. parse turns EDGE:PIXELS into an
 * edge and a width, and open creates the window and waits until it can be seen. bounds reports the
 * rectangle from the last open. The display connection lives in Impl, and the destructor's close
 * takes the panel with it.
 */
#include "host/DesktopPanel.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tidewarp::host
{

struct DesktopPanel::Impl
{
    Display* display = nullptr;
    Window window = 0;
    int area[4] {};
};

DesktopPanel::DesktopPanel() : impl (std::make_unique<Impl>()) {}

DesktopPanel::~DesktopPanel()
{
    if (impl->display != nullptr)
        XCloseDisplay (impl->display);   // the panel goes with its connection
}

// "bottom:40" gives the bottom edge and 40 pixels. A text with no colon leaves end null and is
// rejected. "top:" parses to 0, and "top:40x" stops at the x, so both are rejected too. The edge
// may already be set when parse returns false.
bool DesktopPanel::parse (const std::string& text, Edge& edge, int& pixels, std::string& error)
{
    const auto colon = text.find (':');
    const auto name = text.substr (0, colon);
    bool known = true;
    if (name == "top")
        edge = Edge::top;
    else if (name == "bottom")
        edge = Edge::bottom;
    else if (name == "left")
        edge = Edge::left;
    else if (name == "right")
        edge = Edge::right;
    else
        known = false;
    char* end = nullptr;
    const auto number = colon == std::string::npos ? 0L : std::strtol (text.c_str() + colon + 1, &end, 10);
    if (! known || end == nullptr || *end != '\0' || number < 1 || number > 1000)
    {
        error = "--panel wants EDGE:PIXELS with EDGE top, bottom, left or right and 1 to 1000 pixels, got '" + text + "'";
        return false;
    }
    pixels = (int) number;
    return true;
}

const char* DesktopPanel::nameOf (Edge edge) noexcept
{
    switch (edge)
    {
        case Edge::top: return "top";
        case Edge::bottom: return "bottom";
        case Edge::left: return "left";
        case Edge::right: return "right";
    }
    // Reached only for a value outside the four edges.
    return "";
}

// The connection is opened once and kept for later calls. For example, right:40 on a 1920×1080
// screen gives a window at x 1880, y 0, 40 wide and 1080 high.
bool DesktopPanel::open (Edge edge, int pixels, std::string& error)
{
    if (impl->display == nullptr)
        impl->display = XOpenDisplay (nullptr);
    auto* d = impl->display;
    if (d == nullptr)
    {
        error = "cannot open the X display for a panel";
        return false;
    }
    const int screen = DefaultScreen (d);
    const int width = DisplayWidth (d, screen), height = DisplayHeight (d, screen);
    const bool across = edge == Edge::top || edge == Edge::bottom;
    const int x = edge == Edge::right ? width - pixels : 0;
    const int y = edge == Edge::bottom ? height - pixels : 0;
    const int w = across ? width : pixels, h = across ? pixels : height;
    impl->area[0] = x;
    impl->area[1] = y;
    impl->area[2] = w;
    impl->area[3] = h;

    XSetWindowAttributes attributes {};
    attributes.background_pixel = BlackPixel (d, screen);
    impl->window = XCreateWindow (d, RootWindow (d, screen), x, y, (unsigned) w, (unsigned) h, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel, &attributes);
    XStoreName (d, impl->window, (std::string ("tidewarp-host: panel at the ") + nameOf (edge)).c_str());

    const Atom dock = XInternAtom (d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty (d, impl->window, XInternAtom (d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&dock), 1);
    // left, right, top, bottom, then the start and end of each along its edge.
    long strut[12] {};
    // For the top edge of a 1920-wide screen this sets strut[2] to the pixels, strut[8] to 0 and
    // strut[9] to 1919, the strip's span along the edge.
    const int index = edge == Edge::left ? 0 : edge == Edge::right ? 1 : edge == Edge::top ? 2 : 3;
    strut[index] = pixels;
    strut[4 + index * 2] = 0;
    strut[5 + index * 2] = (across ? width : height) - 1;
    XChangeProperty (d, impl->window, XInternAtom (d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (strut), 12);
    // _NET_WM_STRUT takes only the first four values, the reserved width on each edge.
    XChangeProperty (d, impl->window, XInternAtom (d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (strut), 4);
    XMapWindow (d, impl->window);
    XSync (d, False);

    // A window manager maps it in its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Polls every 5 ms for up to 10 s.
    for (;;)
    {
        XWindowAttributes state {};
        if (XGetWindowAttributes (d, impl->window, &state) != 0 && state.map_state == IsViewable)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
        {
            error = "the panel did not become viewable";
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// Reports all zeros before any open.
void DesktopPanel::bounds (int area[4]) const noexcept
{
    for (int i = 0; i < 4; ++i)
        area[i] = impl->area[i];
}

} // namespace tidewarp::host
