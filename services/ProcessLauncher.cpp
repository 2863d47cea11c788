#include "services/ProcessLauncher.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    /** Frees what a spawn's attributes and file actions hold, however the start went. */
    struct SpawnSetup
    {
        SpawnSetup()
        {
            ready = posix_spawn_file_actions_init (&actions) == 0;
            if (ready && posix_spawnattr_init (&attributes) != 0)
            {
                posix_spawn_file_actions_destroy (&actions);
                ready = false;
            }
        }

        ~SpawnSetup()
        {
            if (ready)
            {
                posix_spawnattr_destroy (&attributes);
                posix_spawn_file_actions_destroy (&actions);
            }
        }

        bool ready = false;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
    };

    /** The process's environment with each of `settings` ("NAME=VALUE") in place of the
        variable of its name, as `envp` (pointing into `storage` and the environment); false
        when a setting has no name or holds a zero byte. */
    bool environmentWith (const std::vector<std::string>& settings, std::vector<std::string>& storage, std::vector<char*>& envp)
    {
        std::vector<std::string> names;
        for (const auto& setting : settings)
        {
            const auto equals = setting.find ('=');
            if (equals == 0 || equals == std::string::npos || setting.find ('\0') != std::string::npos)
                return false;
            names.push_back (setting.substr (0, equals + 1));
        }
        storage = settings;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (std::none_of (names.begin(), names.end(), [entry] (const auto& name) { return std::strncmp (*entry, name.c_str(), name.size()) == 0; }))
                envp.push_back (*entry);
        for (auto& setting : storage)
            envp.push_back (setting.data());
        envp.push_back (nullptr);
        return true;
    }

    /** Starts the program; `output` (>= 0) becomes its standard output instead of /dev/null,
        a non-empty `folder` its working folder, and `environment` ("NAME=VALUE") is set in
        its environment over the process's own. */
    int spawn (const std::vector<std::string>& arguments, const std::string& folder = {}, int output = -1,
               const std::vector<std::string>& environment = {})
    {
        if (arguments.empty() || arguments.front().empty())
            return -1;

        std::vector<std::string> settings;
        std::vector<char*> envp;
        if (! environment.empty() && ! environmentWith (environment, settings, envp))
            return -1;

        std::vector<char*> argv;
        for (const auto& argument : arguments)
        {
            if (argument.find ('\0') != std::string::npos)
                return -1;
            argv.push_back (const_cast<char*> (argument.c_str()));
        }
        argv.push_back (nullptr);

        SpawnSetup setup;
        if (! setup.ready)
            return -1;

        // The output first: the pipe may have any number, a standard one included.
        bool ok = (output < 0 || posix_spawn_file_actions_adddup2 (&setup.actions, output, STDOUT_FILENO) == 0)
               && posix_spawn_file_actions_addopen (&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
               && posix_spawn_file_actions_addopen (&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0
               && (output >= 0 || posix_spawn_file_actions_adddup2 (&setup.actions, STDERR_FILENO, STDOUT_FILENO) == 0);
        if (ok && ! folder.empty())
            ok = folder.find ('\0') == std::string::npos
              && posix_spawn_file_actions_addchdir_np (&setup.actions, folder.c_str()) == 0;
       #if defined (__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // The host's sockets, devices and pipes stay the host's.
        ok = ok && posix_spawn_file_actions_addclosefrom_np (&setup.actions, STDERR_FILENO + 1) == 0;
       #endif

        // The calling thread may block signals of its own; the program starts with none blocked.
        sigset_t none;
        sigemptyset (&none);
        ok = ok && posix_spawnattr_setsigmask (&setup.attributes, &none) == 0
                && posix_spawnattr_setflags (&setup.attributes, POSIX_SPAWN_SETSIGMASK) == 0;
        if (! ok)
            return -1;

        pid_t pid = -1;
        if (posix_spawnp (&pid, argv.front(), &setup.actions, &setup.attributes, argv.data(), envp.empty() ? environ : envp.data()) != 0)
            return -1;
        return (int) pid;
    }

    /** True once the child is gone: collected now, or earlier by someone else (a host that
        ignores SIGCHLD, or waits for every child of its own accord). Never blocks. */
    bool collect (int pid)
    {
        for (;;)
        {
            int status = 0;
            const auto result = waitpid ((pid_t) pid, &status, WNOHANG);
            if (result == 0)
                return false;
            if (result == (pid_t) pid)
                return true;
            if (errno != EINTR)
                return true;   // ECHILD: not ours to wait for any more
        }
    }
}

ProcessLauncher& ProcessLauncher::getShared()
{
    static ProcessLauncher launcher;
    return launcher;
}

ProcessLauncher::~ProcessLauncher()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    if (watcher.joinable())
        watcher.join();
}

int ProcessLauncher::start (const std::vector<std::string>& arguments)
{
    const int pid = spawn (arguments);
    if (pid <= 0)
        return -1;

    collectLater (pid);
    return pid;
}

int ProcessLauncher::startReading (const std::vector<std::string>& arguments, const std::string& folder, int& output,
                                   const std::vector<std::string>& environment)
{
    output = -1;
    int ends[2] = { -1, -1 };
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return -1;

    const int pid = spawn (arguments, folder, ends[1], environment);
    ::close (ends[1]);
    if (pid <= 0 || ::fcntl (ends[0], F_SETFL, O_NONBLOCK) != 0)
    {
        ::close (ends[0]);
        if (pid > 0)
            collectLater (pid);   // no way to read it: it ends when it finds nobody listening
        return -1;
    }

    collectLater (pid);
    output = ends[0];
    return pid;
}

bool ProcessLauncher::stop (int pid)
{
    // Under the lock the watcher collects with: a child still listed has not been collected,
    // so its id still names it, running or a zombie.
    const std::lock_guard<std::mutex> guard (lock);
    if (pid <= 0 || std::find (children.begin(), children.end(), pid) == children.end())
        return false;
    return ::kill ((pid_t) pid, SIGKILL) == 0;
}

void ProcessLauncher::collectLater (int pid)
{
    if (pid <= 0)
        return;

    std::thread ended;
    {
        const std::lock_guard<std::mutex> guard (lock);
        children.push_back (pid);
        childAdded = true;

        if (! watching && ! stopping)
        {
            // A watcher that ended by itself has returned already: joining it costs nothing.
            ended = std::move (watcher);
            try
            {
                watcher = std::thread ([this] { watch(); });
                watching = true;
            }
            catch (const std::system_error&)
            {
                // No thread to be had now: the child waits for the next start's watcher.
            }
        }
    }
    wake.notify_all();

    if (ended.joinable())
        ended.join();
}

std::size_t ProcessLauncher::getNumOutstanding() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return children.size();
}

void ProcessLauncher::watch()
{
    std::unique_lock<std::mutex> guard (lock);
    auto interval = firstInterval;

    while (! stopping)
    {
        children.erase (std::remove_if (children.begin(), children.end(), collect), children.end());
        if (children.empty())
            break;

        childAdded = false;
        wake.wait_for (guard, interval, [this] { return stopping || childAdded; });
        // A new child starts the short intervals again: an opener mostly ends at once.
        interval = childAdded ? firstInterval : std::min (interval * 2, longestInterval);
    }

    watching = false;
}
