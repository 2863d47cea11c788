#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** Starts helper programs (the browser opener) and collects every one it started, and the
    helpers of file choosers that JUCE let go.

    A program is started straight from an argument list and found on the PATH, never
    through a shell. It gets /dev/null for its standard streams, none of the host's other
    file descriptors and an empty signal mask, so a browser it goes on to start holds
    nothing of the host's.

    A child that has ended stays a zombie of the host until someone waits for it, and the
    host knows nothing of ours. So the launcher waits for its own children, by process id
    and without blocking (never for "any child": those of the host are the host's): a
    watcher thread looks at the outstanding ones at growing intervals, from 10 ms up to
    half a second, and ends by itself once every one has been collected; the next start
    runs a new one. A browser opener can live as long as the browser it started, so the
    watcher may run as long; it never waits for anything but its own short pauses.

    Destroying the launcher (the shared one goes when the library is unloaded) stops the
    watcher at once and kills nothing: a child that is still running then is left to the
    host, which collects it if it waits for all of its children, or else to init once the
    host has exited.
*/
class ProcessLauncher
{
public:
    ProcessLauncher() = default;
    ~ProcessLauncher();

    /** Starts arguments[0], looked up on the PATH, with the rest as its arguments. Returns
        the child's process id, or -1 when the list is empty, an argument holds a zero byte,
        or the program could not be started. Any thread. */
    int start (const std::vector<std::string>& arguments);

    /** Starts a program as `start` does, in `folder` (unless empty), with its standard output
        going to a pipe: `output` gets the pipe's reading end (non-blocking, closed on exec),
        which the caller reads and closes. `environment` ("NAME=VALUE" each) is set in the
        program's environment over the process's own. Returns the process id, or -1 with
        `output` at -1 (also for a setting without a name or with a zero byte). Any thread. */
    int startReading (const std::vector<std::string>& arguments, const std::string& folder, int& output,
                      const std::vector<std::string>& environment = {});

    /** Kills a child that this launcher started and has not collected yet, and collects it as
        the others; false when there is none of that id (it ended and was collected: the id
        may name another process by now). For a dialog whose owner has gone. Any thread. */
    bool stop (int pid);

    /** Collects a child of this process that someone else started and let go without
        waiting for it (JUCE kills a file chooser's helper when the chooser goes, and leaves
        it), as it collects its own. Only for a process nobody else will wait for: its id must
        not have been collected already, or it may name another child of the host by now.
        Any thread. */
    void collectLater (int pid);

    /** Children started and not collected yet. */
    std::size_t getNumOutstanding() const;

    /** The launcher of the whole process. */
    static ProcessLauncher& getShared();

    static constexpr std::chrono::milliseconds firstInterval { 10 }, longestInterval { 500 };

private:
    mutable std::mutex lock;
    std::condition_variable wake;
    std::vector<int> children;
    std::thread watcher;
    bool watching = false, stopping = false, childAdded = false;

    void watch();

    ProcessLauncher (const ProcessLauncher&) = delete;
    ProcessLauncher& operator= (const ProcessLauncher&) = delete;
};
