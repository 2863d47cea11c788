/*
 * Google Test checks of the processor's behaviour: parameter names and display texts, host writes
 * from other threads, state loading, the mix law, splitting blocks longer than the prepared size,
 * the shared transport values, the scope ring buffer, generation-checked band writes and the
 * host's floating-point mode. A fixture gives each test a new processor, prepared at 44.1 kHz with
 * 512-sample blocks before any block is processed. Helpers make seeded noise and compare buffers
 * bit for bit. Several tests change the process-wide TransportGlobals sample rate or tempo and set
 * them back to 44.1 kHz and 120 at the end, because later tests read those same shared values.
 */
#include "engine/SplineEnvelope.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <thread>

// Deprecation warnings stay silenced from here to the matching END macro, which closes before the
// last two tests.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    // Fixture for most tests. SetUp runs before each test, and a test may call it again to swap in
    // a new processor mid-test.
    class ProcessorTest : public ::testing::Test
    {
    public:
        void SetUp() override
        {
            // Replacing the unique_ptr destroys any processor an earlier SetUp made.
            processor = std::make_unique<TidewarpAudioProcessor>();
            // prepareToPlay has to run before any processBlock call in these tests.
            processor->prepareToPlay (44100.0, 512);
        }

        // With every slot off, a block's output depends only on the mix and make-up parameters, so
        // tests can predict it exactly.
        void switchAllSlotsOff()
        {
            for (int slot = 0; slot < numEffectSlots; ++slot)
                processor->setEffectEnabled (slot, false);
        }

        // Deterministic for a given seed. Two calls with the same seed give identical buffers,
        // which lets a test compare processed audio against untouched noise.
        static juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed = 1)
        {
            juce::AudioBuffer<float> buffer (channels, samples);
            std::mt19937 random (seed);
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (c, i, dist (random));
            return buffer;
        }

        // Bitwise comparison through memcmp: 0.0 and -0.0 count as different, a NaN matches the
        // same NaN bits, and a shape mismatch returns false before any data is read.
        static bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
        {
            if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
                return false;
            for (int c = 0; c < a.getNumChannels(); ++c)
                if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                    return false;
            return true;
        }

        std::unique_ptr<TidewarpAudioProcessor> processor;
        // Empty MIDI buffer passed to every fixture block. None of the fixture tests adds events
        // to it.
        juce::MidiBuffer midi;
    };

    // Records the value of each parameterChanged event. The tests expect that value to be the
    // index of the changed parameter.
    class CountingListener : public EventListener
    {
    public:
        explicit CountingListener (std::shared_ptr<EventAggregator> bus) : EventListener (std::move (bus))
        {
            subscribe (EventIds::parameterChanged);
        }
        // Unsubscribing in the destructor keeps the bus from delivering to a destroyed listener.
        ~CountingListener() override { unsubscribeAll(); }
        void onEvent (int, int value) override { indices.push_back (value); }
        std::vector<int> indices;
    };
}

TEST_F (ProcessorTest, IdentityParametersAndPrograms)
{
    EXPECT_EQ (processor->getName(), "Tidewarp");
    EXPECT_EQ (processor->getNumParameters(), 100);
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());

    // Every parameter the engine reads is named after its control; the rest are "not used".
    const std::map<int, juce::String> named { { 1, "mix" },        { 4, "resonance" },     { 5, "filter type" },
                                              { 6, "drive" },      { 9, "make up" },       { 10, "base cutoff" },
                                              { 11, "bit crush" }, { 12, "rate reduction" }, { 13, "free tempo" } };
    // Every index from 0 to 99 is checked, and the index is streamed into the failure message so a
    // wrong name points to its parameter.
    for (int index = 0; index < 100; ++index)
    {
        const auto found = named.find (index);
        EXPECT_EQ (processor->getParameterName (index), found != named.end() ? found->second : juce::String ("not used")) << index;
    }

    // Reads outside 0..99 give 0 in both directions.
    EXPECT_EQ (processor->getParameter (100), 0.0f);
    EXPECT_EQ (processor->getParameter (-1), 0.0f);
}

