#pragma once

// Small helpers the tests through the built plug-in share.

#include "host/AudioData.h"
#include "host/EditorWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <utility>

namespace tidewarp::abitest
{
    /** TIDEWARP_STRESS_SCALE multiplies the work of the stress tests for longer runs on demand. */
    inline int stressScale()
    {
        const char* text = std::getenv ("TIDEWARP_STRESS_SCALE");
        const int scale = text != nullptr ? std::atoi (text) : 1;
        return std::clamp (scale, 1, 1000);
    }

    /** The threads this process runs now. */
    inline int threadsInProcess()
    {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
            ++count;
        return count;
    }

    /** The thread count once it has come down to `expected`. Threads end by themselves, but
        not necessarily before the call that asked them to returns: this waits for as long as
        they take, saying now and then what is left; a thread that never ends shows as the
        test's time-out, not as a slow machine's failure. */
    inline int threadsAfterSettling (int expected)
    {
        int count = threadsInProcess();
        for (int tries = 1; count > expected; ++tries)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            count = threadsInProcess();
            if (tries % 200 == 0)
                std::fprintf (stderr, "still %d threads, waiting for %d\n", count, expected);
        }
        return count;
    }

    /** Whether an X display can be reached (editor tests skip without one, saying why). */
    inline bool displayAvailable (std::string& why)
    {
        tidewarp::host::EditorWindow probe;
        return probe.connect (why);
    }

    /** Whether a grab of the host's editor window shows the plug-in's main page: the host
        window's own background shows on less than 1 % of it, and its commonest colour is
        none of that background, the black of the plug-in's empty frame or the white behind
        the editor's "Loading!" text. `why` says what it shows otherwise. */
    inline bool showsTheEditorsPaint (const tidewarp::host::RgbImage& image, std::string& why)
    {
        return tidewarp::host::looksPainted (image, tidewarp::host::EditorWindow::backgroundColour, &why);
    }

    /** What a run of the command-line host printed, and how it ended. */
    struct ToolRun
    {
        int exitCode = -1;
        std::string output; // stdout and stderr together
    };

    /** The text in single quotes for the shell. */
    inline std::string quoted (const std::string& text)
    {
        std::string result = "'";
        for (const char c : text)
            result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        return result + "'";
    }

    /** Runs the host tool through the shell; `prefix` goes before it (an `env ...` to change its environment). */
    inline ToolRun runTool (const std::string& arguments, const std::string& prefix = {})
    {
        ToolRun run;
        const std::string command = prefix + (prefix.empty() ? "" : " ") + quoted (TIDEWARP_HOST_TOOL) + " " + arguments + " 2>&1";
        FILE* pipe = popen (command.c_str(), "r");
        if (pipe == nullptr)
            return run;
        char buffer[4096];
        while (const auto n = std::fread (buffer, 1, sizeof (buffer), pipe))
            run.output.append (buffer, n);
        const int status = pclose (pipe);
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        return run;
    }

    /** The first two channels of both are the same, bit for bit. */
    inline bool bitExact (const tidewarp::host::AudioData& a, const tidewarp::host::AudioData& b)
    {
        if (a.numFrames() != b.numFrames() || a.numChannels() < 2 || b.numChannels() < 2)
            return false;
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (a.channels[(size_t) c].data(), b.channels[(size_t) c].data(), a.numFrames() * sizeof (float)) != 0)
                return false;
        return true;
    }

    /** A test with a fresh folder of its own under /tmp (`folder`), removed with all it holds
        when the test ends. */
    class FolderTest : public ::testing::Test
    {
    protected:
        explicit FolderTest (std::string namePrefix) : prefix (std::move (namePrefix)) {}

        void SetUp() override
        {
            auto pattern = "/tmp/" + prefix + "-XXXXXX";
            ASSERT_NE (mkdtemp (pattern.data()), nullptr);
            folder = pattern;
        }

        void TearDown() override
        {
            std::error_code ignored;
            if (! folder.empty())
                std::filesystem::remove_all (folder, ignored);
        }

        std::string folder;

    private:
        std::string prefix;
    };
}
