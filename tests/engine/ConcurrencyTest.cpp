// The processor is driven from several threads at once, as a host and the editor do:
// the audio thread processes blocks, a host thread sets parameters, the message thread
// saves and restores state, edits shapes and asks for envelope renders, and the
// renderers draw on their own threads. These tests run all of that together and check
// that nothing crashes, hangs or produces non-finite sound, and that the state survives.
// They are the tests the ThreadSanitizer build runs; TIDEWARP_STRESS_SCALE multiplies
// their iteration counts for longer runs on demand.
//
// However the machine schedules the threads, the race really overlaps: the message
// thread starts only once the audio thread (and the host thread) are running, and waits
// every few steps until the audio thread has processed another block. Nothing asserted
// depends on how far any thread got; a thread that stops making progress (a deadlock)
// shows as the test's time-out.
//
// The "filter type" tests write it from a host thread and the editor's side at once and
// hold the sound against a processor that plays the same blocks unwritten; before each
// block they wait until both writers have made another whole write, so that every block
// follows a write, however the threads run.

#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    int stressScale()
    {
        const char* text = std::getenv ("TIDEWARP_STRESS_SCALE");
        const int scale = text != nullptr ? std::atoi (text) : 1;
        return juce::jlimit (1, 1000, scale);
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* samples = buffer.getReadPointer (c);
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    return false;
        }
        return true;
    }

    // A play head whose tempo and position the audio thread moves itself, including the
    // tempo 0 and the missing position that some hosts report.
    struct WanderingPlayHead : juce::AudioPlayHead
    {
        std::mt19937 random { 7 };
        juce::Optional<PositionInfo> getPosition() const override { return position; }

        void advance()
        {
            const int pick = (int) (random() % 8);
            if (pick == 0)
            {
                position = {};
                return;
            }
            PositionInfo info;
            static constexpr double tempos[] = { 120.0, 0.0, 60.0, 174.0, 20.0, 300.0, 90.0 };
            info.setBpm (tempos[random() % 7]);
            info.setPpqPosition ((double) (random() % 4000) * 0.01 - 4.0);
            info.setIsPlaying (pick != 1);
            position = info;
        }

        juce::Optional<PositionInfo> position;
    };

    // The audio side of a run: blocks of varying length with notes, until told to stop.
    struct AudioThreadLoop
    {
        explicit AudioThreadLoop (TidewarpAudioProcessor& p, unsigned seed) : processor (p), random (seed)
        {
            for (int i = 0; i < 4; ++i)
            {
                auto& events = midiBuffers[(size_t) i];
                events.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), i * 17);
                events.addEvent (juce::MidiMessage::noteOff (1, 60 + i), 40 + i);
            }
        }

        void run()
        {
            processor.setPlayHead (&playHead);
            juce::AudioBuffer<float> buffer (2, maxBlockSize);
            std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
            static constexpr int lengths[] = { 1, 64, 128, 441, 512, 1024, 8192 };

            while (! stop.load())
            {
                const int n = lengths[random() % 7];
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (c, i, sample (random));

                playHead.advance();
                auto& midi = midiBuffers[(size_t) (random() % midiBuffers.size())];
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
                processor.processBlock (block, midi);

                if (! allFinite (block, n))
                    nonFiniteBlocks.fetch_add (1);
                blocks.fetch_add (1);
            }
            processor.setPlayHead (nullptr);
        }

        /** Waits until the audio thread has finished `count` more blocks from now. */
        void waitForBlocks (int count = 1) const
        {
            const int target = blocks.load() + count;
            while (blocks.load() < target)
                std::this_thread::yield();
        }

        // Lets the audio thread process a few more blocks, so that it has seen the last
        // changes, then stops it.
        void finish (std::thread& thread, int moreBlocks = 20)
        {
            waitForBlocks (moreBlocks);
            stop.store (true);
            thread.join();
        }

        TidewarpAudioProcessor& processor;
        std::mt19937 random;
        WanderingPlayHead playHead;
        std::array<juce::MidiBuffer, 5> midiBuffers;
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::atomic<int> nonFiniteBlocks { 0 };
    };

    // A host thread that moves the engine's parameters within their ranges.
    struct ParameterSweep
    {
        void run (TidewarpAudioProcessor& processor, unsigned seed)
        {
            std::mt19937 random (seed);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            static constexpr int indices[] = { 1, 4, 6, 9, 10, 11, 12, 13, 2, 0, 5, 50 };
            while (! stop.load())
            {
                const int index = indices[random() % 12];
                float value = unit (random);
                if (index == ParamIndex::mix)
                    value = 0.2f + 0.8f * value;   // mix 0 would skip the engine
                processor.setParameter (index, value);
                changes.fetch_add (1);
            }
        }

        void waitUntilRunning() const
        {
            while (changes.load() == 0)
                std::this_thread::yield();
        }

        std::atomic<bool> stop { false };
        std::atomic<int> changes { 0 };
    };

    // The message thread's side: `steps` actions, each few of them once the audio thread
    // has moved on by another block, so that the two keep overlapping to the end.
    template <typename Step>
    void raceWith (const std::vector<AudioThreadLoop*>& audio, int steps, Step&& step)
    {
        for (auto* loop : audio)
            loop->waitForBlocks (2);

        for (int i = 0; i < steps; ++i)
        {
            step (i);
            if (i % 8 == 7)
                for (auto* loop : audio)
                    loop->waitForBlocks();
        }
    }

    juce::MemoryBlock stateOf (TidewarpAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // One message-thread action on the processor: the editor's and the host's calls.
    void messageThreadStep (TidewarpAudioProcessor& processor, std::mt19937& random, const juce::MemoryBlock& savedState)
    {
        const int effect = (int) (random() % numEffectSlots);
        const int band = (int) (random() % 3);
        switch (random() % 9)
        {
            case 0: processor.setStateInformation (savedState.getData(), (int) savedState.getSize()); break;
            case 1: { auto state = stateOf (processor); processor.setStateInformation (state.getData(), (int) state.getSize()); break; }
            case 2: processor.setTempo ((int) (random() % numTempoMultipliers), effect); break;
            case 3: processor.setCycleMode (effect, (int) (random() % 4)); processor.updateEnvelopeTables (effect, -1); break;
            case 4: processor.setFilterType ((int) (random() % numFilterTypes)); break;
            case 5: processor.setEffectEnabled (effect, (random() % 3) != 0); break;
            case 6:
            {
                const auto shape = processor.getShapeXml ((int) (random() % numEffectSlots), 0);
                processor.loadShapeXml (shape, effect, band);
                processor.updateEnvelopeTables (effect, band);
                break;
            }
            case 7: processor.refreshStaleEnvelopeLengths(); break;
            default: processor.updateEnvelopeTables (allEffectSlots, -1); break;
        }
    }
    //==============================================================================
    // The "filter type" written from two threads at once, as a host's automation thread
    // (its automation played back, or a generic slider) and the editor's pick do.

    /** Values of "filter type" that all name `type`: both ends of its range and the
        choice's own value. */
    std::vector<float> valuesNaming (int type)
    {
        const float low = type == 0 ? 0.0f : ((float) type - 0.49f) / 100.0f;
        const float high = type == numFilterTypes - 1 ? 1.0f : ((float) type + 0.49f) / 100.0f;
        return { low, high, (float) choiceValueOfIndex (type), high, low };
    }

    /** The host's thread writing `hostValues` in turn with setParameter and the editor's
        picking `editorValue` again and again with setParameterFromEditor, until finished. */
    struct FilterTypeWriters
    {
        FilterTypeWriters (TidewarpAudioProcessor& p, std::vector<float> hostValues, double editorValue)
            : processor (p),
              host ([this, hostValues] {
                  for (std::size_t i = 0; ! stop.load(); ++i)
                  {
                      processor.setParameter (ParamIndex::filterTypeChoice, hostValues[i % hostValues.size()]);
                      writes[0].fetch_add (1);
                  }
              }),
              editor ([this, editorValue] {
                  while (! stop.load())
                  {
                      processor.setParameterFromEditor (ParamIndex::filterTypeChoice, editorValue);
                      writes[1].fetch_add (1);
                  }
              })
        {
        }

        ~FilterTypeWriters() { finish(); }

        /** Returns once each thread has made a whole write since the call began: the second
            write counted from the call on started after the first had ended. */
        void waitForWrites() const
        {
            for (const auto& count : writes)
            {
                const int from = count.load();
                while (count.load() < from + 2)
                    std::this_thread::yield();
            }
        }

        void finish()
        {
            stop.store (true);
            if (host.joinable())
                host.join();
            if (editor.joinable())
                editor.join();
        }

        TidewarpAudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::array<std::atomic<int>, 2> writes {};
        std::thread host, editor;
    };

    /** The "Filter" slot alone, resonance 0.7, playing the type `typeValue` names. */
    void playFilterSlotAlone (TidewarpAudioProcessor& processor, int blockSize, float typeValue)
    {
        processor.prepareToPlay (44100.0, blockSize);
        for (int slot = 0; slot < numEffectSlots; ++slot)
            processor.setEffectEnabled (slot, slot == (int) EffectType::filter);
        processor.setParameter (ParamIndex::resonance, 0.7f);
        processor.setParameter (ParamIndex::filterTypeChoice, typeValue);
    }

    /** Block `block` of a 110 Hz sine at -6 dBFS on both channels. */
    void fillSine (juce::AudioBuffer<float>& buffer, int block, int blockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * M_PI * 110.0 * (double) (block * blockSize + i) / 44100.0));
    }

    /** Renders blocks `firstBlock` on of the sine through both processors, `blocks` of
        them, the writers (if any) making a write on each of their threads before every
        block of `written`: the first block and channel where the two differ, or {-1, -1}. */
    std::pair<int, int> firstDifference (TidewarpAudioProcessor& written, TidewarpAudioProcessor& held, int blocks,
                                         int blockSize, const FilterTypeWriters* writers, int firstBlock = 0)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        std::pair<int, int> found { -1, -1 };
        for (int block = firstBlock; block < firstBlock + blocks; ++block)
        {
            fillSine (a, block, blockSize);
            fillSine (b, block, blockSize);
            if (writers != nullptr)
                writers->waitForWrites();
            written.processBlock (a, midi);
            held.processBlock (b, midi);
            for (int c = 0; c < 2 && found.first < 0; ++c)
                if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) blockSize) != 0)
                    found = { block, c };
        }
        return found;
    }
}

