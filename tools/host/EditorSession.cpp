/*
 * Parses click descriptions from text and drives a plug-in's editor through its host and a window
 * of the host's own, turning each click, drag, held press or wheel notch into pointer and button
 * events on that window. Every gesture goes through idleFor, which calls the host's editor idle
 * and pumps the window's events every idleInterval, so the editor handles each event before the
 * next one arrives. open, close, closeInPlace and reopen keep the order the editor needs: the
 * window exists before the editor opens into it, and the editor closes before the window is
 * destroyed. pressAt, moveHeldTo and releaseHeld share pointerX and pointerY, so each move starts
 * from where the last press or move left the pointer.
 */
#include "host/EditorSession.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tidewarp::host
{

namespace
{
// Accepts 1 to 6 decimal digits only, so a sign, a space or an empty field fails, and atoi stays
// within int (at most 999999).
bool parseCoordinate (const std::string& text, int& value)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    value = std::atoi (text.c_str());
    return true;
}
} // namespace

bool Click::parse (const std::string& text, Click& click, std::string& error)
{
    // Resets every field first, so flags from an earlier parse into the same object never carry
    // over; "10,20,right,hold=120" gives x 10, y 20, the right button and a 120 ms hold.
    click = Click {};
    const auto fields = splitFields (text);
    bool ok = fields.size() >= 2 && parseCoordinate (fields[0], click.x) && parseCoordinate (fields[1], click.y);
    // held records that slow or hold= has been seen, so a second of either (",slow,hold=5") fails,
    // just as a repeated flag such as ",right,right" does below.
    bool held = false;
    for (std::size_t i = 2; ok && i < fields.size(); ++i)
    {
        const auto& field = fields[i];
        if (field == "slow" || field.rfind ("hold=", 0) == 0)
        {
            // For "slow" the comma expression stores slowHold and yields true; otherwise the text
            // after the five characters of "hold=" must parse as a hold.
            ok = ! held && (field == "slow" ? (click.hold = Click::slowHold, true) : parseHold (field.substr (5), click.hold));
            held = true;
            continue;
        }
        // Any other field must name a flag not yet set; an unknown word, or the empty field a
        // trailing comma leaves, gives a null pointer and fails the parse.
        bool* flag = field == "right" ? &click.right : field == "double" ? &click.twice : field == "shift" ? &click.shift : nullptr;
        ok = flag != nullptr && ! *flag;
        if (ok)
            *flag = true;
    }
    if (! ok)
        error = "--click wants X,Y with optional ,right ,double ,shift and ,slow or ,hold=MS (0 to 10000); got '" + text + "'";
    return ok;
}

