// Block processing as a DAW drives it: processReplacing on float buffers after
// effMainsChanged, through the plug-in's entry point.

#include "host/Renderer.h"
#include "host/TestSignal.h"
#include "host/VstHost.h"

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace tidewarp::host;
using namespace tidewarp::abitest;

namespace
{

constexpr int mixIndex = 1;
constexpr int makeUpIndex = 9;

AudioData noise (std::size_t frames)
{
    TestSignal signal;
    signal.kind = TestSignal::Kind::noise;
    return signal.generate (44100.0, frames);
}

/** Renders `input` through a fresh instance with the given parameter values. */
AudioData renderFresh (const AudioData& input, const std::vector<std::pair<int, float>>& parameters, int blockSize)
{
    VstHost host;
    std::string error;
    EXPECT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    for (const auto& [index, value] : parameters)
        host.setParameter (index, value);

    RenderSettings settings;
    settings.blockSize = blockSize;
    AudioData output;
    EXPECT_TRUE (Renderer::render (host, input, settings, output, error)) << error;
    EXPECT_GT (host.timeInfoRequests(), 0) << "the plug-in never asked for the transport";
    return output;
}

TEST (PluginProcessingTest, MixZeroLeavesTheInputBitExact)
{
    const auto input = noise (4096);
    const auto output = renderFresh (input, { { mixIndex, 0.0f } }, 512);
    EXPECT_TRUE (bitExact (input, output));
}

// The same input through two fresh instances gives the same processed signal, so the
// wet signal alone (mix 1, make-up 0.5) predicts the blend at any other setting.
TEST (PluginProcessingTest, OutputIsDryAndScaledWetBlended)
{
    const auto input = noise (8192);
    const auto wet = renderFresh (input, { { mixIndex, 1.0f }, { makeUpIndex, 0.5f } }, 512);
    const float mix = 0.5f, makeUp = 0.25f;
    const auto blended = renderFresh (input, { { mixIndex, mix }, { makeUpIndex, makeUp } }, 512);

    ASSERT_EQ (blended.numFrames(), input.numFrames());
    ASSERT_EQ (wet.numFrames(), input.numFrames());
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < input.numFrames(); ++i)
        {
            const float dry = input.channels[(size_t) c][i] * (1.0f - mix);
            const float expected = dry + wet.channels[(size_t) c][i] * (2.0f * makeUp) * mix;
            ASSERT_FLOAT_EQ (blended.channels[(size_t) c][i], expected) << "channel " << c << " sample " << i;
        }
}

// A host that renders in blocks longer than the engine's 8192-sample pieces hears what a
// host handing over those pieces would: here one 20000-sample block against blocks of
// 8192, with notes restarting the one-shot slots on both sides of the piece boundaries.
TEST (PluginProcessingTest, BlocksLongerThan8192SamplesSoundAsThePiecesWould)
{
    const auto input = noise (20000);

    auto renderInBlocksOf = [&input] (int blockSize) {
        VstHost host;
        std::string error;
        EXPECT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;
        host.setParameter (mixIndex, 0.8f);
        host.setParameter (makeUpIndex, 0.4f);

        RenderSettings settings;
        settings.blockSize = blockSize;
        settings.transport.playing = false;   // the song position then plays no part
        settings.notes = { { 100 }, { 8191 }, { 8192 }, { 12000 }, { 16384 }, { 19999 } };
        AudioData output;
        EXPECT_TRUE (Renderer::render (host, input, settings, output, error)) << error;
        return output;
    };

    const auto whole = renderInBlocksOf (20000);
    EXPECT_FALSE (bitExact (input, whole));
    EXPECT_TRUE (bitExact (whole, renderInBlocksOf (8192)));
}

TEST (PluginProcessingTest, NotesAndAStoppedTransportAreAccepted)
{
    VstHost host;
    std::string error;
    ASSERT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;

    RenderSettings settings;
    settings.blockSize = 256;
    settings.transport.playing = false;
    settings.notes = { { 0, 60, 100 }, { 300, 62, 1 }, { 301, 127, 127 } };
    const auto input = noise (2048);
    AudioData output;
    ASSERT_TRUE (Renderer::render (host, input, settings, output, error)) << error;
    EXPECT_EQ (host.samplePosition(), 0);
    for (const auto& channel : output.channels)
        for (const float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}

} // namespace