TEST (Concurrency, HostAudioAndMessageThreadsTogetherStayFiniteAndKeepTheState)
{
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    for (int slot = 0; slot < numEffectSlots; ++slot)
        processor.setEffectEnabled (slot, true);
    processor.setParameter (ParamIndex::mix, 1.0f);
    const auto savedState = stateOf (processor);

    AudioThreadLoop audio (processor, 11);
    ParameterSweep host;
    std::thread audioThread ([&] { audio.run(); });
    std::thread hostThread ([&] { host.run (processor, 12); });
    host.waitUntilRunning();

    std::mt19937 random (13);
    raceWith ({ &audio }, 300 * stressScale(), [&] (int) { messageThreadStep (processor, random, savedState); });

    host.stop.store (true);
    hostThread.join();
    audio.finish (audioThread);

    EXPECT_EQ (audio.nonFiniteBlocks.load(), 0);

    // What the processor saves after the race, a fresh instance reads back unchanged.
    const auto after = stateOf (processor);
    TidewarpAudioProcessor fresh;
    fresh.setStateInformation (after.getData(), (int) after.getSize());
    EXPECT_EQ (stateOf (fresh), after);
}

TEST (Concurrency, RetriggerCallbackComesAndGoesWhileNotesPlay)
{
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    processor.setParameter (ParamIndex::mix, 1.0f);
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        processor.setEffectEnabled (slot, true);
        processor.setCycleMode (slot, CycleMode::noteLoop);
    }
    processor.updateEnvelopeTables (allEffectSlots, -1);

    std::atomic<int> badRetriggers { 0 };
    AudioThreadLoop audio (processor, 21);
    std::thread audioThread ([&] { audio.run(); });

    // The main page installs its callback when it is built and clears it when it goes,
    // while the audio thread may be calling it.
    raceWith ({ &audio }, 200 * stressScale(), [&] (int) {
        processor.setRetriggerCallback ([&badRetriggers] (int band, EffectType effect) {
            if (! (band >= 0 && band < 3 && (int) effect >= 0 && (int) effect < numEffectSlots))
                badRetriggers.fetch_add (1, std::memory_order_relaxed);
        });
        std::this_thread::yield();
        processor.setRetriggerCallback ({});
    });

    audio.finish (audioThread);

    EXPECT_EQ (audio.nonFiniteBlocks.load(), 0);
    EXPECT_EQ (badRetriggers.load(), 0);
}

