#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace
{
    /** Under a bare X server (Xvfb, no window manager) the window-manager atoms do not
        exist yet, and JUCE asks for them only if they exist: its first window would then
        set a property with atom 0 and die of an X error. Interning them once makes the
        server look like a desktop's. The connection stays open for the whole run (a bare
        server forgets its atoms when its last client leaves) and is closed at exit. */
    struct AtomKeeper
    {
        void* library = nullptr;
        void* display = nullptr;

        ~AtomKeeper()
        {
            using CloseDisplay = int (*) (void*);
            if (display != nullptr)
                if (auto closeDisplay = (CloseDisplay) dlsym (library, "XCloseDisplay"))
                    closeDisplay (display);
            // The library stays loaded: JUCE's own connection lives in it until the process
            // ends, and the leak checker must still be able to see that memory.
        }
    };

    void internWindowManagerAtoms (AtomKeeper& keeper)
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        // Never unloaded: Xlib keeps caches of its own (locale, resource quarks) reachable only
        // from its globals, which the leak checker would report as lost once the library went.
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (x11 == nullptr)
            return;
        keeper.library = x11;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = (OpenDisplay) dlsym (x11, "XOpenDisplay");
        auto internAtom = (InternAtom) dlsym (x11, "XInternAtom");

        if (openDisplay != nullptr && internAtom != nullptr)
            if (void* display = openDisplay (nullptr))
            {
                keeper.display = display;
                for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                          "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                          "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
                                          "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_COMBO",
                                          "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_STATE_SKIP_TASKBAR",
                                          "_NET_WM_STATE_ABOVE", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS" })
                    internAtom (display, name, 0);
            }
    }
}

int main (int argc, char** argv)
{
    // Every test process gets a private settings folder, so tests never touch the
    // user's settings and parallel test processes never share a file.
    char folderTemplate[] = "/tmp/tidewarp-test-XXXXXX";
    if (const char* folder = mkdtemp (folderTemplate))
    {
        setenv ("HOME", folder, 1);
        setenv ("XDG_CONFIG_HOME", (std::string (folder) + "/.config").c_str(), 1);
    }

    AtomKeeper atomKeeper;
    internWindowManagerAtoms (atomKeeper);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    if (folderTemplate[0] != '\0')
        juce::File (folderTemplate).deleteRecursively();

    return result;
}
