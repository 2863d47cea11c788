#include "services/ProcessLauncher.h"

#include "support/ChildProcessProbe.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    int threadsInProcess()
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    /** A child the "host" starts itself, not through the launcher. */
    int startOwnChild (const char* script)
    {
        std::vector<char*> argv { const_cast<char*> ("sh"), const_cast<char*> ("-c"), const_cast<char*> (script), nullptr };
        pid_t pid = -1;
        if (posix_spawnp (&pid, "sh", nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        return (int) pid;
    }

    void waitUntilCollected (const ProcessLauncher& launcher)
    {
        while (launcher.getNumOutstanding() > 0)   // a child never collected shows as the test's time-out
            juce::Thread::sleep (5);
    }
}

TEST (ProcessLauncher, CollectsItsOwnChildrenAndLeavesTheHostsAlone)
{
    // The host's own child has ended and waits for the host to collect it.
    const int hostsChild = startOwnChild ("exit 7");
    ASSERT_GT (hostsChild, 0);
    while (childprobe::stateOfChild (hostsChild) != 'Z')
        juce::Thread::sleep (5);

    ProcessLauncher launcher;
    const int threadsBefore = threadsInProcess();

    // Twice: the watcher ends by itself once all are collected, and the next start runs a new one.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        std::vector<int> started;
        for (const char* script : { "exit 0", "exit 3", "sleep 0.2", "kill -9 $$" })
        {
            started.push_back (launcher.start ({ "sh", "-c", script }));
            ASSERT_GT (started.back(), 0) << script;
        }
        waitUntilCollected (launcher);
        for (const int pid : started)
            EXPECT_EQ (childprobe::stateOfChild (pid), 0) << "child " << pid << " was left behind";

        while (threadsInProcess() > threadsBefore)   // a watcher that never ends shows as the time-out
            juce::Thread::sleep (5);
    }

    EXPECT_EQ (childprobe::stateOfChild (hostsChild), 'Z') << "the launcher collected a child that is not its own";
    int status = 0;
    ASSERT_EQ (waitpid (hostsChild, &status, 0), hostsChild);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 7);
}

TEST (ProcessLauncher, GoingAwayKillsNothingAndLeavesARunningChildToTheHost)
{
    const auto flag = juce::File::createTempFile ("launcher-flag");
    auto launcher = std::make_unique<ProcessLauncher>();
    const int pid = launcher->start ({ "sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done", "sh",
                                       flag.getFullPathName().toStdString() });
    ASSERT_GT (pid, 0);
    EXPECT_EQ (launcher->getNumOutstanding(), 1u);

    launcher.reset();   // a watcher that does not stop shows as the test's time-out

    const char state = childprobe::stateOfChild (pid);
    EXPECT_NE (state, 0);
    EXPECT_NE (state, 'Z');

    // Still running and ours to collect; it ends by itself, not by a signal.
    ASSERT_TRUE (flag.create());
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    flag.deleteFile();
}

TEST (ProcessLauncher, WhatCannotStartGivesNoProcess)
{
    ProcessLauncher launcher;
    const std::vector<std::vector<std::string>> cases {
        {},
        { "" },
        { "tidewarp-no-such-program" },
        { "/nonexistent/folder/xdg-open", "https://www.fenkaudio.com/" },
        { "sh", "-c", std::string ("exit 0\0exit 1", 13) },
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.empty() ? std::string ("(none)") : arguments.front());
        EXPECT_EQ (launcher.start (arguments), -1);
        EXPECT_EQ (launcher.getNumOutstanding(), 0u);
    }
}

