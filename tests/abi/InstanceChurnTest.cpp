// Instances come and go as a host opens and closes projects: many instances created and
// destroyed in one process, some while their envelope renders still run, must leave no
// thread behind (and, in the AddressSanitizer build, no leak: LeakSanitizer checks the
// process at exit). Two instances side by side must not change each other's sound
// beyond the transport values all instances share. TIDEWARP_STRESS_SCALE multiplies the
// number of instances.

#include "host/VstHost.h"

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tidewarp::host;
using namespace tidewarp::abitest;

namespace
{

constexpr int mixIndex = 1;
constexpr int makeUpIndex = 9;

std::string stateText (VstHost& host)
{
    std::vector<char> state;
    std::string error;
    EXPECT_TRUE (host.getState (state, error)) << error;
    return std::string (state.begin(), state.end());
}

void setStateText (VstHost& host, const std::string& text)
{
    std::string error;
    EXPECT_TRUE (host.setState (std::vector<char> (text.begin(), text.end()), error)) << error;
}

std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

struct Signal
{
    std::vector<float> left, right;

    explicit Signal (int frames) : left ((size_t) frames), right ((size_t) frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) i] = 0.4f * std::sin (0.013f * (float) i) + 0.1f * std::sin (0.31f * (float) i);
            right[(size_t) i] = 0.3f * std::sin (0.021f * (float) i + 1.0f);
        }
    }
};

/** Renders `frames` of the signal in blocks of `blockSize`, calling `between` after each block. */
template <typename Between>
Signal render (VstHost& host, const Signal& input, int blockSize, Between&& between)
{
    Signal output ((int) input.left.size());
    std::string error;
    for (size_t start = 0; start < input.left.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.left.size() - start);
        const float* inputs[] = { input.left.data() + start, input.right.data() + start };
        float* outputs[] = { output.left.data() + start, output.right.data() + start };
        EXPECT_TRUE (host.processBlock (inputs, outputs, n, nullptr, 0, error)) << error;
        between();
    }
    return output;
}

TEST (InstanceChurnTest, ManyInstancesComeAndGoLeavingNoThreadBehind)
{
    const int before = threadsInProcess();

    // One instance stays open throughout, as a host's other tracks do, while the others
    // are opened and closed around it.
    VstHost resident;
    std::string error;
    ASSERT_TRUE (resident.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (resident.prepare (44100.0, 512, 16, error)) << error;
    const std::string defaultState = stateText (resident);
    // Every slot on, with a tempo that makes every table render again.
    const std::string busyState = replaceAll (replaceAll (defaultState, "enabled=\"0\"", "enabled=\"1\""),
                                              "tempo=\"0\"", "tempo=\"6\"");

    const int instances = 200 * stressScale();
    std::vector<std::unique_ptr<VstHost>> open;
    Signal input (512);
    Signal output (512);
    int churned = 0;
    for (int i = 0; i < instances; ++i)
    {
        auto host = std::make_unique<VstHost>();
        ASSERT_TRUE (host->load (TIDEWARP_PLUGIN_PATH, error)) << error;
        ++churned;

        if (i % 3 == 0)
        {
            // Closed while its renders still run: loading a state asks every slot's
            // envelopes to render on their worker threads.
            setStateText (*host, busyState);
        }
        else if (i % 3 == 1)
        {
            ASSERT_TRUE (host->prepare (i % 2 == 0 ? 48000.0 : 96000.0, 512, 16, error)) << error;
            host->setParameter (mixIndex, 1.0f);
            const float* inputs[] = { input.left.data(), input.right.data() };
            float* outputs[] = { output.left.data(), output.right.data() };
            EXPECT_TRUE (host->processBlock (inputs, outputs, 512, nullptr, 0, error)) << error;
        }

        open.push_back (std::move (host));
        if (open.size() > 3)
            open.erase (open.begin() + (i % 4));
    }
    open.clear();

    // The resident instance still works after all that.
    {
        resident.setParameter (mixIndex, 1.0f);
        const float* inputs[] = { input.left.data(), input.right.data() };
        float* outputs[] = { output.left.data(), output.right.data() };
        EXPECT_TRUE (resident.processBlock (inputs, outputs, 512, nullptr, 0, error)) << error;
        EXPECT_TRUE (std::all_of (output.left.begin(), output.left.end(), [] (float v) { return std::isfinite (v); }));
    }
    resident.unload();

    EXPECT_EQ (churned, instances);
    EXPECT_EQ (threadsAfterSettling (before), before) << "threads left behind after " << churned << " instances";
}

// Two instances in one process: the second one, busy with other settings, notes, state
// loads and renders, must not change a sample of the first one's output. Both see the
// same sample rate and transport, the only values all instances share.
TEST (InstanceChurnTest, TwoInstancesDoNotDisturbEachOthersSound)
{
    const Signal input (44100);
    constexpr int blockSize = 441;
    std::string error;

    auto prepareFirst = [&] (VstHost& host) {
        ASSERT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;
        ASSERT_TRUE (host.prepare (44100.0, blockSize, 16, error)) << error;
        host.setParameter (mixIndex, 0.8f);
        host.setParameter (makeUpIndex, 0.6f);
        host.setParameter (4, 0.3f);
    };

    Signal alone (1);
    {
        VstHost first;
        prepareFirst (first);
        alone = render (first, input, blockSize, [] {});
    }

    VstHost first, second;
    prepareFirst (first);
    ASSERT_TRUE (second.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (second.prepare (44100.0, blockSize, 16, error)) << error;
    const std::string defaultState = stateText (second);
    const std::string otherState = replaceAll (replaceAll (defaultState, "enabled=\"0\"", "enabled=\"1\""),
                                               "cycleMode=\"0\"", "cycleMode=\"1\"");
    setStateText (second, otherState);
    for (int index : { 4, 6, 10, 11, 12, 13 })
        second.setParameter (index, 0.7f);

    const Signal otherInput (blockSize);
    Signal otherOutput (blockSize);
    int block = 0;
    const auto together = render (first, input, blockSize, [&] {
        const float* inputs[] = { otherInput.left.data(), otherInput.right.data() };
        float* outputs[] = { otherOutput.left.data(), otherOutput.right.data() };
        MidiEvent note;
        note.deltaFrames = 5;
        note.data[0] = (unsigned char) ((block % 2) == 0 ? 0x90 : 0x80);
        note.data[1] = 60;
        note.data[2] = 100;
        EXPECT_TRUE (second.processBlock (inputs, outputs, blockSize, &note, 1, error)) << error;
        if (++block % 25 == 0)
            setStateText (second, (block % 50) == 0 ? defaultState : otherState);
        second.setParameter (1, (float) (block % 10) / 10.0f);
    });

    ASSERT_EQ (together.left.size(), alone.left.size());
    EXPECT_EQ (std::memcmp (together.left.data(), alone.left.data(), alone.left.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (together.right.data(), alone.right.data(), alone.right.size() * sizeof (float)), 0);
}

} // namespace
