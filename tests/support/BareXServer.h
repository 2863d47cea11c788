#pragma once

// Makes a bare X server (Xvfb, no window manager) usable for JUCE windows, for the test
// and benchmark programs that open them.

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace barex
{
    /** Under a bare X server the window-manager atoms do not exist yet, and JUCE asks for
        them only if they exist: its first window would then set a property with atom 0 and
        die of an X error. Interning them once makes the server look like a desktop's. The
        connection stays open while this lives (a bare server forgets its atoms when its
        last client leaves); keep one for the whole run. `hasDisplay` says whether an X
        display could be opened at all. Works on the display `displayName` names, by default
        the one DISPLAY names. */
    class AtomKeeper
    {
    public:
        explicit AtomKeeper (const char* displayName = nullptr)
        {
            if (displayName == nullptr && std::getenv ("DISPLAY") == nullptr)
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

            display = openDisplay (displayName);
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

    /** An X server of its own with one screen of the given size (Xvfb), for a test that
        needs a screen of that size; made usable as AtomKeeper makes one. Stopped, and waited
        for, when this goes. `name` is its display (":N"), empty when it did not start. */
    class PrivateServer
    {
    public:
        PrivateServer (int width, int height)
        {
            // Neither end reaches the server but as its descriptor 3 (the duplicate has no
            // close-on-exec; glibc clears it also where the write end is 3 already).
            int ready[2] = { -1, -1 };
            if (pipe2 (ready, O_CLOEXEC) != 0)
                return;
            const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2 (&actions, ready[1], 3);
            const char* arguments[] = { "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                                        "-noreset", nullptr };
            if (posix_spawnp (&process, "Xvfb", &actions, nullptr, const_cast<char**> (arguments), environ) != 0)
                process = -1;
            posix_spawn_file_actions_destroy (&actions);
            close (ready[1]);

            // The server writes its display number once it takes clients; a server that
            // could not start closes the pipe without a word.
            std::string number;
            char c = 0;
            while (process > 0 && read (ready[0], &c, 1) == 1 && c != '\n')
                number += c;
            close (ready[0]);
            if (process > 0 && ! number.empty())
            {
                displayName = ":" + number;
                atoms = std::make_unique<AtomKeeper> (displayName.c_str());
            }
        }

        ~PrivateServer()
        {
            atoms.reset();
            if (process > 0)
            {
                kill (process, SIGTERM);
                int status = 0;
                waitpid (process, &status, 0);
            }
        }

        const std::string& name() const noexcept { return displayName; }

        PrivateServer (const PrivateServer&) = delete;
        PrivateServer& operator= (const PrivateServer&) = delete;

    private:
        pid_t process = -1;
        std::string displayName;
        std::unique_ptr<AtomKeeper> atoms;
    };
}