// parameterTextFor is static, so the table runs without a processor instance.
TEST (ProcessorParameterText, TableOfDisplayTexts)
{
    struct Case { int index; float value; const char* text; };
    // Mix text keeps two trailing spaces. Tiny and NaN mix read "off". The filter-type rows fit
    // rounding value × 100 to the nearest type and clamping to 0..7: 0.034 → 3.4 → 3 (low pass),
    // 0.0351 → 3.51 → 4 (high pass), 0.075 → 7.5 → 8 → 7. Make-up maps 0.25 → -50% and 0.75 →
    // +50%, and a huge value still gives a finite integer text.
    const Case cases[] = {
        { 1, 0.3f, "30/70  wet/dry " }, { 1, 0.999f, "99/1  wet/dry " }, { 1, 0.004f, "off" }, { 1, 1.0f, "wet" },
        // The filter type's text names the type that plays: values between two types read as
        // the choices read them, values past either end as the nearer end.
        { 5, 0.0f, "Transistor ladder" }, { 5, 0.07f, "SVF Peak" }, { 5, 0.075f, "SVF Peak" }, { 5, -0.5f, "Transistor ladder" },
        { 5, 0.034f, "SVF 2p low pass" }, { 5, 0.0351f, "SVF 2p high pass" }, { 5, 1.0f, "SVF Peak" },
        { 9, 0.5f, "0%" }, { 9, 0.75f, "50%" }, { 9, 0.25f, "-50%" },
        { 4, 0.362f, "0.362" }, { 13, 0.0f, "0.000" },
        { 1, std::numeric_limits<float>::quiet_NaN(), "off" },
        { 5, std::numeric_limits<float>::infinity(), "SVF Peak" },
        { 9, 1.0e30f, "2147483547%" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TidewarpAudioProcessor::parameterTextFor (c.index, c.value), juce::String (c.text))
            << "index " << c.index << " value " << c.value;
}

// A host's "filter type" plays: set on a thread of the host's own (its audio thread, say),
// the processor's type is the one the value names, and the Filter slot plays it exactly as
// a type set directly does. Tempo and trigger values change nothing that plays.
TEST_F (ProcessorTest, HostValuesOfTheChoicesPlayOnlyForTheFilterType)
{
    // Each case pairs a host value with the filter type it should select. The values follow the
    // same rounding and clamping as the text table: 0.012 → 1 and -0.2 → 0.
    struct Case { float value; int type; };
    const Case cases[] = { { 0.03f, 3 }, { 0.034f, 3 }, { 0.0351f, 4 }, { 0.06f, 6 }, { 0.075f, 7 }, { 1.0f, 7 }, { 0.0f, 0 },
                           { -0.2f, 0 }, { 0.012f, 1 } };

    const auto input = noise (2, 2048);
    // switchAllSlotsOff acts only on the fixture's processor. The loop below therefore disables
    // the other slots on p itself, so the reference instance plays only its Filter slot too.
    const auto play = [&] (TidewarpAudioProcessor& p) {
        switchAllSlotsOff();
        auto buffer = input;
        p.setEffectEnabled ((int) EffectType::filter, true);
        for (int s = 0; s < numEffectSlots; ++s)
            if (s != (int) EffectType::filter)
                p.setEffectEnabled (s, false);
        p.processBlock (buffer, midi);
        return buffer;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // The write happens on a separate thread, and join() ensures it has finished before the
        // type is read back.
        std::thread host ([&] { processor->setParameter (ParamIndex::filterTypeChoice, c.value); });
        host.join();
        EXPECT_EQ (processor->getFilterType(), c.type);
        EXPECT_EQ (processor->getParameterText (ParamIndex::filterTypeChoice), juce::String (filterTypeNames[(size_t) c.type]));

        // A new reference per case, prepared exactly like the fixture, with its type set directly
        // rather than through the parameter.
        TidewarpAudioProcessor reference;
        reference.prepareToPlay (44100.0, 512);
        reference.setFilterType (c.type);
        // Same input, same single slot and same type must give identical output bits on both
        // instances.
        EXPECT_TRUE (sameSamples (play (*processor), play (reference)));

        // The same again, once the slot's choices are written as a host would: nothing moves.
        processor->setFilterType (c.type);
        reference.setFilterType (c.type);
        // Tempo and trigger choice values written as a host would. The checks below expect them to
        // change neither the cycle mode, the tempo index nor the sound.
        processor->setParameter (ParamIndex::tempoChoice, 0.05f);
        processor->setParameter (ParamIndex::triggerChoice, 0.03f);
        EXPECT_EQ (processor->getCycleMode ((int) EffectType::filter), reference.getCycleMode ((int) EffectType::filter));
        EXPECT_EQ (processor->getTempoIndex ((int) EffectType::filter), reference.getTempoIndex ((int) EffectType::filter));
        EXPECT_TRUE (sameSamples (play (*processor), play (reference)));
        // Replaces the fixture processor so the next case starts from defaults. The reference goes
        // out of scope at the end of each iteration.
        SetUp();
    }
}

// A state plays the filter type of its own attribute, and parameter 5 then reads as that
// type, whatever the state's parameter 5 held; a type no choice has leaves the parameter.
TEST_F (ProcessorTest, AStatesFilterTypeSetsParameterFive)
{
    // filterType is the attribute text put into the saved state, parameter is what was written to
    // index 5 before saving, and type and reads are the expected results.
    struct Case { const char* filterType; double parameter; int type; float reads; };
    // "12" names no choice. The type becomes 12, but index 5 keeps the saved 0.05. For "0", the
    // saved 0.05 is overridden to read 0.0.
    const Case cases[] = {
        { "4", 0.02, 4, 0.04f }, { "7", 0.0, 7, 0.07f }, { "0", 0.05, 0, 0.0f }, { "12", 0.05, 12, 0.05f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.filterType);
        juce::MemoryBlock saved;
        processor->setParameter (ParamIndex::filterTypeChoice, (float) c.parameter);
        processor->getStateInformation (saved);
        auto text = saved.toString();
        // Swaps only the saved filterType attribute, so the rest of the state, including parameter
        // 5's stored value, is reloaded unchanged.
        text = text.replaceFirstOccurrenceOf ("filterType=\"" + juce::String (processor->getFilterType()) + "\"",
                                              "filterType=\"" + juce::String (c.filterType) + "\"");
        // Setting type 1 first makes sure the type checked below comes from the load and not from
        // before it.
        processor->setFilterType (1);
        processor->setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        EXPECT_EQ (processor->getFilterType(), c.type);
        EXPECT_EQ (processor->getParameter (ParamIndex::filterTypeChoice), c.reads);
    }
}

TEST_F (ProcessorTest, SetParameterStoresPostsAndIgnoresBadInput)
{
    CountingListener listener (processor->getEventAggregator());

    processor->setParameter (4, 0.362f);
    EXPECT_EQ (processor->getParameter (4), 0.362f);
    EXPECT_EQ (processor->getParameterText (4), "0.362");
    // Mix reads "wet" here, with 3 passed as the second argument.
    EXPECT_EQ (processor->getParameterText (1, 3), "wet");

    // Out-of-range indices and non-finite values must be ignored: the stored value stays 0.362,
    // and no event is posted for them.
    processor->setParameter (100, 0.5f);
    processor->setParameter (-3, 0.5f);
    processor->setParameter (4, std::numeric_limits<float>::quiet_NaN());
    processor->setParameter (4, std::numeric_limits<float>::infinity());

    EXPECT_EQ (processor->getParameter (4), 0.362f);
    // Only the first valid write produced an event, carrying index 4.
    EXPECT_EQ (listener.indices, std::vector<int> { 4 });
    EXPECT_EQ (processor->getParameterText (100), "");
}

// Automation from a host thread while the message thread delivers an event (it posts
// from inside the delivery and joins there, so the event lock is certainly held): the
// value is stored and marked at once, the event is dropped, and the editor's timer still
// learns of the change from the mark.
TEST_F (ProcessorTest, AutomationNeverWaitsForTheEventBusAndAlwaysLeavesItsMark)
{
    CountingListener listener (processor->getEventAggregator());
    // Clears any changed-marks left from construction, so later checks see only this test's
    // writes.
    for (int i = 0; i < numParameters; ++i)
        processor->takeParameterChanged (i);

    // Listener that runs `during` from inside its own event delivery, so the host write below
    // happens while the bus is mid-delivery.
    struct Delivery : EventListener
    {
        using EventListener::EventListener;
        std::function<void()> during;
        void onEvent (int, int) override { during(); }
    } delivery (processor->getEventAggregator());
    delivery.subscribe (EventIds::coloursChanged);
    delivery.during = [this] {
        // The message thread waits in join() while the bus is delivering. If setParameter blocked
        // on the bus, the host thread could never finish and the test would hang.
        std::thread host ([this] { processor->setParameter (ParamIndex::resonance, 0.25f); });
        host.join();
    };

    processor->getEventAggregator()->post (EventIds::coloursChanged, 1, false);
    // Stops `during` from running on any later coloursChanged post.
    delivery.unsubscribeAll();

    EXPECT_EQ (processor->getParameter (ParamIndex::resonance), 0.25f);
    EXPECT_TRUE (listener.indices.empty());
    // takeParameterChanged clears the mark it reports, so a second call for the same index returns
    // false.
    EXPECT_TRUE (processor->takeParameterChanged (ParamIndex::resonance));
    EXPECT_FALSE (processor->takeParameterChanged (ParamIndex::resonance));
    EXPECT_FALSE (processor->takeParameterChanged (ParamIndex::mix));

    // With the bus free the event arrives too.
    std::thread host ([this] { processor->setParameter (ParamIndex::mix, 0.5f); });
    host.join();
    // With no delivery in progress, the write both posts an event and sets the mark.
    EXPECT_EQ (listener.indices, std::vector<int> { ParamIndex::mix });
    EXPECT_TRUE (processor->takeParameterChanged (ParamIndex::mix));
}

TEST_F (ProcessorTest, MixLaw)
{
    switchAllSlotsOff();
    const auto input = noise (2, 512);

    // Mix 0: untouched, bit for bit.
    processor->setParameter (1, 0.0f);
    // Each pass starts from a fresh copy of the same noise, so results from different parameter
    // pairs never stack.
    auto buffer = input;
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (sameSamples (buffer, input));

    // With no slot running the wet signal is the input: out = in (1 - mix) + in 2 makeUp mix.
    for (const auto [mix, makeUp] : { std::pair { 1.0f, 0.5f }, std::pair { 0.3f, 0.8f }, std::pair { 0.7f, 0.0f } })
    {
        processor->setParameter (1, mix);
        processor->setParameter (9, makeUp);
        buffer = input;
        processor->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const float in = input.getSample (c, i);
                // Mirrors the law with the same float/double casts, so a tolerance of 1e-6 is
                // enough.
                const float expected = in * (float) (1.0 - mix) + in * (float) (2.0 * makeUp) * mix;
                ASSERT_NEAR (buffer.getSample (c, i), expected, 1.0e-6f) << mix << " " << makeUp;
            }
    }
}

