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

#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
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

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
