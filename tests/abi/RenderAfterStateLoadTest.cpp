// What the host sets is what plays, from the first block on: a render that starts right
// after a state load (a command-line renderer, a DAW's export just after opening a project)
// or after a new sample rate plays the loaded state's tables drawn for that rate, exactly
// as a render that waited; and an offline render comes out the same every time.

#include "AbiTestSupport.h"
#include "host/WavFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

using namespace tidewarp::host;
using tidewarp::abitest::bitExact;
using tidewarp::abitest::quoted;
using tidewarp::abitest::runTool;

namespace
{

class RenderAfterStateLoadTest : public tidewarp::abitest::FolderTest
{
protected:
    RenderAfterStateLoadTest() : FolderTest ("tidewarp-render-settle") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (FolderTest::SetUp());

        // The default state, with one point of the Amp envelope moved, and "M.Band amp"
        // switched on with its top band's start point moved: a project whose tables all
        // differ from what a new instance plays.
        const auto saved = runTool ("save-state " + plugin + " " + quoted (folder + "/default.xml"));
        ASSERT_EQ (saved.exitCode, 0) << saved.output;
        std::ifstream in (folder + "/default.xml", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        defaultText = text.str();

        auto edited = defaultText;
        ASSERT_TRUE (replaceFirst (edited, "<data_62 value=\"0.040000000000000000833\"/>", "<data_62 value=\"0.35\"/>"));
        const auto band2 = edited.find ("<EnvelopeSpline_1_Band_2>");
        ASSERT_NE (band2, std::string::npos);
        ASSERT_TRUE (replaceFirst (edited, "<data_2 value=\"0.875\"/>", "<data_2 value=\"0.5\"/>", band2));
        ASSERT_TRUE (replaceFirst (edited, "<effect_1 tempo=\"0\" cycleMode=\"0\" enabled=\"0\"",
                                   "<effect_1 tempo=\"0\" cycleMode=\"0\" enabled=\"1\""));
        std::ofstream (folder + "/project.xml", std::ios::binary) << edited;
    }

    static bool replaceFirst (std::string& text, const std::string& from, const std::string& to, size_t start = 0)
    {
        const auto at = text.find (from, start);
        if (at == std::string::npos)
            return false;
        text.replace (at, from.size(), to);
        return true;
    }

    /** Renders 1 s of a 220 Hz sine with the project loaded after the plug-in was resumed at
        `rate`, then `options`; the audio, or no channels when the tool failed. */
    AudioData render (double rate, int block, const std::string& options, const std::string& name)
    {
        const auto out = folder + "/" + name + ".wav";
        const auto run = runTool ("render " + plugin + " --signal sine:220 --seconds 1 --rate " + std::to_string ((int) rate)
                                  + " --block " + std::to_string (block) + " --load-state " + quoted (folder + "/project.xml")
                                  + " --resume-first " + options + " --out " + quoted (out));
        AudioData audio;
        std::string error;
        if (run.exitCode != 0 || ! WavFile::read (out, audio, error))
        {
            ADD_FAILURE() << name << ": " << run.output << error;
            return {};
        }
        return audio;
    }

    const std::string plugin = quoted (TIDEWARP_PLUGIN_PATH);
    std::string defaultText;
};

TEST_F (RenderAfterStateLoadTest, ARenderRightAfterTheLoadPlaysTheLoadedStateFromTheFirstBlock)
{
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] = {
        { 44100.0, 1 }, { 44100.0, 512 }, { 44100.0, 4096 },
        { 48000.0, 1 }, { 48000.0, 512 }, { 48000.0, 4096 },
        { 96000.0, 1 }, { 96000.0, 512 }, { 96000.0, 4096 },
    };

    // Each case in a process of its own, side by side: the process-wide sample rate is
    // one per process.
    std::vector<std::future<std::string>> results;
    for (const auto& c : cases)
        results.push_back (std::async (std::launch::async, [this, c] {
            const auto name = std::to_string ((int) c.rate) + "-" + std::to_string (c.block);
            std::string problems;

            // The renderers have long finished after a second and a half.
            const auto waited = render (c.rate, c.block, "--settle 1500", name + "-waited");
            for (int i = 0; i < 5; ++i)
                if (! bitExact (render (c.rate, c.block, "", name + "-at-once-" + std::to_string (i)), waited))
                    problems += name + ": render " + std::to_string (i) + " at once differs from the one that waited\n";

            if (! bitExact (render (c.rate, c.block, "--offline", name + "-offline"), waited))
                problems += name + ": the offline render differs from the one that waited\n";
            return problems;
        }));

    for (auto& result : results)
        EXPECT_EQ (result.get(), "");
}

TEST_F (RenderAfterStateLoadTest, TheLoadedStateIsHeard)
{
    // The comparisons above would also hold if the edit changed nothing audible.
    const auto project = render (44100.0, 512, "--offline", "project");
    std::ofstream (folder + "/project.xml", std::ios::binary) << defaultText;
    const auto unchanged = render (44100.0, 512, "--offline", "default");
    ASSERT_EQ (project.numFrames(), 44100u);
    EXPECT_FALSE (bitExact (project, unchanged));
}

TEST_F (RenderAfterStateLoadTest, AnOfflineRenderIsTheSameEveryTimeAcrossATempoChange)
{
    // Half-way through, the tempo goes from 120 to 140 BPM: every table is drawn again
    // for the new cycle length before the next block plays.
    const std::string change = "--offline --tempo-change 22050:140";
    const auto first = render (44100.0, 512, change, "tempo-0");
    ASSERT_EQ (first.numFrames(), 44100u);
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE (bitExact (render (44100.0, 512, change, "tempo-" + std::to_string (i)), first)) << "render " << i;

    const auto steady = render (44100.0, 512, "--offline", "steady");
    ASSERT_EQ (steady.numFrames(), 44100u);
    bool sameBefore = true, sameAfter = true;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < first.numFrames(); ++i)
            (i < 22528 ? sameBefore : sameAfter) &= first.channels[c][i] == steady.channels[c][i];
    EXPECT_TRUE (sameBefore) << "before the change both renders play the same";
    EXPECT_FALSE (sameAfter) << "the new tempo was not heard";
}

} // namespace