TEST (Concurrency, TwoInstancesOnTwoAudioThreadsShareOnlyTheTransport)
{
    TidewarpAudioProcessor first, second;
    for (auto* processor : { &first, &second })
    {
        processor->prepareToPlay (44100.0, 512);
        processor->setParameter (ParamIndex::mix, 1.0f);
        for (int slot = 0; slot < numEffectSlots; ++slot)
            processor->setEffectEnabled (slot, true);
    }

    AudioThreadLoop audioA (first, 31), audioB (second, 32);
    ParameterSweep host;
    std::thread threadA ([&] { audioA.run(); });
    std::thread threadB ([&] { audioB.run(); });
    std::thread hostA ([&] { host.run (first, 33); });
    host.waitUntilRunning();

    std::mt19937 random (34);
    const auto savedState = stateOf (second);
    raceWith ({ &audioA, &audioB }, 150 * stressScale(), [&] (int step) {
        messageThreadStep ((step % 2) == 0 ? first : second, random, savedState);
    });

    host.stop.store (true);
    hostA.join();
    audioA.finish (threadA);
    audioB.finish (threadB);

    EXPECT_EQ (audioA.nonFiniteBlocks.load() + audioB.nonFiniteBlocks.load(), 0);
}

// However often and from however many threads "filter type" is written, a value that names
// the type that plays leaves the sound as the value held would: the host writing before
// every block (and during it) and the editor picking the type again, for every type and
// block size, play bit for bit the render of a processor nobody writes to.
TEST (Concurrency, FilterTypeWritesFromTwoThreadsThatNameThePlayingTypeChangeNothing)
{
    for (int type = 0; type < numFilterTypes; ++type)
        for (const int blockSize : { 64, 512, 4096 })
        {
            SCOPED_TRACE (filterTypeNames[(size_t) type] + ", blocks of " + std::to_string (blockSize));
            const auto values = valuesNaming (type);
            for (const float value : values)
                ASSERT_EQ (filterTypeOfValue (value), type) << value;

            TidewarpAudioProcessor written, held;
            playFilterSlotAlone (written, blockSize, values[0]);
            playFilterSlotAlone (held, blockSize, values[0]);

            FilterTypeWriters writers (written, values, choiceValueOfIndex (type));
            const auto difference = firstDifference (written, held, (22050 + blockSize - 1) / blockSize, blockSize, &writers);
            writers.finish();

            EXPECT_EQ (difference.first, -1) << "block " << difference.first << ", channel " << difference.second;
            EXPECT_EQ (written.getFilterType(), type);
        }
}

