// Does the audio thread ever wait for the message thread?
//
// Each benchmark processes 512-sample blocks at 48 kHz with every slot switched on, on
// the benchmark's own thread (the "audio thread"), which also plays host automation (a
// parameter set before every block, as hosts do from their audio thread). A second
// thread is JUCE's message thread for the run and does what the editor and the host do
// there: a slow settings write under the settings lock, long envelope render requests
// (four beats at 20 BPM), a held general lock while notes retrigger envelopes, state
// restores, and long event deliveries (a listener busy for a while, as a repaint or a
// rescale is, while it holds the process-wide event lock). It reports the longest block
// seen ("max_block_us", automation included) next to the block's real-time budget, and
// how many blocks gave up the processor of their own accord ("waited_blocks":
// voluntary context switches of the audio thread during the block, which is what
// waiting on a lock looks like; being pre-empted by a busy machine is counted apart, as
// "preempted_blocks"). It reports, it never fails.
//
//   bench_realtime [--benchmark_filter=...]   (TIDEWARP_BENCH=ON build)

#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include "tests/support/PrivateHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <sys/resource.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int holdMilliseconds = 25;

    enum class Contention
    {
        none,
        slowSettingsWrite,
        longRenderRequest,
        heldGeneralLock,
        stateRestore,
        longEventDelivery
    };

    const char* nameOf (Contention contention)
    {
        switch (contention)
        {
            case Contention::none: return "none";
            case Contention::slowSettingsWrite: return "slow settings write";
            case Contention::longRenderRequest: return "long render request";
            case Contention::heldGeneralLock: return "held general lock";
            case Contention::stateRestore: return "state restore";
            case Contention::longEventDelivery: return "long event delivery";
        }
        return "";
    }

    struct Summary
    {
        double longestMicroseconds = 0.0;
        std::int64_t waitedBlocks = 0;
        std::int64_t blocks = 0;
    };
    std::map<std::string, Summary> summaries;

    struct ContextSwitches
    {
        long voluntary = 0, involuntary = 0;

        static ContextSwitches ofThisThread() noexcept
        {
            rusage usage {};
            getrusage (RUSAGE_THREAD, &usage);
            return { usage.ru_nvcsw, usage.ru_nivcsw };
        }
    };

    // A listener that takes its time, as a repaint of the whole editor or a rescale does.
    struct SlowListener : EventListener
    {
        using EventListener::EventListener;
        ~SlowListener() override { unsubscribeAll(); }
        void onEvent (int, int) override { std::this_thread::sleep_for (std::chrono::milliseconds (holdMilliseconds)); }
    };

    // The message thread's side of one benchmark, looping until told to stop.
    void contend (TidewarpAudioProcessor& processor, Contention contention, std::atomic<bool>& ready,
                  const std::atomic<bool>& stop)
    {
        // This thread plays the message thread for the run (the audio thread must not be it).
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        SlowListener slowListener (processor.getEventAggregator());
        slowListener.subscribe (EventIds::coloursChanged);
        bool toggle = false;
        int round = 0;
        ready.store (true);

        while (! stop.load())
        {
            toggle = ! toggle;
            switch (contention)
            {
                case Contention::none:
                    std::this_thread::sleep_for (std::chrono::milliseconds (holdMilliseconds));
                    break;

                case Contention::slowSettingsWrite:
                {
                    // A write that stalls on the disk while it holds the settings lock.
                    const juce::ScopedLock settingsGuard (PropertyProxy::getSettingsLock());
                    processor.getSettings().setValue (SettingKeys::gridLocked, toggle);
                    std::this_thread::sleep_for (std::chrono::milliseconds (holdMilliseconds));
                    break;
                }

                case Contention::longRenderRequest:
                    // Four beats at 20 BPM: the longest tables the engine draws, for all six
                    // slots at once, alternating so that every request renders again.
                    TransportGlobals::setTempo (toggle ? 20.0 : 21.0);
                    processor.setTempo (toggle ? 6 : 5, 0);
                    processor.updateEnvelopeTables (allEffectSlots, -1);
                    break;

                case Contention::heldGeneralLock:
                {
                    // The editor window being scaled or torn down while notes retrigger.
                    const juce::ScopedLock generalGuard (processor.generalLock);
                    std::this_thread::sleep_for (std::chrono::milliseconds (holdMilliseconds));
                    break;
                }

                case Contention::stateRestore:
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                    if (++round % 4 == 0)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                    break;

                case Contention::longEventDelivery:
                    // The colour set changed: every themed widget repaints, under the event lock.
                    processor.getEventAggregator()->post (EventIds::coloursChanged, 1, false);
                    break;
            }
        }
    }

    void benchBlocks (benchmark::State& benchState, Contention contention)
    {
        TransportGlobals::setTempo (120.0);
        TidewarpAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        processor.setParameter (ParamIndex::mix, 1.0f);
        processor.setTempoGlobal (true);
        for (int slot = 0; slot < numEffectSlots; ++slot)
        {
            processor.setEffectEnabled (slot, true);
            processor.setCycleMode (slot, contention == Contention::heldGeneralLock ? CycleMode::noteLoop : CycleMode::hostSynced);
        }
        processor.updateEnvelopeTables (allEffectSlots, -1);
        processor.setRetriggerCallback ([] (int, EffectType) {});

        juce::AudioBuffer<float> input (2, blockSize), block (2, blockSize);
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, noise (random));

        juce::MidiBuffer notes, none;
        notes.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 3);
        notes.addEvent (juce::MidiMessage::noteOff (1, 64), 300);

        std::atomic<bool> stop { false }, ready { false };
        std::thread messageThread ([&] { contend (processor, contention, ready, stop); });
        while (! ready.load())
            std::this_thread::yield();

        double longest = 0.0, total = 0.0;
        std::int64_t blocks = 0, overBudget = 0, waitedBlocks = 0, preemptedBlocks = 0;
        const double budgetMicroseconds = 1.0e6 * blockSize / sampleRate;

        for (auto _ : benchState)
        {
            block.makeCopyOf (input, true);
            auto& midi = (blocks % 8) == 0 ? notes : none;
            const auto automation = 0.5f + 0.4f * std::sin (0.01f * (float) blocks);
            const auto switchesBefore = ContextSwitches::ofThisThread();
            const auto start = std::chrono::steady_clock::now();
            processor.setParameter (ParamIndex::resonance, automation);
            processor.processBlock (block, midi);
            const auto end = std::chrono::steady_clock::now();
            const auto switchesAfter = ContextSwitches::ofThisThread();
            benchmark::DoNotOptimize (block.getReadPointer (0));

            waitedBlocks += switchesAfter.voluntary != switchesBefore.voluntary ? 1 : 0;
            preemptedBlocks += switchesAfter.involuntary != switchesBefore.involuntary ? 1 : 0;

            const double micros = std::chrono::duration<double, std::micro> (end - start).count();
            longest = std::max (longest, micros);
            total += micros;
            overBudget += micros > budgetMicroseconds ? 1 : 0;
            ++blocks;
        }

        stop.store (true);
        messageThread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        processor.setRetriggerCallback ({});
        TransportGlobals::setTempo (120.0);

        benchState.counters["max_block_us"] = longest;
        benchState.counters["mean_block_us"] = blocks > 0 ? total / (double) blocks : 0.0;
        benchState.counters["budget_us"] = budgetMicroseconds;
        benchState.counters["over_budget"] = (double) overBudget;
        benchState.counters["waited_blocks"] = (double) waitedBlocks;
        benchState.counters["preempted_blocks"] = (double) preemptedBlocks;

        auto& summary = summaries[nameOf (contention)];
        summary.longestMicroseconds = std::max (summary.longestMicroseconds, longest);
        summary.waitedBlocks += waitedBlocks;
        summary.blocks += blocks;
    }
}

int main (int argc, char** argv)
{
    // A private settings folder, so the settings writes never touch the user's file.
    const privatehome::PrivateHome home ("tidewarp-bench");

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    for (auto contention : { Contention::none, Contention::slowSettingsWrite, Contention::longRenderRequest,
                             Contention::heldGeneralLock, Contention::stateRestore, Contention::longEventDelivery })
        benchmark::RegisterBenchmark ((std::string ("AudioBlockUnder/") + nameOf (contention)).c_str(),
                                      [contention] (benchmark::State& s) { benchBlocks (s, contention); })
            ->MinTime (1.0)
            ->Unit (benchmark::kMicrosecond);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\n%-24s %16s %14s %12s   (budget of a %d-sample block at %.0f Hz: %.0f us)\n", "message thread doing",
                 "longest block us", "waited blocks", "blocks", blockSize, sampleRate, 1.0e6 * blockSize / sampleRate);
    for (const auto& [name, summary] : summaries)
        std::printf ("%-24s %16.1f %14lld %12lld\n", name.c_str(), summary.longestMicroseconds,
                     (long long) summary.waitedBlocks, (long long) summary.blocks);

    return 0;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
