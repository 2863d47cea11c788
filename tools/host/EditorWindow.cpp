/*
 * Gives the host a top-level X window of its own, on a separate Xlib connection, for a plug-in's
 * editor to live in, and drives it as a user would: XTest moves the pointer, presses buttons and
 * types keys, reads of the screen or of a Composite pixmap grab its pixels, and queries of the
 * root window list popups, other windows, the focus and the window manager. All state lives in
 * Impl. connect opens the display and installs a process-wide error handler, create maps the
 * window and waits until it is viewable, and pumpEvents, called regularly, keeps the size, the key
 * presses and the close request current. ErrorTrap and the atomic counters make calls on windows
 * that vanish midway fail quietly instead of ending the process.
 */
#include "host/EditorWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tidewarp::host
{

namespace
{
// Xlib's default error handler ends the process at the first error on any connection, the
// plug-in's included. A JUCE plug-in leaves error handling to its host and expects errors on
// its own connection (an atom a window manager would have made, asked of a server without
// one) to be ignored, as DAWs do: the host installs a handler that only records them.
std::atomic<Display*> ownDisplay { nullptr };
// Counted apart, so a trap on the host's connection sees only that connection's errors; errors on
// other connections are only counted.
std::atomic<int> ownErrors { 0 }, pluginErrors { 0 };

// Returning 0 lets Xlib carry on; the error event itself is not kept.
int recordError (Display* display, XErrorEvent*)
{
    if (display == ownDisplay.load())
        ++ownErrors;
    else
        ++pluginErrors;
    return 0;
}

// Says whether the calls made while it lived failed on the host's own connection.
class ErrorTrap
{
public:
    // The sync brings in the errors of earlier requests before the reset, so they are not charged
    // to the calls made under the trap.
    explicit ErrorTrap (Display* d) : display (d)
    {
        XSync (display, False);
        ownErrors.store (0);
    }

    // Syncing makes the server answer every request made since the trap began, so their errors
    // arrive before the count is read.
    bool failed()
    {
        XSync (display, False);
        return ownErrors.load() != 0;
    }

private:
    Display* display;
};

// The popup menus and tooltips on the screen: top-level windows that bypass the window
// manager, other than `own`; with `windows`, their ids too.
std::vector<XWindowAttributes> popupsOnScreen (Display* d, Window root, Window own, std::vector<Window>* windows = nullptr)
{
    std::vector<XWindowAttributes> popups;
    ErrorTrap trap (d);   // a popup may close while it is looked at
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree (d, root, &rootReturn, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes popup {};
            // Keeps only the root's children that are both override-redirect and viewable; an
            // attribute read that fails on a window that has just closed skips that window.
            if (children[i] != own && XGetWindowAttributes (d, children[i], &popup) != 0 && popup.override_redirect
                && popup.map_state == IsViewable)
            {
                popups.push_back (popup);
                if (windows != nullptr)
                    windows->push_back (children[i]);
            }
        }
        if (children != nullptr)
            XFree (children);
    }
    // The result is not needed; the sync gathers the errors of popups that vanished during this
    // scan.
    trap.failed();
    return popups;
}

// Where a mask's bits sit, to read 8 bits of colour from a pixel of any TrueColor layout.
struct Channel
{
    int shift = 0;
    unsigned long maximum = 0;

    // Shifts the mask down to its lowest set bit: 0xff00 gives shift 8 and maximum 0xff, and the
    // 5-bit mask 0xf800 gives shift 11 and maximum 31.
    explicit Channel (unsigned long mask)
    {
        // A zero mask leaves maximum at 0, which read and takePixels treat as a channel that is
        // not there.
        if (mask == 0)
            return;
        while ((mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        maximum = mask;
    }

    std::uint32_t read (unsigned long pixel) const noexcept
    {
        if (maximum == 0)
            return 0;
        // Scales the channel value to 0-255: with maximum 31, a value of 16 becomes 16 * 255 / 31
        // = 131.
        return (std::uint32_t) (((pixel >> shift) & maximum) * 255 / maximum);
    }
};

/** Reads what the X server handed over as RGB into the image and frees it. Nothing handed
    over, a refused request or a visual that is not true-colour is an error about `what`. */
bool takePixels (XImage* pixels, bool refused, const Visual& visual, const std::string& what, RgbImage& image, std::string& error)
{
    // An image that came back from a refused request is freed and treated as nothing handed over.
    if (refused && pixels != nullptr)
    {
        XDestroyImage (pixels);
        pixels = nullptr;
    }
    if (pixels == nullptr)
    {
        error = "the X server refused to hand over the " + what + "'s pixels";
        return false;
    }
    const Channel red (visual.red_mask), green (visual.green_mask), blue (visual.blue_mask);
    // Every channel needs a mask; when any is missing, the image is left as it was and the call
    // fails.
    const bool trueColour = red.maximum != 0 && green.maximum != 0 && blue.maximum != 0;
    if (trueColour)
    {
        image.resize (pixels->width, pixels->height);
        for (int row = 0; row < pixels->height; ++row)
            for (int column = 0; column < pixels->width; ++column)
            {
                const unsigned long pixel = XGetPixel (pixels, column, row);
                // Packs each pixel as 0xRRGGBB.
                image.setPixel (column, row, (red.read (pixel) << 16) | (green.read (pixel) << 8) | blue.read (pixel));
            }
    }
    else
        error = "the display has no true-colour visual to read pixels from";
    // Freed on both outcomes, so the caller never keeps pixels after this call.
    XDestroyImage (pixels);
    return trueColour;
}
} // namespace

struct EditorWindow::Impl
{
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Window window = 0;
    Atom deleteWindow = 0;
    int width = 0, height = 0;
    // Where create places the window on the root; the other window's placement and the bare
    // desktop point are also measured from here.
    int originX = 0, originY = 0;
    bool hasXTest = false;
    bool hasComposite = false;
    // Whether Composite redirection is in force, which makes grab read the window's own pixmap
    // instead of the screen.
    bool redirected = false;
    bool closeRequested = false;
    // Indexed by X button number 1 to 5, with 0 unused, so the destructor can release any button
    // still held down.
    bool buttonDown[6] {};
    bool shiftDown = false;
    // Key presses gathered by pumpEvents until takeKeyPresses hands them over.
    std::vector<KeyRecord> keyPresses;
    Window other = 0;   // the host's other window, with its size
    int otherWidth = 0, otherHeight = 0;

    /** Whether a window manager runs: one holds the screen's manager selection. */
    bool hasWindowManager() const
    {
        // Screen 0 gives "WM_S0". Passing True only looks the atom up, so if no client has made it
        // yet the answer is no manager and no atom is created.
        const auto selection = "WM_S" + std::to_string (screen);
        const Atom manager = XInternAtom (display, selection.c_str(), True);
        return manager != None && XGetSelectionOwner (display, manager) != None;
    }

    /** The 32-bit items of a window's property of that type. */
    std::vector<unsigned long> cardinals (Window w, const char* name, Atom type) const
    {
        std::vector<unsigned long> items;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Reads up to 1024 items; Xlib hands format-32 data to the client as an array of long,
        // which is why the items are unsigned long.
        if (XGetWindowProperty (display, w, XInternAtom (display, name, False), 0, 1024, False, type, &actual, &format, &count,
                                &remaining, &data) == Success
            && data != nullptr && actual == type && format == 32)
        {
            const auto* values = reinterpret_cast<const unsigned long*> (data);
            items.assign (values, values + count);
        }
        if (data != nullptr)
            XFree (data);
        return items;
    }

    /** Whether `w` is `ancestor` or lies inside it. */
    bool isWithin (Window w, Window ancestor) const
    {
        // Walks up through the parents from w; a failed query on a window that is gone counts as
        // not within, and reaching a child of the root ends the walk by checking the root itself
        // as the ancestor.
        for (Window rootReturn = 0, parent = 0; w != 0; w = parent)
        {
            if (w == ancestor)
                return true;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree (display, w, &rootReturn, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            if (parent == rootReturn)
                return parent == ancestor;
        }
        return false;
    }

    /** The window a window manager manages (WM_STATE) in `frame` or below it, 0 for none. */
    Window clientIn (Window frame, int depth = 0) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const bool client = XGetWindowProperty (display, frame, XInternAtom (display, "WM_STATE", False), 0, 1, False, AnyPropertyType,
                                                &type, &format, &count, &remaining, &data) == Success && type != None;
        if (data != nullptr)
            XFree (data);
        // Searches depth-first, at most three levels below the frame, and returns the first window
        // that carries WM_STATE.
        if (client || depth >= 3)
            return client ? frame : 0;
        Window rootReturn = 0, parent = 0, found = 0;
        Window* children = nullptr;
        unsigned childCount = 0;
        if (XQueryTree (display, frame, &rootReturn, &parent, &children, &childCount) != 0 && children != nullptr)
        {
            for (unsigned i = 0; i < childCount && found == 0; ++i)
                found = clientIn (children[i], depth + 1);
            XFree (children);
        }
        return found;
    }

    /** Whether the window is a desktop's panel (_NET_WM_WINDOW_TYPE_DOCK). */
    bool isDock (Window w) const
    {
        const Atom dock = XInternAtom (display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        for (const auto type : cardinals (w, "_NET_WM_WINDOW_TYPE", XA_ATOM))
            if ((Atom) type == dock)
                return true;
        return false;
    }

    std::string nameOf (Window w) const
    {
        std::string name;
        if (char* text = nullptr; XFetchName (display, w, &text) != 0 && text != nullptr)
        {
            // Keeps at most 256 bytes of a window's name.
            name.assign (text, std::min<std::size_t> (std::strlen (text), 256));
            XFree (text);
        }
        return name;
    }

    bool holdsFocus (Window w) const
    {
        if (display == nullptr || w == 0)
            return false;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        // Compares w with the server's current focus, so a focus of None or PointerRoot never
        // matches a real window.
        return focus == w;
    }

    // Waits (at most 10 s: a window manager maps a window in its own time) until `window`
    // is viewable or not, as asked.
    bool waitUntilViewable (Window w, bool viewable)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (;;)
        {
            XWindowAttributes state {};
            // A failed attribute read satisfies neither wish, so waiting on a window that is gone
            // runs out the full 10 s.
            if (XGetWindowAttributes (display, w, &state) != 0 && (state.map_state == IsViewable) == viewable)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    // The window's attributes once every event so far has been handled; false, saying why,
    // when there is no window or it is not on the screen.
    bool settleForGrab (EditorWindow& owner, XWindowAttributes& attributes, std::string& error)
    {
        if (display == nullptr || window == 0)
        {
            error = "no window to grab";
            return false;
        }
        // The sync and the pumped events bring the window's size and state up to date before they
        // are read.
        XSync (display, False);
        owner.pumpEvents();

        if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        {
            error = "the window is not on the screen";
            return false;
        }
        return true;
    }

    bool fitsOnScreen (int w, int h) const
    {
        // Checks the right and bottom edges from the origin set by setOrigin: at origin 0,0 a
        // 1920x1080 window fits a 1920x1080 screen, but a 1921-pixel-wide one does not.
        return originX + w <= DisplayWidth (display, screen) && originY + h <= DisplayHeight (display, screen);
    }

    // A window that does not fit on the screen where it goes cannot be read from the screen:
    // its contents go to an image of its own instead, which the server keeps complete.
    void redirectWhenTooLarge (int w, int h)
    {
        // Once redirected, the window stays so until destroy, even if a later resize makes it fit.
        if (! redirected && hasComposite && ! fitsOnScreen (w, h))
        {
            XCompositeRedirectWindow (display, window, CompositeRedirectAutomatic);
            redirected = true;
        }
    }

    void setSizeHints (int w, int h)
    {
        // The host sizes the window on the plug-in's request only: window managers keep it so.
        XSizeHints hints {};
        // Equal size, minimum and maximum ask a window manager to keep the window at exactly this
        // size.
        hints.flags = PSize | PMinSize | PMaxSize;
        hints.width = hints.min_width = hints.max_width = w;
        hints.height = hints.min_height = hints.max_height = h;
        XSetWMNormalHints (display, window, &hints);
    }
};

EditorWindow::EditorWindow() : impl (std::make_unique<Impl>()) {}

EditorWindow::~EditorWindow()
{
    // Buttons and Shift pressed through XTest and still down are released first, so the server is
    // not left with them held after the host goes.
    if (impl->display != nullptr)
    {
        for (int button = 1; button < 6; ++button)
            if (impl->buttonDown[button])
                setButton (button, false);
        if (impl->shiftDown)
            setShift (false);
        destroy();
        if (impl->other != 0)
            XDestroyWindow (impl->display, impl->other);
        // The handler stays: the plug-in's connection may outlive this one.
        ownDisplay.store (nullptr);
        XCloseDisplay (impl->display);
    }
}

bool EditorWindow::connect (std::string& error)
{
    // A second call does nothing, so create can connect on demand.
    if (impl->display != nullptr)
        return true;
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
    {
        error = "no X display: DISPLAY is not set (run on a desktop, or under xvfb-run)";
        return false;
    }
    // The plug-in's toolkit uses Xlib from its own threads too.
    XInitThreads();
    // XOpenDisplay with nullptr reads DISPLAY itself; the check above is there to give a clear
    // message.
    impl->display = XOpenDisplay (nullptr);
    if (impl->display == nullptr)
    {
        error = std::string ("cannot open the X display '") + name + "'";
        return false;
    }
    ownDisplay.store (impl->display);
    // The handler is process-wide and serves every connection; recordError tells this connection's
    // errors apart through ownDisplay.
    XSetErrorHandler (recordError);
    impl->screen = DefaultScreen (impl->display);
    impl->root = RootWindow (impl->display, impl->screen);
    impl->deleteWindow = XInternAtom (impl->display, "WM_DELETE_WINDOW", False);

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Without XTest the pointer, button and key calls fail or do nothing; without Composite a
    // window larger than the screen cannot be grabbed.
    impl->hasXTest = XTestQueryExtension (impl->display, &eventBase, &errorBase, &major, &minor) != 0;
    // Naming a window's image needs Composite 0.2.
    impl->hasComposite = XCompositeQueryExtension (impl->display, &eventBase, &errorBase) != 0
                         && XCompositeQueryVersion (impl->display, &major, &minor) != 0 && (major > 0 || minor >= 2);
    return true;
}

void EditorWindow::setOrigin (int x, int y) noexcept
{
    impl->originX = x;
    impl->originY = y;
}

bool EditorWindow::isConnected() const noexcept { return impl->display != nullptr; }
int EditorWindow::screenWidth() const noexcept { return impl->display != nullptr ? DisplayWidth (impl->display, impl->screen) : 0; }
int EditorWindow::screenHeight() const noexcept { return impl->display != nullptr ? DisplayHeight (impl->display, impl->screen) : 0; }
unsigned long EditorWindow::windowId() const noexcept { return impl->window; }
int EditorWindow::width() const noexcept { return impl->width; }
int EditorWindow::height() const noexcept { return impl->height; }
bool EditorWindow::closeRequested() const noexcept { return impl->closeRequested; }

bool EditorWindow::create (int width, int height, const std::string& title, std::string& error)
{
    if (impl->display == nullptr && ! connect (error))
        return false;
    if (impl->window != 0)
    {
        error = "the window already exists";
        return false;
    }
    if (width < 1 || height < 1)
    {
        error = "no window of " + std::to_string (width) + " x " + std::to_string (height) + " pixels";
        return false;
    }

    auto* d = impl->display;
    XColor colour {};
    // Widens each 8-bit part of backgroundColour to X's 16-bit range: 0xff * 257 is 0xffff.
    colour.red = (unsigned short) (((backgroundColour >> 16) & 0xff) * 257);
    colour.green = (unsigned short) (((backgroundColour >> 8) & 0xff) * 257);
    colour.blue = (unsigned short) ((backgroundColour & 0xff) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    // When the colormap has no cell for the colour, the background falls back to black.
    const bool haveColour = XAllocColor (d, DefaultColormap (d, impl->screen), &colour) != 0;

    XSetWindowAttributes attributes {};
    attributes.background_pixel = haveColour ? colour.pixel : BlackPixel (d, impl->screen);
    // A DAW's window takes the keys (its shortcuts) and follows its focus.
    attributes.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
    impl->window = XCreateWindow (d, impl->root, impl->originX, impl->originY, (unsigned) width, (unsigned) height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (impl->window == 0)
    {
        error = "cannot create a window";
        return false;
    }
    impl->width = width;
    impl->height = height;
    impl->closeRequested = false;
    impl->redirected = false;

    XStoreName (d, impl->window, title.c_str());
    // Registers WM_DELETE_WINDOW, so a window manager's close arrives as a ClientMessage, which
    // pumpEvents turns into closeRequested.
    XSetWMProtocols (d, impl->window, &impl->deleteWindow, 1);
    impl->setSizeHints (width, height);
    // Redirection is set before the window is mapped, so a window too large for the screen has its
    // contents in its pixmap from the start.
    impl->redirectWhenTooLarge (width, height);
    XMapRaised (d, impl->window);
    XSync (d, False);

    // A window manager maps it in its own time (at most 10 s here); nothing is drawn before
    // it is viewable.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    for (;;)
    {
        XWindowAttributes state {};
        if (XGetWindowAttributes (d, impl->window, &state) != 0 && state.map_state == IsViewable)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            error = "the window did not become viewable";
            destroy();
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    // Handles the events the mapping produced, such as the first ConfigureNotify.
    pumpEvents();
    return true;
}

void EditorWindow::destroy()
{
    if (impl->display == nullptr || impl->window == 0)
        return;
    XDestroyWindow (impl->display, impl->window);
    // The sync makes the server deliver the destroyed window's events before the loop below drops
    // them; every pending event on the connection is dropped, not only this window's.
    XSync (impl->display, False);
    impl->window = 0;
    impl->width = impl->height = 0;
    impl->redirected = false;
    // Drop what was queued for the window that is gone.
    XEvent event;
    while (XPending (impl->display) > 0)
        XNextEvent (impl->display, &event);
}

bool EditorWindow::resize (int width, int height)
{
    if (impl->display == nullptr || impl->window == 0 || width < 1 || height < 1)
        return false;
    impl->setSizeHints (width, height);
    impl->redirectWhenTooLarge (width, height);
    XResizeWindow (impl->display, impl->window, (unsigned) width, (unsigned) height);
    // Flushes without waiting; width and height are set at once, and a later ConfigureNotify
    // handled by pumpEvents replaces them with the size the server applied.
    XFlush (impl->display);
    impl->width = width;
    impl->height = height;
    return true;
}

void EditorWindow::pumpEvents()
{
    if (impl->display == nullptr)
        return;
    while (XPending (impl->display) > 0)
    {
        XEvent event;
        XNextEvent (impl->display, &event);
        // Only four kinds of event are acted on; every other event is read and discarded.
        if (event.type == ConfigureNotify && event.xconfigure.window == impl->window)
        {
            impl->width = event.xconfigure.width;
            impl->height = event.xconfigure.height;
        }
        else if (event.type == KeyPress && event.xkey.window == impl->window)
        {
            KeyRecord key;
            // Index 0 gives the key's symbol without Shift; the modifiers are kept apart in state,
            // masked to Shift, Control and Alt.
            key.keySymbol = XLookupKeysym (&event.xkey, 0);
            key.state = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask);
            // send_event marks presses that came through XSendEvent rather than the keyboard or
            // XTest.
            key.sent = event.xkey.send_event != 0;
            impl->keyPresses.push_back (key);
        }
        else if (event.type == ButtonPress && event.xbutton.window == impl->other)
        {
            ErrorTrap trap (impl->display);   // refused while the window is not viewable
            // The click's timestamp makes the focus request no older than the click, so the server
            // does not reject it as out of date.
            XSetInputFocus (impl->display, impl->other, RevertToParent, event.xbutton.time);
            trap.failed();
        }
        else if (event.type == ClientMessage && event.xclient.window == impl->window
                 && (Atom) event.xclient.data.l[0] == impl->deleteWindow)
            impl->closeRequested = true;
    }
}

bool EditorWindow::grab (RgbImage& image, std::string& error)
{
    XWindowAttributes attributes {};
    if (! impl->settleForGrab (*this, attributes, error))
        return false;
    auto* d = impl->display;
    const int w = attributes.width, h = attributes.height;
    int x = 0, y = 0;
    Window child = 0;
    // The window's corner in root coordinates decides whether it can be read from the screen.
    XTranslateCoordinates (d, impl->window, impl->root, 0, 0, &x, &y, &child);

    XImage* pixels = nullptr;
    bool refused = false;
    {
        ErrorTrap trap (d);
        if (impl->redirected)
        {
            // Under redirection the server keeps the whole window in an offscreen pixmap, which
            // can be read even where the window runs past the screen.
            const Pixmap pixmap = XCompositeNameWindowPixmap (d, impl->window);
            if (! trap.failed())
                pixels = XGetImage (d, pixmap, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
            XFreePixmap (d, pixmap);
        }
        else if (x >= 0 && y >= 0 && x + w <= DisplayWidth (d, impl->screen) && y + h <= DisplayHeight (d, impl->screen))
            pixels = XGetImage (d, impl->window, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
        else
        {
            error = "the window (" + std::to_string (w) + "x" + std::to_string (h) + " at " + std::to_string (x) + ","
                  + std::to_string (y) + ") does not lie wholly on the screen (" + std::to_string (DisplayWidth (d, impl->screen))
                  + "x" + std::to_string (DisplayHeight (d, impl->screen)) + ")";
            return false;
        }
        // An error from the read, such as the window being unmapped meanwhile, marks the image as
        // refused.
        refused = trap.failed();
    }
    // The window's own visual gives the layout of its pixels.
    return takePixels (pixels, refused, *attributes.visual, "window", image, error);
}

bool EditorWindow::grabWithPopups (RgbImage& image, int& windowLeft, int& windowTop, int& popups, std::string& error)
{
    XWindowAttributes attributes {};
    if (! impl->settleForGrab (*this, attributes, error))
        return false;
    auto* d = impl->display;
    if (impl->redirected)
    {
        error = "the window is larger than the screen, and popups can only be read from the screen";
        return false;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (d, impl->window, impl->root, 0, 0, &x, &y, &child);

    // Starts from the window's rectangle on the root and grows it to cover every popup, border on
    // both sides included: a window at 100,100 of 300x200 and a popup at 350,250 of 120x80 with a
    // 1-pixel border give right 472 and bottom 332.
    int left = x, top = y, right = x + attributes.width, bottom = y + attributes.height;
    const auto popupWindows = popupsOnScreen (d, impl->root, impl->window);
    for (const auto& popup : popupWindows)
    {
        left = std::min (left, popup.x);
        top = std::min (top, popup.y);
        right = std::max (right, popup.x + popup.width + 2 * popup.border_width);
        bottom = std::max (bottom, popup.y + popup.height + 2 * popup.border_width);
    }
    popups = (int) popupWindows.size();
    // Clipped to the screen, whose pixels are all that can be read; windowLeft and windowTop then
    // give the window's corner within the image, and they are negative when the window starts left
    // of or above the screen.
    left = std::max (left, 0);
    top = std::max (top, 0);
    right = std::min (right, DisplayWidth (d, impl->screen));
    bottom = std::min (bottom, DisplayHeight (d, impl->screen));
    // Nothing of the area is left on the screen.
    if (right <= left || bottom <= top)
    {
        error = "the window lies off the screen";
        return false;
    }

    XImage* pixels = nullptr;
    bool refused = false;
    {
        ErrorTrap trap (d);
        pixels = XGetImage (d, impl->root, left, top, (unsigned) (right - left), (unsigned) (bottom - top), AllPlanes, ZPixmap);
        refused = trap.failed();
    }
    // The root's pixels are read through the screen's default visual.
    if (! takePixels (pixels, refused, *DefaultVisual (d, impl->screen), "screen", image, error))
        return false;
    windowLeft = x - left;
    windowTop = y - top;
    return true;
}

int EditorWindow::countPopups()
{
    auto* d = impl->display;
    if (d == nullptr)
        return 0;
    // The sync brings this connection up to date with the server before the tree is read.
    XSync (d, False);
    return (int) popupsOnScreen (d, impl->root, impl->window).size();
}

std::vector<std::string> EditorWindow::popupNames()
{
    std::vector<std::string> names;
    auto* d = impl->display;
    if (d == nullptr)
        return names;
    XSync (d, False);
    std::vector<Window> windows;
    popupsOnScreen (d, impl->root, impl->window, &windows);
    ErrorTrap trap (d);   // a popup may close while it is looked at
    for (const auto w : windows)
    {
        XTextProperty name {};
        std::string text;
        if (XGetWMName (d, w, &name) != 0 && name.value != nullptr)
        {
            // Only 8-bit names are copied, at most 256 bytes; any other gives an empty name, so
            // there is still one name for each popup.
            if (name.format == 8)
                text.assign (reinterpret_cast<const char*> (name.value), std::min<std::size_t> (name.nitems, 256));
            XFree (name.value);
        }
        names.push_back (text);
    }
    trap.failed();
    return names;
}

std::vector<EditorWindow::OtherWindow> EditorWindow::otherWindows()
{
    std::vector<OtherWindow> others;
    auto* d = impl->display;
    if (d == nullptr || impl->window == 0)
        return others;
    ErrorTrap trap (d);   // a dialog may close while it is looked at
    // Asked once per scan: under a window manager the root's children are frames, and without one
    // they are the client windows themselves.
    const bool managed = impl->hasWindowManager();
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree (d, impl->root, &rootReturn, &parent, &children, &count) != 0)
    {
        // XQueryTree lists the root's children from bottom to top, so a window seen after the
        // host's own is stacked above it; ownSeen carries that into overThis.
        bool ownSeen = false;
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            // The host's window and its other window are not listed, and neither are
            // override-redirect popups, unmapped windows or docks.
            if (impl->isWithin (impl->window, children[i]))
                ownSeen = true;
            else if (impl->other != 0 && impl->isWithin (impl->other, children[i]))
                continue;
            else if (XGetWindowAttributes (d, children[i], &attributes) != 0 && ! attributes.override_redirect
                     && attributes.map_state == IsViewable)
            {
                // Under a window manager, the window it manages inside its frame; its own
                // windows manage nothing.
                const Window client = managed ? impl->clientIn (children[i]) : children[i];
                if (client == 0 || impl->isDock (client))
                    continue;
                OtherWindow other;
                other.id = client;
                other.name = impl->nameOf (client);
                Window transientFor = 0;
                other.overThis = ownSeen;
                // transientForThis marks dialogs that name the host's window as the window they
                // belong to.
                other.transientForThis = XGetTransientForHint (d, client, &transientFor) != 0 && transientFor == impl->window;
                others.push_back (other);
            }
        }
        if (children != nullptr)
            XFree (children);
    }
    trap.failed();
    return others;
}

std::string EditorWindow::windowManagerName()
{
    auto* d = impl->display;
    if (d == nullptr || ! impl->hasWindowManager())
        return {};
    ErrorTrap trap (d);   // a check window the window manager has just destroyed
    std::string name;
    // Follows the check window that the root names and reads its _NET_WM_NAME; an error or an
    // empty name gives the generic phrase.
    const auto check = impl->cardinals (impl->root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (! check.empty())
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        // The length is in 32-bit units, so at most 64 * 4 = 256 bytes of the name are read.
        if (XGetWindowProperty (d, (Window) check.front(), XInternAtom (d, "_NET_WM_NAME", False), 0, 64, False,
                                XInternAtom (d, "UTF8_STRING", False), &type, &format, &items, &remaining, &data) == Success
            && data != nullptr && format == 8)
            name.assign (reinterpret_cast<const char*> (data), items);
        if (data != nullptr)
            XFree (data);
    }
    return trap.failed() || name.empty() ? std::string ("a window manager") : name;
}

bool EditorWindow::workArea (int area[4])
{
    if (impl->display == nullptr || ! impl->hasWindowManager())
        return false;
    const auto areas = impl->cardinals (impl->root, "_NET_WORKAREA", XA_CARDINAL);
    const auto desktops = impl->cardinals (impl->root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // Takes the current desktop's four numbers, x, y, width and height, from the flat list:
    // desktop 1 reads items 4 to 7, and a desktop beyond the list falls back to the first.
    std::size_t desktop = desktops.empty() ? 0 : (std::size_t) desktops.front();
    if (desktop >= areas.size() / 4)
        desktop = 0;
    // Fewer items than one area means there is no answer.
    if (areas.size() < 4)
        return false;
    for (int i = 0; i < 4; ++i)
        area[i] = (int) areas[desktop * 4 + (std::size_t) i];
    return true;
}

bool EditorWindow::activeWindow (unsigned long& window)
{
    if (impl->display == nullptr || ! impl->hasWindowManager())
        return false;
    const auto active = impl->cardinals (impl->root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The window manager's active window, which can differ from the X input focus that focusWindow
    // reports.
    window = active.empty() ? 0 : active.front();
    return ! active.empty();
}

unsigned long EditorWindow::focusWindow()
{
    if (impl->display == nullptr)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (impl->display, &focus, &revert);
    // A focus of PointerRoot follows the pointer and names no single window, so it is reported as
    // 0, as None is.
    return focus == PointerRoot ? 0 : focus;
}

bool EditorWindow::isWithin (unsigned long window, unsigned long ancestor)
{
    return impl->display != nullptr && impl->isWithin ((Window) window, (Window) ancestor);
}

std::string EditorWindow::describe (unsigned long window)
{
    // Checks from the most specific answer: the root, the host's two windows, then other top-level
    // windows by name, and a generic answer for anything else, such as a popup.
    if (window == 0)
        return "nothing";
    if (window == impl->root)
        return "the desktop";
    if (impl->window != 0 && isWithin (window, impl->window))
        return "the host's window";
    if (impl->other != 0 && isWithin (window, impl->other))
        return "the host's other window";
    for (const auto& other : otherWindows())
        if (isWithin (window, other.id))
            return "'" + other.name + "'";
    return "another window";
}

void EditorWindow::raise()
{
    if (impl->display != nullptr && impl->window != 0)
    {
        XRaiseWindow (impl->display, impl->window);
        XSync (impl->display, False);
    }
}

bool EditorWindow::movePointer (int x, int y, std::string& error)
{
    auto* d = impl->display;
    if (d == nullptr || impl->window == 0)
    {
        error = "no window to point at";
        return false;
    }
    if (! impl->hasXTest)
    {
        error = "the X display has no XTest extension to move the pointer with";
        return false;
    }
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (d, impl->window, impl->root, x, y, &rootX, &rootY, &child);
    // The point is given relative to the window but checked in root coordinates, so a point past
    // the window's edge passes as long as it stays on the screen.
    if (rootX < 0 || rootY < 0 || rootX >= DisplayWidth (d, impl->screen) || rootY >= DisplayHeight (d, impl->screen))
    {
        error = "the point " + std::to_string (x) + "," + std::to_string (y) + " of the window lies off the screen";
        return false;
    }
    // CurrentTime lets the server stamp the event; the flush sends it at once, so the caller's
    // idling sees it.
    XTestFakeMotionEvent (d, impl->screen, rootX, rootY, CurrentTime);
    XFlush (d);
    return true;
}

void EditorWindow::setButton (int button, bool down)
{
    if (impl->display == nullptr || ! impl->hasXTest || button < 1 || button > 5)
        return;
    XTestFakeButtonEvent (impl->display, (unsigned) button, down ? True : False, CurrentTime);
    XFlush (impl->display);
    // Recorded only after an event was sent, so the destructor releases only buttons that XTest
    // really left down.
    impl->buttonDown[button] = down;
}

void EditorWindow::setShift (bool down)
{
    if (impl->display == nullptr || ! impl->hasXTest)
        return;
    // Uses the left Shift's keycode; when the keyboard map has none, nothing is sent and shiftDown
    // is left as it was.
    const KeyCode shift = XKeysymToKeycode (impl->display, XK_Shift_L);
    if (shift == 0)
        return;
    XTestFakeKeyEvent (impl->display, shift, down ? True : False, CurrentTime);
    XFlush (impl->display);
    impl->shiftDown = down;
}

bool EditorWindow::takeFocus (std::string& error)
{
    auto* d = impl->display;
    if (d == nullptr || impl->window == 0)
    {
        error = "no window to give the focus to";
        return false;
    }
    ErrorTrap trap (d);
    // With CurrentTime the request is never out of date; reading the focus back confirms the
    // server actually gave it.
    XSetInputFocus (d, impl->window, RevertToParent, CurrentTime);
    if (trap.failed() || ! hasFocus())
    {
        error = "the X server did not give the window the focus";
        return false;
    }
    return true;
}

bool EditorWindow::hasFocus()
{
    return impl->holdsFocus (impl->window);
}

std::vector<EditorWindow::KeyRecord> EditorWindow::takeKeyPresses()
{
    pumpEvents();
    std::vector<KeyRecord> keys;
    // The swap hands over the gathered presses and leaves the list empty for the next ones.
    keys.swap (impl->keyPresses);
    return keys;
}

bool EditorWindow::createOtherWindow (std::string& error)
{
    auto* d = impl->display;
    if (d == nullptr || impl->window == 0)
    {
        error = "no window to put the other window beside";
        return false;
    }
    // Made once; a second call keeps the first window.
    if (impl->other != 0)
        return true;
    // A fixed 300x200 window 20 pixels right of the editor's window, moved left to the screen's
    // edge if it would overrun: an editor at 0 that is 800 wide puts it at 820, but on a 1024-wide
    // screen 820 + 300 overruns, so it goes to 724.
    impl->otherWidth = 300;
    impl->otherHeight = 200;
    const int right = impl->originX + impl->width + 20;
    const int x = right + impl->otherWidth <= DisplayWidth (d, impl->screen) ? right : std::max (0, DisplayWidth (d, impl->screen) - impl->otherWidth);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = WhitePixel (d, impl->screen);
    // Button presses are selected so that pumpEvents can give this window the focus on a click.
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | FocusChangeMask;
    impl->other = XCreateWindow (d, impl->root, x, impl->originY, (unsigned) impl->otherWidth, (unsigned) impl->otherHeight, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (impl->other == 0)
    {
        error = "cannot create the other window";
        return false;
    }
    XStoreName (d, impl->other, "tidewarp-host: the host's other window");
    // Where it is put, as a user placed it: a window manager would otherwise place it where
    // it sees room, over the editor's window perhaps.
    XSizeHints place {};
    place.flags = USPosition | USSize;
    place.x = x;
    place.y = impl->originY;
    place.width = impl->otherWidth;
    place.height = impl->otherHeight;
    XSetWMNormalHints (d, impl->other, &place);
    XMapRaised (d, impl->other);
    XSync (d, False);
    if (! impl->waitUntilViewable (impl->other, true))
    {
        error = "the other window did not become viewable";
        return false;
    }
    return true;
}

bool EditorWindow::pointAtOtherWindow (std::string& error)
{
    auto* d = impl->display;
    if (d == nullptr || impl->other == 0 || ! impl->hasXTest)
    {
        error = "no other window to point at, or no XTest to point with";
        return false;
    }
    int x = 0, y = 0;
    Window child = 0;
    // Points at the middle of the other window, wherever it ended up on the root.
    XTranslateCoordinates (d, impl->other, impl->root, impl->otherWidth / 2, impl->otherHeight / 2, &x, &y, &child);
    XTestFakeMotionEvent (d, impl->screen, x, y, CurrentTime);
    XFlush (d);
    return true;
}

bool EditorWindow::pointAtDesktop (std::string& error)
{
    auto* d = impl->display;
    if (d == nullptr || impl->window == 0 || ! impl->hasXTest)
    {
        error = "no window to point beside, or no XTest to point with";
        return false;
    }
    // Right of the window and below where the other window goes.
    const int x = impl->originX + impl->width + 170, y = impl->originY + 300;
    // 170 is the 20-pixel gap plus half the other window's 300-pixel width, and 300 lies below its
    // 200-pixel height, so the point falls just beneath it when it sits right of the editor.
    int ignoredX = 0, ignoredY = 0;
    Window child = 0;
    // Translating from the root to the root reports in child the top-level window under the point;
    // any window there, the other window included, means there is no bare desktop to click.
    if (x >= DisplayWidth (d, impl->screen) || y >= DisplayHeight (d, impl->screen)
        || XTranslateCoordinates (d, impl->root, impl->root, x, y, &ignoredX, &ignoredY, &child) == 0 || child != 0)
    {
        error = "no bare desktop beside the window to click";
        return false;
    }
    XTestFakeMotionEvent (d, impl->screen, x, y, CurrentTime);
    XFlush (d);
    return true;
}

bool EditorWindow::otherWindowHasFocus()
{
    return impl->holdsFocus (impl->other);
}

bool EditorWindow::setShown (bool shown, std::string& error)
{
    auto* d = impl->display;
    if (d == nullptr || impl->window == 0)
    {
        error = "no window to hide or show";
        return false;
    }
    if (shown)
        XMapRaised (d, impl->window);
    else
        XUnmapWindow (d, impl->window);
    XSync (d, False);
    // The plug-in's window is the one whose state a plug-in can see.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // The topmost child, last in XQueryTree's bottom-to-top list, is taken as the plug-in's
    // window, with the host's window itself used when it has no children.
    Window inner = impl->window;
    if (XQueryTree (d, impl->window, &rootReturn, &parent, &children, &count) != 0 && children != nullptr)
    {
        if (count > 0)
            inner = children[count - 1];
        XFree (children);
    }
    // Waits on both windows, since a child is viewable only while its parent is mapped as well.
    if (! impl->waitUntilViewable (impl->window, shown) || ! impl->waitUntilViewable (inner, shown))
    {
        error = std::string ("the window did not become ") + (shown ? "viewable" : "hidden");
        return false;
    }
    pumpEvents();
    return true;
}

unsigned long EditorWindow::keySymbolNamed (const std::string& name)
{
    const KeySym symbol = XStringToKeysym (name.c_str());
    // NoSymbol, returned for a name Xlib does not know, becomes 0.
    return symbol == NoSymbol ? 0 : (unsigned long) symbol;
}

std::string EditorWindow::keyName (unsigned long keySymbol)
{
    const char* name = XKeysymToString ((KeySym) keySymbol);
    return name != nullptr ? name : "0x" + std::to_string (keySymbol);
}

bool EditorWindow::typeKey (unsigned long keySymbol, unsigned int modifiers, std::string& error)
{
    // The release is sent only after a successful press, so a failed press sends nothing at all.
    return setKey (keySymbol, modifiers, true, error) && setKey (keySymbol, modifiers, false, error);
}

bool EditorWindow::setKey (unsigned long keySymbol, unsigned int modifiers, bool down, std::string& error)
{
    auto* d = impl->display;
    if (d == nullptr || ! impl->hasXTest)
    {
        error = "the X display has no XTest extension to type with";
        return false;
    }
    const KeyCode key = XKeysymToKeycode (d, (KeySym) keySymbol);
    if (key == 0)
    {
        error = "the key symbol 0x" + std::to_string (keySymbol) + " has no key on this keyboard";
        return false;
    }
    struct Modifier
    {
        unsigned int mask;
        KeySym symbol;
    };
    std::vector<KeyCode> held;
    // Only Shift, Control and Alt (Mod1) are honoured; any other bits in modifiers are ignored.
    for (const auto& m : { Modifier { ShiftMask, XK_Shift_L }, Modifier { ControlMask, XK_Control_L }, Modifier { Mod1Mask, XK_Alt_L } })
        if ((modifiers & m.mask) != 0)
        {
            const KeyCode code = XKeysymToKeycode (d, m.symbol);
            // Every modifier's key is looked up before any event goes out, so a missing one fails
            // the call with nothing sent.
            if (code == 0)
            {
                error = "the keyboard has no key for a modifier asked for";
                return false;
            }
            held.push_back (code);
        }
    // Modifiers go down before the key and come up after it in reverse order, as a typist presses
    // a chord.
    if (down)
    {
        for (const auto code : held)
            XTestFakeKeyEvent (d, code, True, CurrentTime);
        XTestFakeKeyEvent (d, key, True, CurrentTime);
    }
    else
    {
        XTestFakeKeyEvent (d, key, False, CurrentTime);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            XTestFakeKeyEvent (d, *it, False, CurrentTime);
    }
    XFlush (d);
    return true;
}

} // namespace tidewarp::host