namespace
{
    // Play head that returns whatever position a test stored. An empty Optional stands for a host
    // that reports no position.
    struct FixedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> position;
        juce::Optional<PositionInfo> getPosition() const override { return position; }
    };

    /** A playing transport at a tempo with exactly 16384 samples a beat at 48 kHz, so that
        every piece's song position is exact however it is computed. */
    juce::AudioPlayHead::PositionInfo playingAt (double ppq)
    {
        juce::AudioPlayHead::PositionInfo info;
        // 48000 × 60 / 175.78125 = 16384 samples per beat, a power of two, so start / 16384.0 is
        // exact in a double.
        info.setBpm (175.78125);
        info.setPpqPosition (ppq);
        info.setIsPlaying (true);
        return info;
    }
}

TEST (ProcessorLongBlocks, BlockLongerThanTheWetBufferIsProcessedAsItsPiecesWouldBe)
{
    // The shared rate and tempo are set before any processor exists, and set back at the end of
    // the test.
    TransportGlobals::setSampleRate (48000.0);
    TransportGlobals::setTempo (175.78125);

    // Each call builds its own processor, so the whole-block run and the pieces run start from
    // identical state.
    auto run = [] (const std::vector<int>& blockLengths) {
        TidewarpAudioProcessor processor;
        // The prepared block size is 8192, so the single 20000-sample block exceeds it, and the
        // pieces run splits the same audio at 8192 and 16384.
        processor.prepareToPlay (48000.0, 8192);
        for (int slot = 0; slot < numEffectSlots; ++slot)
            processor.setEffectEnabled (slot, true);
        processor.setCycleMode (1, CycleMode::noteLoop);
        // Draws every slot's envelope tables before the first block. The -1 argument is passed as
        // is.
        processor.updateEnvelopeTables (allEffectSlots, -1);
        processor.setParameter (ParamIndex::mix, 0.9f);

        FixedPlayHead playHead;
        processor.setPlayHead (&playHead);

        // Notes on both sides of the piece boundaries, and ones before and after the block
        // (which a block meets at its first and last sample).
        const int notes[] = { -5, 100, 8191, 8192, 16000, 16384, 19999, 25000 };
        const int total = std::accumulate (blockLengths.begin(), blockLengths.end(), 0);
        auto signal = ProcessorTest::noise (2, total, 9);

        int start = 0;
        for (size_t k = 0; k < blockLengths.size(); ++k)
        {
            const int n = blockLengths[k];
            const bool first = k == 0, last = k + 1 == blockLengths.size();
            juce::MidiBuffer midi;
            for (int at : notes)
                if ((at >= start || first) && (at < start + n || last))
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), at - start);

            // Each piece reports the song position of its own first sample: 3.0, then 3.5, then
            // 4.0.
            playHead.position = playingAt (3.0 + start / 16384.0);
            // The block refers to signal's own memory at offset start, so processing writes into
            // signal in place and signal ends up holding the output.
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);
            processor.processBlock (block, midi);
            start += n;
        }

        processor.setPlayHead (nullptr);
        // Returns the processed audio and the song position the transport globals hold after the
        // last block.
        return std::pair { signal, TransportGlobals::ppqPosition.load() };
    };

    const auto [whole, ppqAfterWhole] = run ({ 20000 });
    const auto [pieces, ppqAfterPieces] = run ({ 8192, 8192, 3616 });
    EXPECT_TRUE (ProcessorTest::sameSamples (whole, pieces));
    EXPECT_EQ (ppqAfterWhole, ppqAfterPieces);
    // The output must differ from the unprocessed noise, so the equality above cannot pass just
    // because nothing was processed.
    EXPECT_FALSE (ProcessorTest::sameSamples (whole, ProcessorTest::noise (2, 20000, 9)));

    TransportGlobals::setSampleRate (44100.0);
    TransportGlobals::setTempo (120.0);
}

