// A host writes "filter type" before every block, as it does while it plays back an
// automation lane or while a generic slider is held: every value that names the type that
// plays leaves the sound as the value held would, bit for bit, and a value that names
// another type changes it at that block.

#include "AbiTestSupport.h"
#include "host/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace tidewarp::host;
using tidewarp::abitest::bitExact;
using tidewarp::abitest::runTool;

namespace
{

constexpr int sampleRate = 44100;
constexpr int renderFrames = sampleRate / 2;   // the length the renders below ask for

class FilterTypeAutomationTest : public tidewarp::abitest::FolderTest
{
protected:
    FilterTypeAutomationTest() : FolderTest ("tidewarp-filter-automation") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (FolderTest::SetUp());
        home = "env HOME=" + tidewarp::abitest::quoted (folder + "/home");

        // The default state with the "Filter" slot on and every other slot off.
        const auto plain = folder + "/plain.state";
        const auto saved = runTool ("save-state " + plugin + " " + tidewarp::abitest::quoted (plain), home);
        ASSERT_EQ (saved.exitCode, 0) << saved.output;
        std::ifstream in (plain, std::ios::binary);
        std::string text { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
        ASSERT_TRUE (switchSlot (text, 0, "1", "0")) << text;
        ASSERT_TRUE (switchSlot (text, 2, "0", "1")) << text;
        for (const int slot : { 1, 3, 4, 5 })
            ASSERT_EQ (slotElement (text, slot).find ("enabled=\"1\""), std::string::npos) << text;
        filterAlone = folder + "/filter-alone.state";
        std::ofstream (filterAlone, std::ios::binary) << text;
    }

    static std::string slotElement (const std::string& text, int slot)
    {
        const auto start = text.find ("<effect_" + std::to_string (slot) + " ");
        return start == std::string::npos ? std::string() : text.substr (start, text.find ('>', start) - start);
    }

    static bool switchSlot (std::string& text, int slot, const std::string& from, const std::string& to)
    {
        const auto start = text.find ("<effect_" + std::to_string (slot) + " ");
        const auto end = start == std::string::npos ? start : text.find ('>', start);
        const std::string was = "enabled=\"" + from + "\"";
        const auto at = start == std::string::npos ? start : text.find (was, start);
        if (at == std::string::npos || at > end)
            return false;
        text.replace (at, was.size(), "enabled=\"" + to + "\"");
        return true;
    }

    /** Half a second of a 110 Hz sine through the "Filter" slot alone at resonance 0.7, in
        blocks of `blockSize`, with `options`. */
    AudioData render (int blockSize, const std::string& options)
    {
        const auto out = folder + "/render-" + std::to_string (renders++) + ".wav";
        const auto run = runTool ("render " + plugin + " --load-state " + tidewarp::abitest::quoted (filterAlone)
                                      + " --signal sine:110 --seconds 0.5 --param 4=0.7 --block " + std::to_string (blockSize)
                                      + " " + options + " --out " + tidewarp::abitest::quoted (out),
                                  home);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        AudioData audio;
        std::string error;
        EXPECT_TRUE (WavFile::read (out, audio, error)) << error;
        EXPECT_EQ (audio.numFrames(), (std::size_t) renderFrames);
        return audio;
    }

    /** Whether the first `frames` samples of both channels are the same, bit for bit. */
    static bool sameStart (const AudioData& a, const AudioData& b, std::size_t frames)
    {
        if (a.numChannels() < 2 || b.numChannels() < 2 || a.numFrames() < frames || b.numFrames() < frames)
            return false;
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (a.channels[(size_t) c].data(), b.channels[(size_t) c].data(), frames * sizeof (float)) != 0)
                return false;
        return true;
    }

    const std::string plugin = tidewarp::abitest::quoted (TIDEWARP_PLUGIN_PATH);
    std::string home, filterAlone;
    int renders = 0;
};