// Returns at least one field: an empty text gives one empty field, and each separator adds one
// more, so "a,,b" gives "a", "" and "b".
std::vector<std::string> splitFields (const std::string& text, char separator)
{
    std::vector<std::string> fields;
    for (std::size_t start = 0;;)
    {
        const auto end = text.find (separator, start);
        fields.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

bool parseHold (const std::string& text, std::chrono::milliseconds& hold)
{
    // Five digits at most keeps atoi within int before the range check; "10001" passes the length
    // test and is then turned away by maxHold.
    if (text.empty() || text.size() > 5 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    const auto ms = std::chrono::milliseconds (std::atoi (text.c_str()));
    if (ms > Click::maxHold)
        return false;
    hold = ms;
    return true;
}

std::string Click::describe() const
{
    // Mentions the hold only when it differs from defaultHold; a slow right double click at 5,7
    // reads "5,7 right double held 600 ms".
    std::string text = std::to_string (x) + "," + std::to_string (y) + (right ? " right" : " left");
    if (twice)
        text += " double";
    if (shift)
        text += " with shift";
    if (hold != defaultHold)
        text += " held " + std::to_string (hold.count()) + " ms";
    return text;
}

//==============================================================================
EditorSession::EditorSession (VstHost& h, EditorWindow& w) : host (h), window (w) {}

EditorSession::~EditorSession()
{
    // Ends any open editor and drops the resize handler, whose lambda captures this, before the
    // session goes.
    close();
}

bool EditorSession::open (const std::string& title, std::string& error)
{
    // Refuses a second opening, so the window and the resize handler belong to one editor at a
    // time.
    if (host.isEditorOpen())
    {
        error = "the editor is already open";
        return false;
    }
    // The size comes from the host before the window is made, so the window starts at the editor's
    // own size; width and height keep it for openedWidth and openedHeight.
    if (! host.editorRect (width, height, error) || ! window.create (width, height, title, error))
        return false;
    // The handler captures this, so it must be cleared before the session is gone; close and the
    // failure path below both clear it.
    host.setEditorResizeHandler ([this] (int w, int h) { return window.resize (w, h); });
    if (! host.openEditor (window.windowId(), error))
    {
        // Undoes the steps in reverse order, handler first and then the window, leaving things as
        // they were before open.
        host.setEditorResizeHandler (nullptr);
        window.destroy();
        return false;
    }
    return true;
}

void EditorSession::close()
{
    // The editor closes while its parent window still exists; only then are the handler dropped
    // and the window destroyed.
    host.closeEditor();
    host.setEditorResizeHandler (nullptr);
    window.destroy();
}

void EditorSession::closeInPlace()
{
    // Leaves the resize handler and the window in place, so reopen finds both.
    host.closeEditor();
}

bool EditorSession::reopen (std::string& error)
{
    // destroy resets the window id to 0, so 0 means there is no window to open the editor into.
    if (window.windowId() == 0)
    {
        error = "the host's window is gone";
        return false;
    }
    return host.openEditor (window.windowId(), error);
}

// Paces the calls on a fixed grid of idleInterval from the start, rather than sleeping a fixed
// time after each call; the do-while idles once even for a zero duration.
void EditorSession::idleFor (std::chrono::milliseconds duration)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + duration;
    auto next = Clock::now();
    do
    {
        host.idleEditor();
        window.pumpEvents();
        if (window.closeRequested())
            return;
        next += idleInterval;
        const auto now = Clock::now();
        if (next < now)
            next = now; // an idle call that took long is not made up for with a burst
        // Sleeping to the earlier of the next tick and the end keeps the total close to duration:
        // for 50 ms the calls fall at 0, 20 and 40 ms, and the last sleep stops at 50.
        std::this_thread::sleep_until (std::min (next, end));
    } while (Clock::now() < end);
}

// Each step is followed by idling, so the editor handles the motion, the Shift change and each
// press and release apart; a plain left click takes about 60 + 40 + 40 ms.
bool EditorSession::click (const Click& click, std::string& error)
{
    using std::chrono::milliseconds;
    // A click may lie beyond the window, on a menu that reaches out of it, but not off the screen.
    if (! window.movePointer (click.x, click.y, error))
        return false;
    idleFor (milliseconds (60));
    if (click.shift)
    {
        window.setShift (true);
        idleFor (milliseconds (20));
    }
    // X numbers the left button 1 and the right button 3.
    const int button = click.right ? 3 : 1;
    const int presses = click.twice ? 2 : 1;
    for (int i = 0; i < presses; ++i)
    {
        window.setButton (button, true);
        // The requested hold applies to every press, both presses of a double click included.
        idleFor (click.hold);
        window.setButton (button, false);
        // Well inside the double-click time, so two presses count as one double click.
        idleFor (milliseconds (i + 1 < presses ? 60 : 40));
    }
    if (click.shift)
    {
        window.setShift (false);
        idleFor (milliseconds (20));
    }
    return true;
}

// Both ends must lie inside the window; if a move fails partway, the button is released before
// returning so it is not left down.
bool EditorSession::drag (int x1, int y1, int x2, int y2, bool right, std::chrono::milliseconds hold, std::string& error)
{
    using std::chrono::milliseconds;
    if (! isInside (x1, y1, error) || ! isInside (x2, y2, error) || ! window.movePointer (x1, y1, error))
        return false;
    idleFor (milliseconds (60));
    const int button = right ? 3 : 1;
    window.setButton (button, true);
    idleFor (milliseconds (40));
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i)
    {
        // Steps an eighth of the way each time with integer division: from 0 to 100 the pointer
        // visits 12, 25, 37, 50, 62, 75, 87 and 100, and the last step lands exactly on the end.
        if (! window.movePointer (x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps, error))
        {
            window.setButton (button, false);
            return false;
        }
        idleFor (milliseconds (30));
    }
    // By default long enough at the end for a menu's periodic look at the pointer to see it there.
    idleFor (hold);
    window.setButton (button, false);
    idleFor (milliseconds (40));
    return true;
}

bool EditorSession::isInside (int x, int y, std::string& error) const
{
    // Compares with the window's current size, which resize and ConfigureNotify events keep up to
    // date, so a resize by the plug-in moves the limit.
    if (x < window.width() && y < window.height())
        return true;
    error = "the point " + std::to_string (x) + "," + std::to_string (y) + " lies outside the "
          + std::to_string (window.width()) + "x" + std::to_string (window.height()) + " window";
    return false;
}

bool EditorSession::pressAt (int x, int y, std::string& error)
{
    using std::chrono::milliseconds;
    if (! isInside (x, y, error) || ! window.movePointer (x, y, error))
        return false;
    // Recorded so that moveHeldTo starts its steps from here.
    pointerX = x;
    pointerY = y;
    idleFor (milliseconds (60));
    window.setButton (1, true);
    idleFor (milliseconds (60));
    return true;
}

bool EditorSession::moveHeldTo (int x, int y, std::string& error)
{
    using std::chrono::milliseconds;
    if (! isInside (x, y, error))
        return false;
    // With no earlier press or move (pointerX and pointerY still -1), every step lands on the
    // target itself.
    const int fromX = pointerX < 0 ? x : pointerX, fromY = pointerY < 0 ? y : pointerY;
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i)
    {
        if (! window.movePointer (fromX + (x - fromX) * i / steps, fromY + (y - fromY) * i / steps, error))
            return false;
        idleFor (milliseconds (30));
    }
    pointerX = x;
    pointerY = y;
    return true;
}

void EditorSession::releaseHeld()
{
    // Releases button 1, the one pressAt pressed; pointerX and pointerY are left as they are.
    window.setButton (1, false);
    idleFor (std::chrono::milliseconds (60));
}

bool EditorSession::wheelAt (int x, int y, bool up, std::string& error)
{
    using std::chrono::milliseconds;
    if (! isInside (x, y, error) || ! window.movePointer (x, y, error))
        return false;
    idleFor (milliseconds (60));
    // X reports a wheel notch as a click of button 4 or 5, so the press and the release go out
    // back to back with nothing in between.
    const int button = up ? 4 : 5;
    window.setButton (button, true);
    window.setButton (button, false);
    idleFor (milliseconds (60));
    return true;
}

} // namespace tidewarp::host
