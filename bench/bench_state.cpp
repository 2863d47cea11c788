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

#include <memory>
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
