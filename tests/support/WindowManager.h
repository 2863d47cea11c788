#pragma once

// A window manager of a desktop, started on an X display of the test's own (openbox, or
// Xfce's xfwm4 on a session bus of its own) for the tests that need one, and stopped again
// at their end. Include it after GoogleTest: Xlib's macros (None, Status) clash with names
// there.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wmtest
{
    enum class Kind
    {
        none,
        openbox,
        xfwm4,
        xfwm4PreventingFocusStealing   // xfwm4 set to keep a new window without the user's time inactive
    };

    inline const char* nameOf (Kind kind)
    {
        switch (kind)
        {
            case Kind::none: return "no window manager";
            case Kind::openbox: return "openbox";
            case Kind::xfwm4: return "xfwm4";
            case Kind::xfwm4PreventingFocusStealing: return "xfwm4 preventing focus stealing";
        }
        return "";
    }

    /** Starts the window manager on `display` (":N") with `home` for its settings, and waits
        until it manages the screen: it holds the screen's manager selection (WM_S0), has set
        _NET_SUPPORTING_WM_CHECK on the root window, and manages a window mapped then (gives
        it WM_STATE); at most 20 s. `problem` says why it is not `ready`. Kind::none starts
        nothing and is ready at once.

        Stopping sends its process group (dbus-run-session, the bus and xfwm4's settings
        daemon with it) SIGTERM, waits for it at most 10 s (then SIGKILL), waits until the
        selection is free, and removes the properties it left on the root window, so that
        the display is bare again for the next test on it. */
    class WindowManager
    {
    public:
        WindowManager (Kind kind, const std::string& display, const std::string& home)
        {
            if (kind == Kind::none)
            {
                isReady = true;
                return;
            }
            connection = XOpenDisplay (display.c_str());
            if (connection == nullptr)
            {
                why = "cannot open the display " + display;
                return;
            }
            rootBefore = rootProperties();
            if (managerSelectionOwner() != None)
            {
                why = "a window manager already runs on " + display;
                return;
            }

            const auto config = home + "/.config";
            if (kind == Kind::xfwm4PreventingFocusStealing)
            {
                const auto channels = config + "/xfce4/xfconf/xfce-perchannel-xml";
                std::filesystem::create_directories (channels);
                std::ofstream (channels + "/xfwm4.xml")
                    << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<channel name=\"xfwm4\" version=\"1.0\">\n"
                       "  <property name=\"general\" type=\"empty\">\n"
                       "    <property name=\"prevent_focus_stealing\" type=\"bool\" value=\"true\"/>\n"
                       "  </property>\n"
                       "</channel>\n";
            }
            std::filesystem::create_directories (config);
            log = home + "/window-manager.log";

            std::vector<std::string> arguments;
            if (kind == Kind::openbox)
                arguments = { "openbox", "--sm-disable" };
            else   // xfwm4 keeps its settings in xfconf, reached over a session bus
                arguments = { "dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable" };

            std::vector<std::string> settings { "DISPLAY=" + display, "HOME=" + home, "XDG_CONFIG_HOME=" + config, "NO_AT_BRIDGE=1" };
            for (char** entry = environ; *entry != nullptr; ++entry)
            {
                const std::string variable = *entry;
                const auto name = variable.substr (0, variable.find ('=') + 1);
                if (name != "DBUS_SESSION_BUS_ADDRESS=" && std::none_of (settings.begin(), settings.end(), [&name] (const auto& s) {
                        return s.rfind (name, 0) == 0;
                    }))
                    settings.push_back (variable);
            }
            std::vector<char*> argv, envp;
            for (auto& a : arguments)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            for (auto& s : settings)
                envp.push_back (s.data());
            envp.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawnattr_t attributes;
            posix_spawn_file_actions_init (&actions);
            posix_spawnattr_init (&attributes);
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
            posix_spawnattr_setpgroup (&attributes, 0);   // a group of its own, stopped as one
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
            if (posix_spawnp (&process, argv.front(), &actions, &attributes, argv.data(), envp.data()) != 0)
                process = -1;
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
            if (process <= 0)
            {
                why = std::string ("cannot start ") + argv.front();
                return;
            }

            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            Window probe = 0;
            auto probeMapped = std::chrono::steady_clock::now();
            for (;;)
            {
                // Up, and past its start: a window mapped now is managed. One mapped while it
                // takes the screen over may slip past it (openbox leaves it as it is), so it
                // is mapped afresh each half second until it is.
                if (probe == 0 && managerSelectionOwner() != None && hasRootProperty ("_NET_SUPPORTING_WM_CHECK"))
                {
                    probe = XCreateSimpleWindow (connection, DefaultRootWindow (connection), 0, 0, 16, 16, 0, 0, 0);
                    XMapWindow (connection, probe);
                    XSync (connection, False);
                    probeMapped = std::chrono::steady_clock::now();
                }
                else if (probe != 0 && ! isManaged (probe) && std::chrono::steady_clock::now() - probeMapped > std::chrono::milliseconds (500))
                {
                    XUnmapWindow (connection, probe);
                    XMapWindow (connection, probe);
                    XSync (connection, False);
                    probeMapped = std::chrono::steady_clock::now();
                }
                if (probe != 0 && isManaged (probe))
                {
                    XDestroyWindow (connection, probe);
                    XSync (connection, False);
                    isReady = true;
                    return;
                }
                int status = 0;
                if (waitpid (process, &status, WNOHANG) == process)
                {
                    process = -1;
                    why = std::string (nameOf (kind)) + " ended before it managed the screen: " + logText();
                    return;
                }
                if (std::chrono::steady_clock::now() > giveUp)
                {
                    why = std::string (nameOf (kind)) + " did not manage the screen within 20 s: " + logText();
                    return;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        }

        ~WindowManager()
        {
            if (process > 0)
            {
                kill (-process, SIGTERM);
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
                int status = 0;
                while (waitpid (process, &status, WNOHANG) == 0)
                {
                    if (std::chrono::steady_clock::now() > giveUp)
                    {
                        kill (-process, SIGKILL);
                        waitpid (process, &status, 0);
                        break;
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                }
            }
            if (connection != nullptr)
            {
                // The selection goes with the window manager's connection, which the server
                // closes in its own time.
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
                while (managerSelectionOwner() != None && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                const auto root = DefaultRootWindow (connection);
                for (const auto property : rootProperties())
                    if (std::find (rootBefore.begin(), rootBefore.end(), property) == rootBefore.end())
                        XDeleteProperty (connection, root, property);
                XCloseDisplay (connection);
            }
        }

        bool ready() const noexcept { return isReady; }
        const std::string& problem() const noexcept { return why; }

        WindowManager (const WindowManager&) = delete;
        WindowManager& operator= (const WindowManager&) = delete;

    private:
        Window managerSelectionOwner() const
        {
            const auto name = "WM_S" + std::to_string (DefaultScreen (connection));
            return XGetSelectionOwner (connection, XInternAtom (connection, name.c_str(), False));
        }

        std::vector<Atom> rootProperties() const
        {
            int count = 0;
            Atom* atoms = XListProperties (connection, DefaultRootWindow (connection), &count);
            std::vector<Atom> list (atoms, atoms + (atoms != nullptr ? count : 0));
            if (atoms != nullptr)
                XFree (atoms);
            return list;
        }

        bool isManaged (Window window) const
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            const bool managed = XGetWindowProperty (connection, window, XInternAtom (connection, "WM_STATE", False), 0, 1, False,
                                                     AnyPropertyType, &type, &format, &count, &remaining, &data) == Success
                                 && type != None;
            if (data != nullptr)
                XFree (data);
            return managed;
        }

        bool hasRootProperty (const char* name) const
        {
            const auto list = rootProperties();
            return std::find (list.begin(), list.end(), XInternAtom (connection, name, False)) != list.end();
        }

        std::string logText() const
        {
            std::ifstream in (log);
            const std::string text { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
            return text.empty() ? "(it printed nothing)" : text.substr (0, 2000);
        }

        Display* connection = nullptr;
        std::vector<Atom> rootBefore;
        pid_t process = -1;
        bool isReady = false;
        std::string why, log;
    };
}
