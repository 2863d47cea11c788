// Figures for the state chunk: saving and restoring the default state, and building a
// processor (which applies the default state and renders every envelope's first table).
//
//   cmake -DTIDEWARP_BENCH=ON ... && cmake --build <dir> --target bench_state && <dir>/bench/bench_state

#include "engine/DefaultState.h"
#include "engine/TidewarpAudioProcessor.h"

#include <benchmark/benchmark.h>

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
}

BENCHMARK (getStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (setStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (setStateInformationEmbeddedDefault)->Unit (benchmark::kMillisecond);
BENCHMARK (constructProcessor)->Unit (benchmark::kMillisecond);
BENCHMARK (destroyProcessor)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // JUCE must be shut down before the statics it relies on go.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