// Hosts create instances by the dozen: each starts from the default tables the first one
// drew, and keeps playing them whatever becomes of the others.
TEST (ProcessorInstances, NewInstancesPlayTheDefaultTablesTheFirstOneDrew)
{
    // Held through a unique_ptr so the first instance can be destroyed partway through the test.
    auto first = std::make_unique<TidewarpAudioProcessor>();
    TidewarpAudioProcessor second;
    for (int slot = 0; slot < numEffectSlots; ++slot)
        for (int band = 0; band < bandCountOfType (slot); ++band)
        {
            const auto& a = first->getEffectUnit (slot).getEnvelope (band);
            const auto& b = second.getEffectUnit (slot).getEnvelope (band);
            ASSERT_GT (b.getCurrentLength(), 0);
            // getTable() returns a pointer, so this compares addresses: both instances must point
            // at the same default table storage.
            EXPECT_EQ (a.getTable(), b.getTable()) << slot << "/" << band;
        }

    const auto& envelope = second.getEffectUnit (4).getEnvelope (2);
    // Copies the values so they can be compared after the first instance is gone.
    const std::vector<float> before (envelope.getTable(), envelope.getTable() + envelope.getCurrentLength());
    first.reset();
    // The second instance still reads the same values after the first is destroyed, so the shared
    // tables are not freed with it.
    EXPECT_TRUE (std::equal (before.begin(), before.end(), envelope.getTable()));
}

