// A careless or hostile host, through the built plug-in's VST 2 entry point: for each
// seed thousands of random calls — blocks of 0 to 16384 samples with NaN and infinite
// input, suspend and resume at sample rates from 8 kHz to 384 kHz with new block sizes,
// parameter values out of range and non-finite, MIDI with odd offsets, sizes and
// statuses, no time info or time info with tempo 0, a negative or non-finite position,
// random and truncated chunks. Afterwards a clean block must come out finite and the
// state must still save and load. Crashes and sanitizer reports fail the process.
// TIDEWARP_STRESS_SCALE multiplies the calls per seed for longer runs.

#include "host/VstHost.h"

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace tidewarp::host;
using namespace tidewarp::abitest;

namespace
{

constexpr int largestBlock = 16384;
constexpr int mixIndex = 1;

bool finite (const std::vector<float>& samples, int n)
{
    return std::all_of (samples.begin(), samples.begin() + n, [] (float v) { return std::isfinite (v); });
}

/** Drives one loaded instance with random host calls from one seed. */
class Abuser
{
public:
    Abuser (VstHost& hostToUse, unsigned seed) : host (hostToUse), random (seed)
    {
        for (auto* channel : { &inLeft, &inRight, &outLeft, &outRight })
            channel->assign ((size_t) largestBlock, 0.0f);
    }

    void run (int calls)
    {
        for (int call = 0; call < calls; ++call)
        {
            switch (pick (10))
            {
                case 0: case 1: case 2: processBlock(); break;
                case 3: resume(); break;
                case 4: setParameter(); break;
                case 5: sendOddMidi(); processBlock(); break;
                case 6: changeTransport(); break;
                case 7: loadChunk(); break;
                case 8: { std::vector<char> state; std::string error; host.getState (state, error); break; }
                default: askTexts(); break;
            }
        }
    }

    int blocksProcessed = 0;

private:
    int pick (int count) { return (int) (random() % (unsigned) count); }

    float anyValue()
    {
        switch (pick (7))
        {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return pick (2) == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            case 2: return std::uniform_real_distribution<float> (-10.0f, 10.0f) (random);
            case 3: return pick (2) == 0 ? 3.0e38f : -1.0e-40f;
            default: return std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
        }
    }

    int blockLength()
    {
        static constexpr int edges[] = { 0, 1, 2, 3, 63, 8191, 8192, 8193, 16383, largestBlock };
        const int n = pick (3) == 0 ? edges[pick (10)] : pick (largestBlock + 1);
        return std::min (n, host.getBlockSize());
    }

    void fillInput (int n)
    {
        const int pattern = pick (5);
        const float special = anyValue();
        for (int i = 0; i < n; ++i)
        {
            const float wave = 0.5f * std::sin (0.02f * (float) i);
            float value = wave;
            if (pattern == 1)
                value = special;
            else if (pattern == 2 && i % 97 == 0)
                value = special;
            else if (pattern == 3)
                value = 0.0f;
            inLeft[(size_t) i] = value;
            inRight[(size_t) i] = pattern == 4 ? special : -value;
        }
    }

    void processBlock()
    {
        const int n = blockLength();
        fillInput (n);
        const float* inputs[] = { inLeft.data(), inRight.data() };
        float* outputs[] = { outLeft.data(), outRight.data() };
        std::string error;
        EXPECT_TRUE (host.processBlock (inputs, outputs, n, nullptr, 0, error)) << error;
        ++blocksProcessed;
    }

