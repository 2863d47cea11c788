// Figures for the state chunk: saving and restoring the default state, and building and
// destroying a processor (which applies the default state and gives every envelope its
// first table): alone, beside the other instances of a project, and as the first
// instance of a process, which draws the default tables the later ones share.
//
//   cmake -DTIDEWARP_BENCH=ON ... && cmake --build <dir> --target bench_state && <dir>/bench/bench_state

#include "engine/DefaultState.h"
#include "engine/SplineEnvelope.h"
#include "engine/TidewarpAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    void getStateInformation (benchmark::State& state)
    {
        TidewarpAudioProcessor processor;
        juce::MemoryBlock block;
        for (auto _ : state)
        {
            processor.getStateInformation (block);
            benchmark::DoNotOptimize (block.getData());
        }
        state.counters["bytes"] = (double) block.getSize();
    }

    void setStateInformation (benchmark::State& state)
    {
        TidewarpAudioProcessor processor;
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        for (auto _ : state)
            processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    void setStateInformationEmbeddedDefault (benchmark::State& state)
    {
        TidewarpAudioProcessor processor;
        for (auto _ : state)
            processor.setStateInformation (defaultStateXml.data(), (int) defaultStateXml.size());
    }

    // A project state with all six slots on, every slot four beats long and each of the ten
    // bands in use drawn as its own cubic curve; `variant` moves every curve, so that two
    // variants differ in every band and each load renders all ten tables.
    std::string allBandsState (int variant)
    {
        TidewarpAudioProcessor processor;
        auto state = processor.captureState();

        for (int slot = 0; slot < numEffectSlots; ++slot)
        {
            auto& stored = state.slots[(size_t) slot];
            stored.enabled = true;
            stored.tempoIndex = numTempoMultipliers - 1;   // "4/1"

            for (int band = 0; band < bandCountOfType (slot); ++band)
            {
                using namespace BandPoints;
                PluginState::BandValues points ((size_t) arraySize, 0.0);
                const double shift = 0.01 * (variant + 1) + 0.05 * band + 0.03 * slot;
                points[(size_t) indexOf (0, pointY)] = 0.1 + shift;
                points[(size_t) indexOf (1, pointX)] = 1.0;
                points[(size_t) indexOf (1, pointY)] = 0.9 - shift;
                points[(size_t) indexOf (1, handle1X)] = 0.3;
                points[(size_t) indexOf (1, handle1Y)] = shift;
                points[(size_t) indexOf (1, handle2X)] = 0.7;
                points[(size_t) indexOf (1, handle2Y)] = 1.0 - shift;
                points[(size_t) indexOf (1, segmentType)] = 0.03;
                points[(size_t) indexOf (2, segmentType)] = 0.1;
                stored.bands[(size_t) band] = std::move (points);
            }
        }
        return writeStateXml (state);
    }

    // Renders an instance started are given time to end outside the timed part, the same
    // for every build of this benchmark.
    void letRendersEnd()
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
    }

    // A host loading a project into an instance prepared at 96 kHz: ten tables of 192000
    // samples to draw. Timed until setStateInformation returns.
    void setStateInformationAllBandsAt96k (benchmark::State& state)
    {
        TidewarpAudioProcessor processor;
        processor.prepareToPlay (96000.0, 512);
        const std::string texts[2] = { allBandsState (0), allBandsState (1) };
        int next = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            letRendersEnd();
            state.ResumeTiming();
            const auto& text = texts[next];
            processor.setStateInformation (text.data(), (int) text.size());
            next ^= 1;
        }
        letRendersEnd();   // after the timed loop
    }

    // The host moving an instance with all ten bands in use from 48 to 96 kHz. Timed
    // until prepareToPlay returns.
    void prepareToPlayAllBandsAt96k (benchmark::State& state)
    {
        TidewarpAudioProcessor processor;
        const auto text = allBandsState (0);
        processor.setStateInformation (text.data(), (int) text.size());
        for (auto _ : state)
        {
            state.PauseTiming();
            processor.prepareToPlay (48000.0, 512);
            letRendersEnd();
            state.ResumeTiming();
            processor.prepareToPlay (96000.0, 512);
        }
        letRendersEnd();   // after the timed loop
    }

    void constructProcessor (benchmark::State& state)
    {
        for (auto _ : state)
        {
            auto processor = std::make_unique<TidewarpAudioProcessor>();
            benchmark::DoNotOptimize (processor.get());
            state.PauseTiming();
            processor.reset();
            state.ResumeTiming();
        }
    }

    // A host loading a project creates one instance per track and keeps them all, so each
    // new instance lands in memory no earlier instance gave back (run it in a process of
    // its own, with --benchmark_filter, for memory fresh from the system). The first
    // instance, timed below, is built before the timed ones.
    void constructProcessorBesideOthers (benchmark::State& state)
    {
        std::vector<std::unique_ptr<TidewarpAudioProcessor>> open;
        open.push_back (std::make_unique<TidewarpAudioProcessor>());
        for (auto _ : state)
        {
            open.push_back (std::make_unique<TidewarpAudioProcessor>());
            if (open.size() == 33)
            {
                state.PauseTiming();
                open.clear();
                state.ResumeTiming();
            }
        }
        open.clear();   // after the timed loop
    }

    // The first instance of a process also draws the default tables every later one shares.
    void constructFirstProcessorOfTheProcess (benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            SplineEnvelope::forgetSharedFirstTables();
            state.ResumeTiming();
            auto processor = std::make_unique<TidewarpAudioProcessor>();
            benchmark::DoNotOptimize (processor.get());
            state.PauseTiming();
            processor.reset();
            state.ResumeTiming();
        }
    }

    void destroyProcessor (benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            auto processor = std::make_unique<TidewarpAudioProcessor>();
            state.ResumeTiming();
            processor.reset();
        }
    }

    // Closing a project: instances go in the order they came, their memory all in use.
    void destroyProcessorBesideOthers (benchmark::State& state)
    {
        std::vector<std::unique_ptr<TidewarpAudioProcessor>> open;
        for (auto _ : state)
        {
            if (open.empty())
            {
                state.PauseTiming();
                for (int i = 0; i < 32; ++i)
                    open.push_back (std::make_unique<TidewarpAudioProcessor>());
                state.ResumeTiming();
            }
            open.pop_back();
        }
        open.clear();   // after the timed loop
    }
}

BENCHMARK (getStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (setStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (setStateInformationEmbeddedDefault)->Unit (benchmark::kMillisecond);
BENCHMARK (setStateInformationAllBandsAt96k)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (prepareToPlayAllBandsAt96k)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (constructProcessor)->Unit (benchmark::kMillisecond);
BENCHMARK (constructProcessorBesideOthers)->Unit (benchmark::kMillisecond)->Iterations (32);
BENCHMARK (constructFirstProcessorOfTheProcess)->Unit (benchmark::kMillisecond);
BENCHMARK (destroyProcessor)->Unit (benchmark::kMillisecond);
BENCHMARK (destroyProcessorBesideOthers)->Unit (benchmark::kMillisecond)->Iterations (32);

int main (int argc, char** argv)
{
    // JUCE must be shut down before the statics it relies on go.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