TEST_F (ProcessorTest, MoreThanTwoChannelsOnlyTheFirstTwoAreMixedEveryChannelIsScaled)
{
    switchAllSlotsOff();
    // Mix 0.5 with make-up 0.5 gives channels 0 and 1 out = in × 0.5 + in × 1 × 0.5 = in.
    processor->setParameter (1, 0.5f);
    processor->setParameter (9, 0.5f);

    const auto input = noise (4, 256);
    auto buffer = input;
    processor->processBlock (buffer, midi);

    for (int i = 0; i < 256; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), input.getSample (0, i));
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), input.getSample (1, i));
        // Channels past the second get only the 0.5 scaling, which equals the dry factor 1 − mix
        // with no wet part added.
        EXPECT_FLOAT_EQ (buffer.getSample (2, i), input.getSample (2, i) * 0.5f);
        EXPECT_FLOAT_EQ (buffer.getSample (3, i), input.getSample (3, i) * 0.5f);
    }
}

TEST_F (ProcessorTest, MonoInStereoOutCopiesTheInputChannel)
{
    switchAllSlotsOff();
    auto layout = processor->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor->setBusesLayout (layout));

    // Mix 1 with make-up 0.5 makes the output equal the wet signal, which with no slot running is
    // the input. Channel 1 must therefore come out as input channel 0.
    processor->setParameter (1, 1.0f);
    processor->setParameter (9, 0.5f);
    auto buffer = noise (2, 128);
    const auto input = buffer;
    processor->processBlock (buffer, midi);
    for (int i = 0; i < 128; ++i)
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), input.getSample (0, i));
}

TEST_F (ProcessorTest, AmountParametersOutsideTheirRangeKeepTheOutputFinite)
{
    for (int slot = 0; slot < numEffectSlots; ++slot)
        processor->setEffectEnabled (slot, true);

    // 50, -50 and 1e30 lie far outside the normal 0..1 range.
    for (const float extreme : { 50.0f, -50.0f, 1.0e30f })
    {
        for (const int index : { ParamIndex::mix, ParamIndex::resonance, ParamIndex::drive, ParamIndex::makeUp,
                                 ParamIndex::baseCutoff, ParamIndex::bitCrush, ParamIndex::rateReduction })
            processor->setParameter (index, extreme);

        // Eight blocks let any filter or feedback state build up across blocks before the output
        // is judged.
        for (int block = 0; block < 8; ++block)
        {
            auto buffer = noise (2, 512, (unsigned) block);
            processor->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << extreme << " block " << block;
        }
    }
}

TEST_F (ProcessorTest, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Accepted pairs are stereo→stereo, mono→mono and mono→stereo. Stereo→mono, 5.1 and a
    // mismatched quad output are refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true }, { Set::mono(), Set::mono(), true }, { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false }, { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::quadraphonic(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (ProcessorTest, AccessorsOutsideTheirRangesAreHarmless)
{
    // Out-of-range arguments return 0 or nullptr rather than a value read from elsewhere.
    EXPECT_EQ (processor->getPlayPosition (3, 0), 0.0f);
    EXPECT_EQ (processor->getPlayPosition (-1, 0), 0.0f);
    EXPECT_EQ (processor->getBandArray (1, 0), nullptr);
    EXPECT_NE (processor->getBandArray (2, 1), nullptr);
    EXPECT_EQ (processor->getBandArray (0, 6), nullptr);

    // A multiplier that no tempo choice names reads back as tempo index 0.
    processor->getEffectUnit (0).setTempoMultiplier (0.7f);
    EXPECT_EQ (processor->getTempoIndex (0), 0);
}

TEST_F (ProcessorTest, TempoAndCycleModeFollowTheGlobalFlags)
{
    // Without the global flag, only slot 2 changes and slot 1 keeps index 0.
    processor->setTempo (4, 2);
    EXPECT_EQ (processor->getTempoIndex (2), 4);
    EXPECT_EQ (processor->getTempoIndex (1), 0);

    // With the global flag on, a tempo set through any slot goes to every slot. Cycle mode follows
    // the same rule below.
    processor->setTempoGlobal (true);
    processor->setTempo (6, 0);
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->getTempoIndex (slot), 6) << slot;

    processor->setCycleMode (3, 2);
    EXPECT_EQ (processor->getCycleMode (3), 2);
    EXPECT_EQ (processor->getCycleMode (4), 0);
    processor->setCycleModeGlobal (true);
    processor->setCycleMode (0, 1);
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->getCycleMode (slot), 1) << slot;
}

