#pragma once

// Makes a bare X server (Xvfb, no window manager) usable for JUCE windows, for the test
// and benchmark programs that open them.

#include <cstdlib>

#include <dlfcn.h>

namespace barex
{
    /** Under a bare X server the window-manager atoms do not exist yet, and JUCE asks for
        them only if they exist: its first window would then set a property with atom 0 and
        die of an X error. Interning them once makes the server look like a desktop's. The
        connection stays open while this lives (a bare server forgets its atoms when its
        last client leaves); keep one for the whole run. `hasDisplay` says whether an X
        display could be opened at all. */
    class AtomKeeper
    {
    public:
        AtomKeeper()
        {
            if (std::getenv ("DISPLAY") == nullptr)
                return;

            // Never unloaded: Xlib keeps caches of its own (locale, resource quarks) reachable
            // only from its globals, which the leak checker would report as lost once the
            // library went; JUCE's own connection lives in it until the process ends too.
            library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (library == nullptr)
                return;

            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            auto openDisplay = (OpenDisplay) dlsym (library, "XOpenDisplay");
            auto internAtom = (InternAtom) dlsym (library, "XInternAtom");
            if (openDisplay == nullptr || internAtom == nullptr)
                return;

            display = openDisplay (nullptr);
            if (display == nullptr)
                return;

            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_COMBO",
                                      "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_STATE_SKIP_TASKBAR",
                                      "_NET_WM_STATE_ABOVE", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS" })
                internAtom (display, name, 0);
        }

        ~AtomKeeper()
        {
            using CloseDisplay = int (*) (void*);
            if (display != nullptr)
                if (auto closeDisplay = (CloseDisplay) dlsym (library, "XCloseDisplay"))
                    closeDisplay (display);
        }

        bool hasDisplay() const noexcept { return display != nullptr; }

        AtomKeeper (const AtomKeeper&) = delete;
        AtomKeeper& operator= (const AtomKeeper&) = delete;

    private:
        void* library = nullptr;
        void* display = nullptr;
    };
}