    void resume()
    {
        static constexpr double rates[] = { 8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 48000.0,
                                            88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
        host.suspend();
        std::string error;
        const int blockSize = 1 + pick (largestBlock);
        EXPECT_TRUE (host.prepare (rates[pick (11)], blockSize, 64, error)) << error;
    }

    void setParameter()
    {
        const int index = pick (4) == 0 ? pick (110) - 5 : pick (14);
        host.setParameter (index, anyValue());
        host.getParameter (index);
    }

    // Events straight through the dispatcher, so that offsets outside the block, short
    // event sizes, sysex dumps of any content and unknown types reach the plug-in as a
    // careless host sends them. Pointers stay honest: a sysex dump is as long as it says.
    void sendOddMidi()
    {
        static constexpr int offsets[] = { -1, -100000, 0, 1, 511, 8192, 16384, 1 << 30 };
        const int count = 1 + pick (16);
        for (int e = 0; e < count; ++e)
        {
            const int deltaFrames = pick (2) == 0 ? offsets[pick (8)] : pick (host.getBlockSize() + 1);
            if (pick (8) == 0)
            {
                auto& event = sysex[(size_t) e];
                auto& dump = dumps[(size_t) e];
                event = VstMidiSysexEvent {};
                event.type = kVstSysExType;
                event.byteSize = (int) sizeof (VstMidiSysexEvent);
                event.deltaFrames = deltaFrames;
                for (auto& byte : dump)
                    byte = (char) pick (256);
                dump[0] = (char) (pick (2) == 0 ? 0xf0 : pick (256));
                event.dumpBytes = pick ((int) dump.size() + 1);
                event.sysexDump = dump.data();
                eventPointers[(size_t) e + 2] = reinterpret_cast<VstIntPtr> (&event);
                continue;
            }

            auto& event = midi[(size_t) e];
            event = VstMidiEvent {};
            // Unknown event types, kept within what the header's enum can represent: a
            // value beyond it is undefined already in the wrapper's read of the field.
            static constexpr int unknownTypes[] = { 0, 2, 3, 4, 5, 7 };
            event.type = pick (6) == 0 ? (decltype (event.type)) unknownTypes[pick (6)] : kVstMidiType;
            event.byteSize = pick (5) == 0 ? pick (64) : (int) sizeof (VstMidiEvent);
            event.deltaFrames = deltaFrames;
            event.midiData[0] = (unsigned char) (pick (2) == 0 ? (0x80 | pick (0x30)) : pick (256));
            event.midiData[1] = (unsigned char) pick (256);
            event.midiData[2] = (unsigned char) pick (256);
            eventPointers[(size_t) e + 2] = reinterpret_cast<VstIntPtr> (&event);
        }
        eventPointers[0] = 0;
        eventPointers[1] = 0;
        auto* header = reinterpret_cast<VstEvents*> (eventPointers.data());
        header->numEvents = count;
        host.dispatch (effProcessEvents, 0, 0, header, 0.0f);
    }

    void changeTransport()
    {
        Transport transport;
        static constexpr double tempos[] = { 120.0, 0.0, -90.0, 1.0e-9, 999.0, 60.0 };
        transport.bpm = pick (6) == 0 ? std::numeric_limits<double>::quiet_NaN() : tempos[pick (6)];
        transport.playing = pick (3) != 0;
        transport.reportsTime = pick (4) != 0;
        static constexpr double offsets[] = { 0.0, -4.0, -1.0e12, 1.0e15, -0.25 };
        transport.ppqOffset = offsets[pick (5)];
        host.setTransport (transport);
    }

    void loadChunk()
    {
        std::vector<char> chunk;
        std::string error;
        switch (pick (4))
        {
            case 0:
                chunk.resize ((size_t) (1 + pick (4096)));
                for (auto& byte : chunk)
                    byte = (char) pick (256);
                break;
            case 1:
                // A saved state cut short somewhere.
                if (host.getState (chunk, error) && chunk.size() > 1)
                    chunk.resize ((size_t) (1 + pick ((int) chunk.size() - 1)));
                break;
            case 2:
                // A saved state with a few bytes flipped.
                if (host.getState (chunk, error))
                    for (int flips = 0; flips < 8 && ! chunk.empty(); ++flips)
                        chunk[(size_t) pick ((int) chunk.size())] = (char) pick (256);
                break;
            default:
            {
                const char* texts[] = { "<Tidewarp/>", "<Tidewarp filterType=\"-99999\" tempoIsGlobal=\"1\"><effect_2 tempo=\"77\" cycleMode=\"-5\"/></Tidewarp>",
                                        "<Spline><spline><data_999999999999 value=\"nan\"/><data_7 value=\"inf\"/></spline></Spline>",
                                        "<Tidewarp><params><data_1 value=\"1e308\"/><data_9 value=\"-inf\"/><data_x/></params></Tidewarp>" };
                const std::string text = texts[pick (4)];
                chunk.assign (text.begin(), text.end());
                break;
            }
        }
        if (! chunk.empty())
            host.setState (chunk, error);
    }

    void askTexts()
    {
        const int index = pick (120) - 10;
        host.parameterName (index);
        host.parameterDisplay (index);
        host.parameterLabel (index);
    }

    VstHost& host;
    std::mt19937 random;
    std::vector<float> inLeft, inRight, outLeft, outRight;
    std::array<VstMidiEvent, 16> midi {};
    std::array<VstMidiSysexEvent, 16> sysex {};
    std::array<std::array<char, 48>, 16> dumps {};
    std::array<VstIntPtr, 18> eventPointers {};
};

class HostAbuseTest : public ::testing::TestWithParam<unsigned> {};

TEST_P (HostAbuseTest, RandomHostCallsLeaveAFiniteSoundAndAWorkingState)
{
    VstHost host;
    std::string error;
    ASSERT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (host.prepare (44100.0, largestBlock, 64, error)) << error;

    Abuser abuser (host, GetParam());
    abuser.run (1500 * stressScale());
    EXPECT_GT (abuser.blocksProcessed, 0);

    // A host that comes back to its senses: a sane rate, transport and signal.
    host.suspend();
    ASSERT_TRUE (host.prepare (48000.0, 512, 16, error)) << error;
    host.setTransport (Transport {});
    host.setParameter (mixIndex, 1.0f);

    std::vector<float> left (512), right (512), outLeft (512), outRight (512);
    for (int i = 0; i < 512; ++i)
        left[(size_t) i] = right[(size_t) i] = 0.25f * std::sin (0.05f * (float) i);
    const float* inputs[] = { left.data(), right.data() };
    float* outputs[] = { outLeft.data(), outRight.data() };
    for (int block = 0; block < 4; ++block)
        ASSERT_TRUE (host.processBlock (inputs, outputs, 512, nullptr, 0, error)) << error;
    EXPECT_TRUE (finite (outLeft, 512) && finite (outRight, 512)) << "seed " << GetParam();

    // The state still saves and loads: a state once loaded saves to the same text again,
    // in this instance and in a fresh one. (Out-of-range values a host set directly may
    // be brought into range by the first load, so the first save is not the reference.)
    auto text = [] (const std::vector<char>& bytes) { return std::string (bytes.begin(), bytes.end()); };
    std::vector<char> saved, loaded, again;
    ASSERT_TRUE (host.getState (saved, error)) << error;
    ASSERT_TRUE (host.setState (saved, error)) << error;
    ASSERT_TRUE (host.getState (loaded, error)) << error;
    ASSERT_TRUE (host.setState (loaded, error)) << error;
    ASSERT_TRUE (host.getState (again, error)) << error;
    EXPECT_EQ (text (again), text (loaded));

    VstHost fresh;
    ASSERT_TRUE (fresh.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (fresh.setState (loaded, error)) << error;
    std::vector<char> restored;
    ASSERT_TRUE (fresh.getState (restored, error)) << error;
    EXPECT_EQ (text (restored), text (loaded));
}

INSTANTIATE_TEST_SUITE_P (Seeds, HostAbuseTest, ::testing::Values (1u, 2u, 3u, 4u));

} // namespace