TEST_F (ProcessorTest, TransportFollowsThePlayHeadAndAZeroTempoKeepsLengthsPositive)
{
    FixedPlayHead playHead;

    processor->setPlayHead (&playHead);
    processor->setParameter (1, 1.0f);

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (93.0);
    info.setPpqPosition (12.5);
    info.setIsPlaying (true);
    playHead.position = info;

    auto buffer = noise (2, 64);
    processor->processBlock (buffer, midi);
    // processBlock copies the play head's tempo, song position and playing state into the
    // transport globals.
    EXPECT_EQ (TransportGlobals::bpm.load(), 93.0);
    EXPECT_EQ (TransportGlobals::ppqPosition.load(), 12.5);
    EXPECT_TRUE (TransportGlobals::isPlaying.load());

    // A position without a tempo reads as tempo 0, which must not reach the cycle lengths.
    juce::AudioPlayHead::PositionInfo noTempo;
    noTempo.setPpqPosition (13.0);
    playHead.position = noTempo;
    processor->processBlock (buffer, midi);
    // A missing tempo reads as 0, but the tempo used for lengths keeps the last positive value,
    // 93. isPlaying is false because the position never set it.
    EXPECT_EQ (TransportGlobals::bpm.load(), 0.0);
    EXPECT_EQ (TransportGlobals::lengthBpm.load(), 93.0);
    EXPECT_FALSE (TransportGlobals::isPlaying.load());
    // 44100 × 60 / 93 = 28451.6…, truncated to 28451 samples for one beat.
    EXPECT_EQ (TransportGlobals::cycleLengthSamples (1.0f), (int) (44100.0f * 60.0f / 93.0));

    // No position at all: the values hold.
    playHead.position = {};
    processor->processBlock (buffer, midi);
    EXPECT_EQ (TransportGlobals::ppqPosition.load(), 13.0);

    // Detaches the local play head before it is destroyed at the end of the test, while the
    // fixture processor still exists.
    processor->setPlayHead (nullptr);
    TransportGlobals::setTempo (120.0);
}

// A host may render the moment a state load or a prepare returns (an export right after
// opening a project): the next block plays the new tables, drawn for the new rate.
TEST_F (ProcessorTest, TheBlockAfterAStateLoadOrAPreparePlaysTheNewTables)
{
    auto state = processor->captureState();
    auto& points = *state.slots[0].bands[0];
    // Moves one point's y value so the drawn table differs from the default one.
    points[(size_t) BandPoints::indexOf (2, BandPoints::pointY)] = 0.35;
    // Index 4 goes with the 2.0 multiplier used in cycleLengthSamples below.
    state.slots[0].tempoIndex = 4;   // "2/1"
    const auto text = writeStateXml (state);

    // Processes one block, then compares the slot-0 band-0 table against a reference drawn
    // synchronously from the same points at the current cycle length.
    auto expectPlaying = [&] (const char* when) {
        auto buffer = noise (2, 64);
        processor->processBlock (buffer, midi);

        SplineEnvelope reference;   // drawn at once, on this thread
        const int length = TransportGlobals::cycleLengthSamples (2.0f);
        ASSERT_TRUE (reference.update (points.data(), length, false));
        const auto& played = processor->getEffectUnit (0).getEnvelope (0);
        // A length match shows the table was redrawn before the block, not later.
        ASSERT_EQ (played.getCurrentLength(), length) << when;
        EXPECT_TRUE (std::equal (played.getTable(), played.getTable() + length, reference.getTable())) << when;
    };

    processor->setStateInformation (text.data(), (int) text.size());
    expectPlaying ("after the state load");

    // The new rate changes the cycle length in samples, so the table must be redrawn for 96 kHz
    // before the next block.
    processor->prepareToPlay (96000.0, 512);
    expectPlaying ("after the prepare at 96 kHz");

    // Puts the shared rate back for later tests.
    processor->prepareToPlay (44100.0, 512);
}