// Two threads writing two different types end on one of them, the last stored: from the
// next block on both channels play it exactly as a processor given that type once does
// (and go on doing so while both threads keep naming it), and the saved state names it.
TEST (Concurrency, FilterTypesRacingFromTwoThreadsEndOnOneTypeForBothChannelsAndTheState)
{
    struct Case { int playing, host, editor; };
    const Case cases[] = { { 0, 3, 7 }, { 7, 1, 4 }, { 5, 6, 2 } };
    constexpr int blockSize = 512, blocksBefore = 8, blocksAfter = 40;
    const int races = 2000 * stressScale();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.playing) + ": " + std::to_string (c.host) + " against " + std::to_string (c.editor));
        TidewarpAudioProcessor raced, reference;
        playFilterSlotAlone (raced, blockSize, (float) choiceValueOfIndex (c.playing));
        playFilterSlotAlone (reference, blockSize, (float) choiceValueOfIndex (c.playing));
        ASSERT_EQ (firstDifference (raced, reference, blocksBefore, blockSize, nullptr).first, -1);

        // The race: each thread writes its own type, both let go at once.
        std::atomic<int> ready { 0 };
        const auto letGo = [&ready] {
            ready.fetch_add (1);
            while (ready.load() < 2)
                std::this_thread::yield();
        };
        const auto hostValues = valuesNaming (c.host);
        std::thread host ([&] {
            letGo();
            for (int i = 0; i < races; ++i)
                raced.setParameter (ParamIndex::filterTypeChoice, hostValues[(size_t) i % hostValues.size()]);
        });
        std::thread editor ([&] {
            letGo();
            for (int i = 0; i < races; ++i)
                raced.setParameterFromEditor (ParamIndex::filterTypeChoice, choiceValueOfIndex (c.editor));
        });
        host.join();
        editor.join();

        const int type = raced.getFilterType();
        ASSERT_TRUE (type == c.host || type == c.editor) << type;
        const auto saved = raced.captureState();
        ASSERT_TRUE (saved.filterType.has_value() && saved.parameters.has_value());
        EXPECT_EQ (*saved.filterType, type);
        EXPECT_EQ (filterTypeOfValue ((*saved.parameters)[(size_t) ParamIndex::filterTypeChoice]), type);

        // The reference takes the winner once; the raced processor hears it named on both
        // threads before every block.
        reference.setParameter (ParamIndex::filterTypeChoice, (float) choiceValueOfIndex (type));
        FilterTypeWriters writers (raced, valuesNaming (type), choiceValueOfIndex (type));
        const auto difference = firstDifference (raced, reference, blocksAfter, blockSize, &writers, blocksBefore);
        writers.finish();
        EXPECT_EQ (difference.first, -1) << "block " << difference.first << ", channel " << difference.second;
        EXPECT_EQ (raced.getFilterType(), type);
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
