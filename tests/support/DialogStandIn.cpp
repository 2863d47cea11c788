// Stands in for a desktop's file dialog that shows a window, as zenity's (a GTK 3 program)
// does towards the window manager and the keyboard:
// - It takes the time of the user's action that started it from DESKTOP_STARTUP_ID
//   ("..._TIME<time>") and removes the variable from its environment, as GDK does when it
//   opens its display.
// - Like GDK it keeps an unmapped leader window (WM_CLIENT_LEADER, _NET_WM_PID, and the
//   startup id as _NET_STARTUP_ID), and maps one top-level window named after its --title=
//   argument: a dialog (_NET_WM_WINDOW_TYPE_DIALOG) that takes input (WM_HINTS) and the
//   WM_TAKE_FOCUS, WM_DELETE_WINDOW and _NET_WM_PING protocols, with _NET_WM_PID and no
//   WM_TRANSIENT_FOR. Its keys go to a small focus window inside it, which is also its user
//   time window (_NET_WM_USER_TIME_WINDOW): that window's _NET_WM_USER_TIME is the startup
//   time when there is one (none otherwise) and the time of each key or button pressed in
//   it afterwards. At WM_TAKE_FOCUS it gives its focus window the focus with the message's
//   time, and it answers pings.
// Once the window is up it writes "window=ID" and "startup=" with the startup id it was
// given (none: nothing after the "=") to the file its first argument names, and then
// "key=NAME" for every key pressed in it. It answers as zenity's file dialog does: the
// characters typed are the file's name, and Return prints the file's path in the folder the
// dialog starts in (that of an absolute --filename=, else the working folder) and ends the
// program; Escape ends it with no answer and status 1. Otherwise it stays open until it is
// killed or its display goes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{
    void setCardinal (Display* display, Window window, const char* name, unsigned long value)
    {
        XChangeProperty (display, window, XInternAtom (display, name, False), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&value), 1);
    }

    void setWindow (Display* display, Window window, const char* name, Window value)
    {
        XChangeProperty (display, window, XInternAtom (display, name, False), XA_WINDOW, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&value), 1);
    }

    /** Writes a line to the record through a file beside it, so that a reader never sees
        half of it: the record holds every line written so far. */
    void record (const std::string& path, std::string& lines, const std::string& line)
    {
        lines += line + "\n";
        const auto part = path + ".part";
        if (FILE* file = std::fopen (part.c_str(), "w"))
        {
            std::fputs (lines.c_str(), file);
            std::fclose (file);
            std::rename (part.c_str(), path.c_str());
        }
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string recordPath = argv[1];
    std::string title = "stand-in dialog";
    std::string folder = ".";
    for (int i = 2; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--title=", 8) == 0)
            title = argv[i] + 8;
        if (std::strncmp (argv[i], "--filename=/", 12) == 0)
        {
            folder = argv[i] + 11;
            folder.resize (folder.rfind ('/'));
        }
    }
    if (folder == ".")
        if (char* here = getcwd (nullptr, 0))
        {
            folder = here;
            std::free (here);
        }

    // GDK: the launch time is what follows the last "_TIME"; the variable is not passed on.
    std::string startupId;
    unsigned long userTime = 0;
    if (const char* id = std::getenv ("DESKTOP_STARTUP_ID"); id != nullptr && *id != '\0')
    {
        startupId = id;
        if (const auto at = startupId.rfind ("_TIME"); at != std::string::npos)
            userTime = std::strtoul (startupId.c_str() + at + 5, nullptr, 0);
        unsetenv ("DESKTOP_STARTUP_ID");
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 1;
    const Window root = DefaultRootWindow (display);
    const unsigned long pid = (unsigned long) getpid();

    const Window leader = XCreateSimpleWindow (display, root, -1, -1, 1, 1, 0, 0, 0);
    setCardinal (display, leader, "_NET_WM_PID", pid);
    setWindow (display, leader, "WM_CLIENT_LEADER", leader);
    if (! startupId.empty())
        XChangeProperty (display, leader, XInternAtom (display, "_NET_STARTUP_ID", False),
                         XInternAtom (display, "UTF8_STRING", False), 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (startupId.c_str()), (int) startupId.size());

    // In the screen's bottom right corner, as the user may have moved it: out of the way of
    // the host's window in the top left, where the user asks for it again.
    const int width = 240, height = 120;
    const int x = std::max (0, DisplayWidth (display, DefaultScreen (display)) - width - 60);
    const int y = std::max (0, DisplayHeight (display, DefaultScreen (display)) - height - 80);
    const Window window = XCreateSimpleWindow (display, root, x, y, width, height, 0, 0, 0xffffff);
    XStoreName (display, window, title.c_str());
    XSizeHints place {};
    place.flags = USPosition | USSize;
    place.x = x;
    place.y = y;
    place.width = width;
    place.height = height;
    XSetWMNormalHints (display, window, &place);
    setCardinal (display, window, "_NET_WM_PID", pid);
    setWindow (display, window, "WM_CLIENT_LEADER", leader);
    const Atom dialogType = XInternAtom (display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&dialogType), 1);
    XWMHints hints {};
    hints.flags = InputHint | StateHint | WindowGroupHint;
    hints.input = True;
    hints.initial_state = NormalState;
    hints.window_group = leader;
    XSetWMHints (display, window, &hints);
    const Atom takeFocus = XInternAtom (display, "WM_TAKE_FOCUS", False);
    const Atom ping = XInternAtom (display, "_NET_WM_PING", False);
    Atom protocols[] = { XInternAtom (display, "WM_DELETE_WINDOW", False), takeFocus, ping };
    XSetWMProtocols (display, window, protocols, 3);

    // GDK's focus window, which is also the user time window.
    const Window focusWindow = XCreateSimpleWindow (display, window, -1, -1, 1, 1, 0, 0, 0);
    XSelectInput (display, focusWindow, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XMapWindow (display, focusWindow);
    setWindow (display, window, "_NET_WM_USER_TIME_WINDOW", focusWindow);
    if (userTime != 0)
        setCardinal (display, focusWindow, "_NET_WM_USER_TIME", userTime);

    XSelectInput (display, window, StructureNotifyMask | KeyPressMask | ButtonPressMask);
    XMapWindow (display, window);

    std::string lines, typed;
    for (bool written = false;;)
    {
        XEvent event;
        XNextEvent (display, &event);   // a display that goes ends the program
        if (event.type == MapNotify && event.xmap.window == window && ! written)
        {
            record (recordPath, lines, "window=" + std::to_string ((unsigned long) window));
            record (recordPath, lines, "startup=" + startupId);
            written = true;
        }
        else if (event.type == ClientMessage && event.xclient.window == window && (Atom) event.xclient.data.l[0] == takeFocus)
        {
            XSetInputFocus (display, focusWindow, RevertToParent, (Time) event.xclient.data.l[1]);
            XFlush (display);
        }
        else if (event.type == ClientMessage && event.xclient.window == window && (Atom) event.xclient.data.l[0] == ping)
        {
            event.xclient.window = root;
            XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
            XFlush (display);
        }
        else if (event.type == KeyPress || event.type == ButtonPress)
        {
            setCardinal (display, focusWindow, "_NET_WM_USER_TIME", event.type == KeyPress ? event.xkey.time : event.xbutton.time);
            XFlush (display);
            if (event.type != KeyPress)
                continue;
            const KeySym symbol = XLookupKeysym (&event.xkey, 0);
            const char* name = XKeysymToString (symbol);
            record (recordPath, lines, std::string ("key=") + (name != nullptr ? name : "?"));
            if (symbol == XK_Escape)
            {
                XCloseDisplay (display);
                return 1;
            }
            if (symbol == XK_Return || symbol == XK_KP_Enter)
            {
                std::printf ("%s/%s\n", folder.c_str(), typed.c_str());
                XCloseDisplay (display);
                return 0;
            }
            char text[8] {};
            if (XLookupString (&event.xkey, text, sizeof (text) - 1, nullptr, nullptr) == 1 && text[0] >= ' ' && text[0] != '/')
                typed += text[0];
        }
    }
}