// Offline, a block plays no table that is still being drawn, whatever the host's tempo
// does; in real time the audio thread never draws or waits, and the message thread's
// timer follows the tempo.
TEST_F (ProcessorTest, ANewTempoIsPlayedFromItsOwnBlockOffline)
{
    for (int slot = 0; slot < numEffectSlots; ++slot)
        processor->setEffectEnabled (slot, true);

    FixedPlayHead playHead;
    processor->setPlayHead (&playHead);
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (120.0);
    info.setIsPlaying (true);
    playHead.position = info;

    auto buffer = noise (2, 64);
    processor->processBlock (buffer, midi);
    const int at120 = TransportGlobals::cycleLengthSamples (1.0f);
    // At 120 BPM and 44.1 kHz, a multiplier of 1 gives 22050 samples.
    ASSERT_EQ (processor->getEffectUnit (0).getTableLength (0), at120);

    info.setBpm (140.0);
    playHead.position = info;
    processor->processBlock (buffer, midi);
    // In real time, a tempo change must not make the audio thread redraw, so the length stays at
    // its 120 BPM value.
    EXPECT_EQ (processor->getEffectUnit (0).getTableLength (0), at120) << "real time: the audio thread drew a table";

    // Offline, the next block redraws every tempo-following table for the new tempo before
    // playing.
    processor->setNonRealtime (true);
    processor->processBlock (buffer, midi);
    ASSERT_NE (TransportGlobals::cycleLengthSamples (1.0f), at120);
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        const auto& unit = processor->getEffectUnit (slot);
        // Slots in freeRate mode are skipped, since their tables are not checked against the
        // tempo.
        if (unit.getCycleMode() != CycleMode::freeRate)
            for (int band = 0; band < bandCountOfType (slot); ++band)
                EXPECT_EQ (unit.getTableLength (band), TransportGlobals::cycleLengthSamples (unit.getTempoMultiplier()))
                    << slot << "/" << band;
    }

    processor->setPlayHead (nullptr);
    TransportGlobals::setTempo (120.0);
}

