#pragma once

#include "host/EditorWindow.h"
#include "host/VstHost.h"

#include <chrono>
#include <string>
#include <vector>

namespace tidewarp::host
{

/** A click on the editor, window-relative: the left button unless `right`, two quick clicks
    when `twice`, with Shift held when `shift`, each press held for `hold` (40 ms unless
    asked; `slowHold` for a slow click). A person's click holds the button 80-300 ms. */
struct Click
{
    static constexpr std::chrono::milliseconds defaultHold { 40 };
    static constexpr std::chrono::milliseconds slowHold { 600 };
    static constexpr std::chrono::milliseconds maxHold { 10000 };

    int x = 0, y = 0;
    bool right = false, twice = false, shift = false;
    std::chrono::milliseconds hold = defaultHold;

    /** Parses "X,Y" followed by any of ",right", ",double", ",shift", ",slow" and
        ",hold=MS" (MS from 0 to 10000). */
    static bool parse (const std::string& text, Click& click, std::string& error);
    std::string describe() const;
};

/** The fields of `text` between its separators ("1,2," gives "1", "2" and ""). */
std::vector<std::string> splitFields (const std::string& text, char separator = ',');

/** Parses a ",hold=MS" field's text after the "hold=" ("120"): milliseconds from 0 to
    Click::maxHold. */
bool parseHold (const std::string& text, std::chrono::milliseconds& hold);

/** A plug-in's editor opened the way a Linux DAW opens it: effEditGetRect for the size, a
    window of the host's own of that size, effEditOpen with its id, then effEditIdle every
    20 ms from the same thread while the host waits, clicks or grabs; the plug-in's size
    requests resize the window. Closing calls effEditClose before the window goes, since the
    plug-in's window lives inside it. */
class EditorSession
{
public:
    static constexpr std::chrono::milliseconds idleInterval { 20 };

    EditorSession (VstHost& host, EditorWindow& window);
    ~EditorSession();
    EditorSession (const EditorSession&) = delete;
    EditorSession& operator= (const EditorSession&) = delete;

    bool open (const std::string& title, std::string& error);
    void close();
    /** effEditClose with the host's window left in place, as a host that keeps its window
        closes an editor; `reopen` opens the editor in that window again (effEditOpen). */
    void closeInPlace();
    bool reopen (std::string& error);
    bool isOpen() const noexcept { return host.isEditorOpen(); }

    /** The size effEditGetRect gave at the last opening. */
    int openedWidth() const noexcept { return width; }
    int openedHeight() const noexcept { return height; }

    /** Idles the editor for `duration`, handling the window's events meanwhile; returns
        early when the user closes the window. */
    void idleFor (std::chrono::milliseconds duration);

    /** Moves the pointer to the click's point and presses and releases the button there
        (twice for a double click, within the usual double-click time), idling the editor
        between the steps so it sees each event in its own time. The point may lie beyond
        the window (on a menu that reaches out of it), not off the screen. */
    bool click (const Click& click, std::string& error);

    /** Presses the left button (the right one when `right`) at (x1, y1), moves the pointer
        to (x2, y2) in a few steps, holds it there for `hold` and releases it, idling the
        editor between the steps: a rubber-band selection, or a popup menu's item chosen in
        one gesture. */
    static constexpr std::chrono::milliseconds defaultDragHold { 150 };
    bool drag (int x1, int y1, int x2, int y2, bool right, std::chrono::milliseconds hold, std::string& error);

    /** A press held as a person holds a knob: moves the pointer to (x, y) and presses the
        left button there; it stays down through moveHeldTo until releaseHeld. Each idles
        the editor afterwards, so it sees every event in its own time. */
    bool pressAt (int x, int y, std::string& error);
    /** Moves the pointer to (x, y) in a few steps from where the last press or move left
        it, the button as it is. */
    bool moveHeldTo (int x, int y, std::string& error);
    void releaseHeld();

    /** One notch of the mouse wheel at (x, y): X's button 4 (up) or 5 (down). */
    bool wheelAt (int x, int y, bool up, std::string& error);

private:
    bool isInside (int x, int y, std::string& error) const;

    VstHost& host;
    EditorWindow& window;
    int width = 0, height = 0;
    int pointerX = -1, pointerY = -1;   // where pressAt and moveHeldTo left the pointer
};

} // namespace tidewarp::host