// Every type, written before every block with values that all name it: a ramp across its
// range and two of its values in turn play as the type held, for small, usual and large
// blocks.
TEST_F (FilterTypeAutomationTest, WritesThatNameThePlayingTypePlayAsTheTypeHeld)
{
    struct Case
    {
        const char* name;
        const char* held;
        const char* range;        // both ends name the type
        const char* alternation;
    };
    const Case cases[] = {
        { "Transistor ladder", "0",    "0:0.0049",      "0.0049:0" },
        { "K 2pole",           "0.01", "0.0051:0.0149", "0.0149:0.0051" },
        { "Diode ladder",      "0.02", "0.0151:0.0249", "0.0249:0.0151" },
        { "SVF 2p low pass",   "0.03", "0.0251:0.0349", "0.0349:0.0251" },
        { "SVF 2p high pass",  "0.04", "0.0351:0.0449", "0.0449:0.0351" },
        { "SVF 2p band pass",  "0.05", "0.0451:0.0549", "0.0549:0.0451" },
        { "SVF notch",         "0.06", "0.0551:0.0649", "0.0649:0.0551" },
        { "SVF Peak",          "0.07", "0.0651:1",      "1:0.0651" },
    };

    for (const int blockSize : { 64, 512, 4096 })
    {
        AudioData previousType;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + ", blocks of " + std::to_string (blockSize));
            const auto held = render (blockSize, std::string ("--param 5=") + c.held);
            if (previousType.numFrames() > 0)
                EXPECT_FALSE (bitExact (held, previousType)) << "the type plays no part in what comes out";
            EXPECT_TRUE (bitExact (render (blockSize, std::string ("--ramp 5=") + c.range), held)) << "ramp " << c.range;
            EXPECT_TRUE (bitExact (render (blockSize, std::string ("--alternate 5=") + c.alternation), held))
                << "alternating " << c.alternation;
            previousType = held;
        }
    }
}

// A ramp that leaves one type for the next plays the first type, as held, up to the block
// of the change, and the new type from that block on.
TEST_F (FilterTypeAutomationTest, ARampIntoTheNextTypePlaysTheFirstUpToTheBlockOfTheChange)
{
    struct Case
    {
        double from, to;
        int blockSize;
    };
    const Case cases[] = {
        { 0.0, 0.0098, 512 },      // "Transistor ladder" into "K 2pole"
        { 0.0649, 0.0501, 64 },    // "SVF notch" down into "SVF 2p band pass"
        { 0.0349, 0.0449, 4096 },  // "SVF 2p low pass" into "SVF 2p high pass"
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.from) + " to " + std::to_string (c.to) + ", blocks of " + std::to_string (c.blockSize));

        // The host tool's ramp: `from` before the first block, `to` before the last, in equal
        // steps, each written as a float; the type a value names is its value × 100 in
        // single precision, plus 0.5, truncated.
        const int blocks = (renderFrames + c.blockSize - 1) / c.blockSize;
        const auto typeBefore = [&] (int block) {
            const auto value = (float) (c.from + (c.to - c.from) * block / (blocks - 1));
            return (int) ((float) ((double) value * 100.0) + 0.5f);
        };
        int change = 0;
        while (change < blocks && typeBefore (change) == typeBefore (0))
            ++change;
        ASSERT_GT (change, 0);
        ASSERT_LT (change, blocks) << "the ramp stays on one type";

        char from[32], to[32];
        std::snprintf (from, sizeof (from), "%.4f", c.from);
        std::snprintf (to, sizeof (to), "%.4f", c.to);
        const auto held = render (c.blockSize, std::string ("--param 5=") + from);
        const auto ramped = render (c.blockSize, std::string ("--ramp 5=") + from + ":" + to);

        const auto changeFrame = (std::size_t) change * (std::size_t) c.blockSize;
        EXPECT_TRUE (sameStart (ramped, held, changeFrame)) << "the first type, before block " << change;
        EXPECT_FALSE (sameStart (ramped, held, std::min (changeFrame + (std::size_t) c.blockSize, (std::size_t) renderFrames)))
            << "the new type did not play from block " << change;
    }
}

} // namespace