TEST (TransportGlobalsTest, CycleLengthsStayPositiveAndCapped)
{
    TransportGlobals::setSampleRate (192000.0);
    // A tiny tempo gives a huge length, capped at maxCycleSamples. A huge or NaN tempo gives at
    // least 1 sample.
    TransportGlobals::setTempo (1.0e-6);
    EXPECT_EQ (TransportGlobals::cycleLengthSamples (4.0f), TransportGlobals::maxCycleSamples);
    TransportGlobals::setTempo (1.0e12);
    EXPECT_EQ (TransportGlobals::cycleLengthSamples (0.25f), 1);
    TransportGlobals::setTempo (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (TransportGlobals::cycleLengthSamples (0.25f), 1);
    // A negative rate is refused, and the previous 192 kHz stays.
    TransportGlobals::setSampleRate (-5.0);
    EXPECT_EQ (TransportGlobals::sampleRate.load(), 192000.0f);

    TransportGlobals::setSampleRate (44100.0);
    TransportGlobals::setTempo (120.0);
    // 44100 × 60 / 120 = 22050. The rate ratio reads 1.0 at 44.1 kHz.
    EXPECT_EQ (TransportGlobals::cycleLengthSamples (1.0f), 22050);
    EXPECT_EQ (TransportGlobals::sampleRateRatio.load(), 1.0f);
}

TEST_F (ProcessorTest, ScopeRingsAreFedOnlyWhileAnEditorIsActive)
{
    switchAllSlotsOff();
    processor->setParameter (1, 1.0f);
    processor->setParameter (9, 0.5f);
    auto buffer = noise (2, 512);
    processor->processBlock (buffer, midi);
    // With no active editor, a processed block puts nothing into the scope rings.
    EXPECT_EQ (processor->getScopeRing (0).getAvailable(), 0);

    if (! processor->isOscilloscopeEnabled())
        GTEST_SKIP() << "oscilloscope switched off in the settings";

    // Once an editor is active, each processed block adds its samples to the rings.
    processor->setEditorActive (true);
    buffer = noise (2, 512, 7);
    const auto input = buffer;
    processor->processBlock (buffer, midi);
    auto& ring = processor->getScopeRing (1);
    ASSERT_EQ (ring.getAvailable(), 512);
    std::vector<float> drained (512);
    EXPECT_EQ (ring.read (drained.data(), 512), 512);
    // Mix 1 with make-up 0.5 and no slots makes output equal input, so ring 1 holds channel 1's
    // samples.
    EXPECT_EQ (drained[100], input.getSample (1, 100));
    EXPECT_FALSE (ring.isSilent());

    // Clearing the scope buffers empties the rings of anything still unread.
    processor->clearScopeBuffers();
    EXPECT_EQ (processor->getScopeRing (0).getAvailable(), 0);
}

TEST (ScopeRingBufferTest, WrapsAndKeepsOnlyTheLastBlockWhenOverrun)
{
    auto ring = std::make_unique<ScopeRingBuffer>();
    std::vector<float> block (ScopeRingBuffer::capacity, 0.0f);

    // Bring the write index to 398000 and drain it.
    ring->write (block.data(), 398000);
    std::vector<float> sink (ScopeRingBuffer::capacity);
    EXPECT_EQ (ring->read (sink.data(), 398000), 398000);
    EXPECT_EQ (ring->getWriteIndex(), 398000);

    std::vector<float> ramp (512);
    for (int i = 0; i < 512; ++i)
        ramp[(size_t) i] = (float) i;
    ring->write (ramp.data(), 512);
    // 398000 + 512 wraps to 112, so the ring holds 398400 samples. Ramp value 399 lands on the
    // last slot and value 400 on slot 0.
    EXPECT_EQ (ring->getWriteIndex(), 112);
    EXPECT_EQ (ring->sampleAt (398399), 399.0f);
    EXPECT_EQ (ring->sampleAt (0), 400.0f);
    EXPECT_EQ (ring->sampleAt (111), 511.0f);
    EXPECT_EQ (ring->getAvailable(), 512);

    // 398000 pending plus a block of 512 overruns: only that block is left to read.
    ring->write (block.data(), 397488);
    ring->write (ramp.data(), 512);
    EXPECT_EQ (ring->getAvailable(), 512);
    // Asking for 1000 returns the 512 available.
    EXPECT_EQ (ring->read (sink.data(), 1000), 512);
    EXPECT_EQ (sink[511], 511.0f);
    EXPECT_EQ (ring->getAvailable(), 0);
    EXPECT_TRUE (ring->isSilent() == false);

    std::vector<float> quiet (64, 0.0004f);
    // Samples of 0.0004 count as silent, while the ramp's values did not.
    ring->write (quiet.data(), 64);
    EXPECT_TRUE (ring->isSilent());
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

TEST_F (ProcessorTest, ABandWriteWithAStaleGenerationIsRefusedWhole)
{
    std::vector<double> before ((size_t) BandPoints::arraySize), read ((size_t) BandPoints::arraySize);
    std::uint64_t generation = 0;
    // The band's current generation comes back through the pointer, alongside the points.
    ASSERT_TRUE (processor->copyBandArray (0, 0, before.data(), &generation));

    // The editor's own writes follow one another, each with the generation the last one gave.
    auto edited = before;
    edited[1] = 0.375;
    // A write that carries the current generation succeeds and returns a new generation, which the
    // next write must use.
    const auto afterEdit = processor->setBandArrayIfUnchanged (0, 0, edited.data(), generation);
    ASSERT_TRUE (afterEdit.has_value());
    EXPECT_NE (*afterEdit, generation);
    edited[1] = 0.5;
    const auto afterSecondEdit = processor->setBandArrayIfUnchanged (0, 0, edited.data(), *afterEdit);
    ASSERT_TRUE (afterSecondEdit.has_value());

    // Whatever replaces the band behind the editor's back moves its generation on, even with
    // the very points the editor last wrote: a state the host loads, a shape loaded.
    const auto shape = processor->getShapeXml (0, 0);
    auto state = processor->captureState();
    const auto stateText = writeStateXml (state);
    const std::function<void()> replacements[] = {
        [&] { processor->setStateInformation (stateText.data(), (int) stateText.size()); },
        [&] { ASSERT_TRUE (processor->loadShapeXml (shape, 0, 0)); },
        [&] { processor->setBandArray (0, 0, before.data()); },
    };

    auto current = *afterSecondEdit;
    for (const auto& replace : replacements)
    {
        std::vector<double> held ((size_t) BandPoints::arraySize);
        // Keeps the points as they were before this replacement, to write back later with the new
        // generation.
        processor->copyBandArray (0, 0, held.data());
        replace();

        std::uint64_t now = 0;
        processor->copyBandArray (0, 0, read.data(), &now);
        EXPECT_NE (now, current);

        // The stale write changes nothing at all; one with the new generation goes in.
        auto stale = edited;
        stale[1] = 0.875;
        // A write with the old generation is refused, and the band is left exactly as the
        // replacement left it.
        EXPECT_FALSE (processor->setBandArrayIfUnchanged (0, 0, stale.data(), current).has_value());
        std::vector<double> after ((size_t) BandPoints::arraySize);
        processor->copyBandArray (0, 0, after.data());
        EXPECT_EQ (after, read);

        // The same kind of write with the generation read after the replacement succeeds, and its
        // result becomes current for the next round.
        const auto fresh = processor->setBandArrayIfUnchanged (0, 0, held.data(), now);
        ASSERT_TRUE (fresh.has_value());
        current = *fresh;
    }

    // A band the slot does not have takes nothing.
    EXPECT_FALSE (processor->setBandArrayIfUnchanged (1, 0, edited.data(), 0).has_value());
    EXPECT_FALSE (processor->setBandArrayIfUnchanged (0, numEffectSlots, edited.data(), 0).has_value());
}

TEST_F (ProcessorTest, ABlockLeavesTheHostThreadsFloatingPointModeAsItWas)
{
    // The host runs other code on its audio thread: denormals flushed inside our block must
    // not stay flushed after it.
    const auto smallestNormal = std::numeric_limits<double>::min();
    // volatile forces the multiplication to happen at run time under the thread's current
    // floating-point mode, instead of being folded at compile time.
    volatile double half = 0.5;
    // Half of the smallest normal double is a subnormal. Under flush-to-zero it becomes 0, so this
    // checks that flushing is off before the block runs.
    ASSERT_NE (smallestNormal * half, 0.0) << "the test thread already flushes denormals";

    auto buffer = noise (2, 512);
    processor->processBlock (buffer, midi);

    // The same product is still non-zero after the block, so the block left the thread's flushing
    // mode as it found it.
    EXPECT_NE (smallestNormal * half, 0.0);
}