TEST (ProcessLauncher, ChildGetsNothingOfTheHostsButTheStandardStreamsOnDevNull)
{
    // A pipe of the host's that is not marked close-on-exec.
    int pipeEnds[2] = {};
    ASSERT_EQ (pipe (pipeEnds), 0);
    const auto hostsPipe = juce::File ("/proc/self/fd/" + juce::String (pipeEnds[0])).getLinkedTarget().getFileName();

    const auto flag = juce::File::createTempFile ("launcher-flag");
    ProcessLauncher launcher;
    const int pid = launcher.start ({ "sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done", "sh",
                                      flag.getFullPathName().toStdString() });
    ASSERT_GT (pid, 0);

    // What the waiting child holds open.
    std::map<int, juce::String> open;
    for (const auto& entry : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
    {
        char target[4096] = {};
        const auto length = readlink (entry.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        if (length > 0)
            open[entry.getFileName().getIntValue()] = juce::String (target, (size_t) length);
    }
    ASSERT_TRUE (flag.create());
    waitUntilCollected (launcher);
    close (pipeEnds[0]);
    close (pipeEnds[1]);
    flag.deleteFile();

    for (const int fd : { 0, 1, 2 })
        EXPECT_EQ (open[fd], "/dev/null") << fd;
    for (const auto& [fd, target] : open)
        EXPECT_NE (target, hostsPipe) << fd;
}

namespace
{
    /** Everything the child writes to the pipe, until it closes it. */
    std::string readToEnd (int fd)
    {
        std::string text;
        for (char buffer[256];;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            if (n > 0)
                text.append (buffer, (size_t) n);
            else if (n == 0)
                return text;
            else if (errno == EAGAIN)
                juce::Thread::sleep (5);
            else if (errno != EINTR)
                return text + "<read failed>";
        }
    }
}

TEST (ProcessLauncher, ADialogsOutputIsReadInItsFolderAndOnlyAChildStillOursIsStopped)
{
    ProcessLauncher launcher;
    const auto folder = juce::File::createTempFile ("launcher-folder");
    ASSERT_TRUE (folder.createDirectory());
    const auto here = juce::File::getCurrentWorkingDirectory();

    // Its answer on the pipe, from the folder it was given; ours stays where it was.
    int output = -1;
    const int answered = launcher.startReading ({ "sh", "-c", "pwd -P; echo chosen" }, folder.getFullPathName().toStdString(), output);
    ASSERT_GT (answered, 0);
    ASSERT_GE (output, 0);
    char resolved[PATH_MAX] = {};
    ASSERT_NE (::realpath (folder.getFullPathName().toRawUTF8(), resolved), nullptr);
    EXPECT_EQ (readToEnd (output), std::string (resolved) + "\nchosen\n");
    ::close (output);
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), here);

    // Collected, its id is no longer ours to signal: it may name another process by now.
    waitUntilCollected (launcher);
    EXPECT_FALSE (launcher.stop (answered));

    // One still open is ended, and collected.
    const int open = launcher.startReading ({ "sh", "-c", "exec sleep 600" }, {}, output);
    ASSERT_GT (open, 0);
    EXPECT_TRUE (launcher.stop (open));
    EXPECT_EQ (readToEnd (output), "");
    ::close (output);
    waitUntilCollected (launcher);
    EXPECT_EQ (childprobe::stateOfChild (open), 0);

    // A folder that is not there starts nothing.
    EXPECT_EQ (launcher.startReading ({ "sh", "-c", "exit 0" }, "/nonexistent/folder", output), -1);
    EXPECT_EQ (output, -1);
    folder.deleteRecursively();
}

TEST (ProcessLauncher, ADialogGetsTheSettingsItIsGivenOverTheProcesssEnvironment)
{
    ProcessLauncher launcher;
    ::setenv ("TIDEWARP_LAUNCH_OVERRIDDEN", "the host's", 1);
    ::setenv ("TIDEWARP_LAUNCH_KEPT", "kept", 1);
    const std::string script = "printf '%s|%s|%s' \"$TIDEWARP_LAUNCH_OVERRIDDEN\" \"$TIDEWARP_LAUNCH_KEPT\" \"${TIDEWARP_LAUNCH_NEW-unset}\"";

    struct Case
    {
        std::vector<std::string> settings;
        const char* printed;   // nullptr: nothing starts
    };
    const Case cases[] = {
        { {}, "the host's|kept|unset" },
        { { "TIDEWARP_LAUNCH_NEW=a_TIME42" }, "the host's|kept|a_TIME42" },
        { { "TIDEWARP_LAUNCH_OVERRIDDEN=ours", "TIDEWARP_LAUNCH_NEW=" }, "ours|kept|" },
        // A setting without a name, or one holding a zero byte, starts nothing.
        { { "=value" }, nullptr },
        { { "NO_EQUALS_SIGN" }, nullptr },
        { { std::string ("TIDEWARP_LAUNCH_NEW=a\0b", 23) }, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings.empty() ? std::string ("none") : c.settings.front());
        int output = -1;
        const int pid = launcher.startReading ({ "sh", "-c", script }, {}, output, c.settings);
        if (c.printed == nullptr)
        {
            EXPECT_EQ (pid, -1);
            EXPECT_EQ (output, -1);
            continue;
        }
        ASSERT_GT (pid, 0);
        EXPECT_EQ (readToEnd (output), c.printed);
        ::close (output);
    }
    // The process's own environment is as it was.
    EXPECT_STREQ (std::getenv ("TIDEWARP_LAUNCH_OVERRIDDEN"), "the host's");
    EXPECT_EQ (std::getenv ("TIDEWARP_LAUNCH_NEW"), nullptr);
    ::unsetenv ("TIDEWARP_LAUNCH_OVERRIDDEN");
    ::unsetenv ("TIDEWARP_LAUNCH_KEPT");
    waitUntilCollected (launcher);
}
