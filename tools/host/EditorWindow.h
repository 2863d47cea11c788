#pragma once

#include "host/RgbImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tidewarp::host
{

/** The host's own top-level X11 window for a plug-in's editor, as a Linux DAW makes one: the
    plug-in gets its id through effEditOpen and puts its own window inside it. The host also
    grabs what the window shows and drives the pointer and the Shift key over it through the
    XTest extension, which the X server delivers exactly like a real pointer's events.

    Grabs read the window's area of the screen, the plug-in's window inside it included, and
    whatever lies over it (a popup menu the editor opened) as it is on the screen; a window
    too large for the screen is kept in an off-screen image of its own through the Composite
    extension instead, which holds the window and the plug-in's window inside it but nothing
    of other windows.

    Xlib types stay inside the implementation. One thread uses a window. */
class EditorWindow
{
public:
    /** The window's own background, a colour an editor hardly paints: where it shows in a
        grab, nothing of the plug-in's window was captured there. */
    static constexpr std::uint32_t backgroundColour = 0xff00ff;

    EditorWindow();
    /** Destroys the window, releases any button or key still held, and disconnects. */
    ~EditorWindow();
    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;

    /** Connects to the X display that DISPLAY names; false with a reason when there is none. */
    bool connect (std::string& error);
    bool isConnected() const noexcept;
    int screenWidth() const noexcept;
    int screenHeight() const noexcept;

    /** Where the windows created from now on go: their top left corner in screen coordinates,
        at first the screen's top left corner. Programs that share a display keep their windows
        out of each other's grabs with it. */
    void setOrigin (int x, int y) noexcept;

    /** Creates a window of the given size at the origin, maps it and waits (at most 10 s)
        until it is viewable. */
    bool create (int width, int height, const std::string& title, std::string& error);
    void destroy();
    unsigned long windowId() const noexcept;
    int width() const noexcept;
    int height() const noexcept;

    /** Resizes the window, as the plug-in's audioMasterSizeWindow asks; false for a size below 1. */
    bool resize (int width, int height);
    /** Handles the window's pending X events (call it with every idle call). */
    void pumpEvents();
    /** The user closed the window through the window manager. */
    bool closeRequested() const noexcept;

    /** What the window shows now, the plug-in's window inside it included. */
    bool grab (RgbImage& image, std::string& error);
    /** What the screen shows now over the window and every popup window open (menus and
        tooltips, which bypass the window manager) where they reach beyond it, cut to the
        screen; the window's top left corner lies at (windowLeft, windowTop) in the image.
        Needs the window to fit on the screen. */
    bool grabWithPopups (RgbImage& image, int& windowLeft, int& windowTop, int& popups, std::string& error);

    /** How many popup windows (menus, tooltips: top-level windows that bypass the window
        manager) are on the screen now. */
    int countPopups();
    /** The names of the popup windows on the screen now ("menu" and "tooltip" for JUCE's),
        in stacking order, bottom first; "" for a popup without a name. */
    std::vector<std::string> popupNames();

    /** A top-level window of another program on the screen (a dialog the plug-in opened). */
    struct OtherWindow
    {
        unsigned long id = 0;           // the window as its program made it, not a frame around it
        std::string name;
        bool overThis = false;          // it lies over this window
        bool transientForThis = false;  // its WM_TRANSIENT_FOR names this window
    };
    /** The viewable top-level windows on the screen that are neither this window nor the
        host's other one, nor a popup or a desktop's panel, bottom first. Under a window
        manager, each is the window it manages (WM_STATE) inside the frame it put around it. */
    std::vector<OtherWindow> otherWindows();

    /** The name of the window manager running on the screen (_NET_WM_NAME of its check
        window, "a window manager" without one), empty where none runs: nobody holds the
        screen's manager selection. */
    std::string windowManagerName();
    /** The work area the window manager publishes for the current desktop (_NET_WORKAREA):
        x, y, width and height; false where none runs or it publishes none. */
    bool workArea (int area[4]);
    /** The window the window manager names active (_NET_ACTIVE_WINDOW), 0 for none; false
        where none runs or it names none. */
    bool activeWindow (unsigned long& window);
    /** The window with X's input focus, 0 for none or the pointer's. */
    unsigned long focusWindow();
    /** Whether `window` is `ancestor` or lies inside it. */
    bool isWithin (unsigned long window, unsigned long ancestor);
    /** A window said for a person: "the host's window" (or a window inside it, the
        plug-in's), "the host's other window", another program's window by its name in
        quotes, "the desktop" (the root) or "nothing" (0). */
    std::string describe (unsigned long window);
    /** Raises the window over every other, as a window manager raises the window a user
        clicks. */
    void raise();

    /** Moves the pointer to (x, y) inside the window; false when that point is off the screen
        or the display has no XTest. */
    bool movePointer (int x, int y, std::string& error);
    /** Presses or releases pointer button 1 (left), 2 or 3 (right) where the pointer is. */
    void setButton (int button, bool down);
    void setShift (bool down);

    /** Gives the window X's input focus, as a window manager does for the window a user
        clicked; false when the display refuses. */
    bool takeFocus (std::string& error);
    /** Whether the window itself holds X's input focus now. */
    bool hasFocus();

    /** A second top-level window of the host's beside the first (a DAW's main window, where
        the first is its plug-in window), 300 x 200 pixels, to its right where the screen has
        room. Like a toolkit's window it takes X's input focus when it is clicked, also with
        no window manager. */
    bool createOtherWindow (std::string& error);
    /** Moves the pointer to the middle of the other window. */
    bool pointAtOtherWindow (std::string& error);
    /** Moves the pointer to a point of the bare desktop (the root window) beside the window;
        false when the screen has none there. */
    bool pointAtDesktop (std::string& error);
    /** Whether the other window holds X's input focus now. */
    bool otherWindowHasFocus();

    /** Hides (unmaps) or shows (maps) the window, as a host hides its plug-in window without
        closing the editor, and waits (at most 10 s) until the plug-in's window inside it is
        no longer viewable, or viewable again. */
    bool setShown (bool shown, std::string& error);

    /** A key press that reached the window: its key symbol, its modifier state (X's mask of
        Shift 1, Control 4, Mod1/Alt 8) and whether a client sent it (XSendEvent) rather than
        the keyboard. */
    struct KeyRecord
    {
        unsigned long keySymbol = 0;
        unsigned int state = 0;
        bool sent = false;
    };
    /** Every key press the window received since the last call, oldest first. */
    std::vector<KeyRecord> takeKeyPresses();

    /** Types a key through XTest, as the keyboard does: presses the modifiers (X's mask
        bits of Shift, Control and Mod1), then the key, releases them in reverse. The key
        goes wherever X sends keys now. False when the key has no key code here. */
    /** The key symbol of an X key name ("space", "a", "F5", "BackSpace"), 0 for none. */
    static unsigned long keySymbolNamed (const std::string& name);
    /** The X name of a key symbol. */
    static std::string keyName (unsigned long keySymbol);

    bool typeKey (unsigned long keySymbol, unsigned int modifiers, std::string& error);
    /** The press half of typeKey (the modifiers, then the key) when `down`, else the release
        half (the key, then the modifiers in reverse): a key held between the two. */
    bool setKey (unsigned long keySymbol, unsigned int modifiers, bool down, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tidewarp::host
