// The Amp slot through the built plug-in: after construction only the Amp slot is on, host
// synced with a cycle of one beat, so a steady sine comes out with its level following the
// slot's envelope once per beat of the host's tempo.

#include "host/TestSignal.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tidewarp::host;

namespace
{

constexpr double rate = 44100.0;
constexpr int blockSize = 512;

/** Processes `frames` samples of `input` from `start` and appends the output of channel 0. */
bool processRun (VstHost& host, const AudioData& input, std::size_t start, std::size_t frames,
                 std::vector<float>& out, std::string& error)
{
    std::vector<float> left (blockSize), right (blockSize);
    for (std::size_t done = 0; done < frames; done += blockSize)
    {
        const float* inputs[] = { input.channels[0].data() + start + done, input.channels[1].data() + start + done };
        float* outputs[] = { left.data(), right.data() };
        if (! host.processBlock (inputs, outputs, blockSize, nullptr, 0, error))
            return false;
        out.insert (out.end(), left.begin(), left.end());
    }
    return true;
}

class EnvelopePeriodTest : public ::testing::TestWithParam<double> {};

TEST_P (EnvelopePeriodTest, AmpLevelRepeatsOncePerBeat)
{
    const double bpm = GetParam();
    const auto beat = (std::size_t) std::lround (rate * 60.0 / bpm);

    VstHost host;
    std::string error;
    ASSERT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (host.prepare (rate, blockSize, 16, error)) << error;
    host.setTransport ({ bpm, true });

    TestSignal sine;
    sine.frequency = 997.0;
    const std::size_t settle = 16 * (std::size_t) blockSize;
    const std::size_t measured = ((5 * beat) / blockSize + 1) * blockSize;
    const auto input = sine.generate (rate, settle + measured);

    const auto& in = input.channels[0];
    std::vector<float> level;

    // Level = output / input: the Amp slot scales each sample, and with the default mix and
    // make-up the output is the scaled input alone, so the ratio is the slot's gain wherever
    // the input is not zero.
    auto measure = [&] {
        std::vector<float> out;
        if (! processRun (host, input, settle, measured, out, error))
            return false;
        level.assign (out.size(), std::nanf (""));
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            if (! std::isfinite (out[i]))
                return false;
            if (std::abs (in[settle + i]) > 1e-20f)
                level[i] = out[i] / in[settle + i];
        }
        return true;
    };

    // Largest level difference between samples `lag` apart, over beats 1 to 3. Each block
    // takes its position from the song position truncated to a whole sample, so a block may
    // start one sample earlier or later in the cycle than a beat before: each sample is
    // compared with the nearest of its three neighbours one lag on.
    auto largestDifference = [&] (std::size_t lag) {
        double largest = 0.0;
        for (std::size_t i = beat; i < 3 * beat; ++i)
        {
            if (! std::isfinite (level[i]))
                continue;
            double nearest = 1e9;
            for (std::size_t j = i + lag - 1; j <= i + lag + 1; ++j)
                nearest = std::min (nearest, (double) std::abs (level[i] - level[j]));
            if (nearest < 1e9)
                largest = std::max (largest, nearest);
        }
        return largest;
    };

    // The first blocks let the plug-in see the host's tempo; its tables then follow on the
    // plug-in's own message thread and worker, however long they are held up. Measure until
    // they have, saying now and then how far it got; tables that never follow show as the
    // test's time-out.
    std::vector<float> ignored;
    ASSERT_TRUE (processRun (host, input, 0, settle, ignored, error)) << error;
    for (int attempt = 1;; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        ASSERT_TRUE (measure()) << "processing failed or gave a non-finite sample: " << error;
        if (largestDifference (beat) < 2e-3)
            break;
        if (attempt % 20 == 0)
            std::fprintf (stderr, "the level does not repeat after one beat yet (largest difference %g)\n", largestDifference (beat));
    }

    float lowest = 10.0f, highest = -10.0f;
    for (std::size_t i = beat; i < 2 * beat; ++i)
        if (std::isfinite (level[i]))
        {
            lowest = std::min (lowest, level[i]);
            highest = std::max (highest, level[i]);
        }

    EXPECT_GT (highest - lowest, 0.3f) << "the level does not follow an envelope";
    EXPECT_GT (largestDifference (beat - beat / 50), 0.02) << "the level also repeats 2 % early";
    EXPECT_GT (largestDifference (beat + beat / 50), 0.02) << "the level also repeats 2 % late";
    EXPECT_GT (largestDifference (beat / 2), 0.05) << "the level repeats after half a beat";
}

INSTANTIATE_TEST_SUITE_P (Tempi, EnvelopePeriodTest, ::testing::Values (120.0, 90.0),
                          [] (const ::testing::TestParamInfo<double>& info) {
                              return std::to_string ((int) info.param) + "bpm";
                          });

} // namespace
