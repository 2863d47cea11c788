// Stands in for a desktop's file dialog that shows a window: maps a small top-level window
// of its own, as zenity's file dialog does (named after its --title= argument, with
// _NET_WM_PID and without WM_TRANSIENT_FOR), writes "window=ID" to the file its only
// argument names once the window is up, and stays open until it is killed or its display
// goes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string record = argv[1];
    std::string title = "stand-in dialog";
    for (int i = 2; i < argc; ++i)
        if (std::strncmp (argv[i], "--title=", 8) == 0)
            title = argv[i] + 8;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 1;
    const Window root = DefaultRootWindow (display);
    const Window window = XCreateSimpleWindow (display, root, 40, 40, 240, 120, 0, 0, 0xffffff);
    XStoreName (display, window, title.c_str());
    const unsigned long pid = (unsigned long) getpid();
    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&pid), 1);
    XSelectInput (display, window, StructureNotifyMask);
    XMapWindow (display, window);

    for (bool written = false;;)
    {
        XEvent event;
        XNextEvent (display, &event);   // a display that goes ends the program
        if (event.type == MapNotify && ! written)
        {
            const auto part = record + ".part";
            if (FILE* file = std::fopen (part.c_str(), "w"))
            {
                std::fprintf (file, "window=%lu\n", (unsigned long) window);
                std::fclose (file);
                std::rename (part.c_str(), record.c_str());
            }
            written = true;
        }
    }
}
