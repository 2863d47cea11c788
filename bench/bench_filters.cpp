// Cost of the Filter slot's resonant filter, every type, per-sample and fixed cutoff,
// beside JUCE's ladder filter behind JUCE's 2x oversampler on the same input.
//
// Run: bench_filters [--benchmark_min_time=0.2]
// After Google Benchmark's own table it prints a summary: CPU nanoseconds per host sample
// of one channel, the ratio to the JUCE pair at the same rate, and the share of one core that
// a stereo Filter slot would take at that rate.

#include "engine/ResonantFilter.h"
#include "engine/TransportGlobals.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
    constexpr int blockSize = 512;
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    std::vector<float> makeNoise (int n)
    {
        juce::Random random (42);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        return v;
    }

    /** An envelope-like cutoff: a slow sweep, different in every block. */
    void fillCutoffs (std::vector<float>& cutoffs, int block)
    {
        for (int i = 0; i < blockSize; ++i)
            cutoffs[(size_t) i] = 0.3f + 0.2f * std::sin (0.001f * (float) (block * blockSize + i));
    }

    std::string key (const std::string& what, double rate) { return what + "@" + std::to_string ((int) rate); }

    void benchResonant (benchmark::State& state, int type, bool perSample, double rate)
    {
        TransportGlobals::setSampleRate (rate);
        ResonantFilter filter;
        filter.setType (type);
        const auto source = makeNoise (blockSize);
        std::vector<float> samples (source), cutoffs ((size_t) blockSize);
        int block = 0;

        for (auto _ : state)
        {
            samples = source;
            if (perSample)
            {
                fillCutoffs (cutoffs, block++);
                filter.processBlock (samples.data(), blockSize, cutoffs.data(), 0.7f, 0.3f);
            }
            else
            {
                filter.processBlockFixedCutoff (samples.data(), blockSize, 0.7f, 0.3f, 0.3f + 0.0001f * (float) (block++ & 15));
            }
            benchmark::DoNotOptimize (samples.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
    }

    void benchJuceLadder (benchmark::State& state, double rate)
    {
        juce::dsp::Oversampling<float> oversampling (1, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true);
        oversampling.initProcessing ((size_t) blockSize);

        juce::dsp::LadderFilter<float> ladder;
        ladder.prepare ({ 2.0 * rate, (juce::uint32) (2 * blockSize), 1 });
        ladder.setMode (juce::dsp::LadderFilterMode::LPF24);
        ladder.setResonance (0.7f);
        ladder.setDrive (1.3f);

        const auto source = makeNoise (blockSize);
        std::vector<float> samples (source);
        int block = 0;

        for (auto _ : state)
        {
            samples = source;
            float* channels[] = { samples.data() };
            juce::dsp::AudioBlock<float> audio (channels, 1, (size_t) blockSize);
            ladder.setCutoffFrequencyHz (1000.0f + 500.0f * std::sin (0.5f * (float) block++));
            auto up = oversampling.processSamplesUp (audio);
            ladder.process (juce::dsp::ProcessContextReplacing<float> (up));
            oversampling.processSamplesDown (audio);
            benchmark::DoNotOptimize (samples.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
    }

    /** Keeps the per-sample time of every run for the summary. */
    class SummaryReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                    nsPerSample[run.benchmark_name()] = run.GetAdjustedCPUTime() / blockSize;   // time unit: ns
        }

        std::map<std::string, double> nsPerSample;
    };
}

int main (int argc, char** argv)
{
    for (double rate : rates)
    {
        benchmark::RegisterBenchmark (key ("JuceLadder+Oversampling2x", rate).c_str(),
                                      [rate] (benchmark::State& s) { benchJuceLadder (s, rate); });
        for (int type = 0; type < numFilterTypes; ++type)
            for (bool perSample : { true, false })
                benchmark::RegisterBenchmark (key (filterTypeNames[(size_t) type] + (perSample ? " per-sample" : " fixed"), rate).c_str(),
                                              [=] (benchmark::State& s) { benchResonant (s, type, perSample, rate); });
    }

    benchmark::Initialize (&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\n%-30s %8s %12s %12s %16s\n", "filter", "rate", "ns/sample", "vs JUCE pair", "stereo % core");
    for (double rate : rates)
    {
        const auto juceIt = reporter.nsPerSample.find (key ("JuceLadder+Oversampling2x", rate));
        const double juceNs = juceIt != reporter.nsPerSample.end() ? juceIt->second : 0.0;
        std::printf ("%-30s %8d %12.2f %12s %15.3f%%\n", "JUCE ladder + 2x oversampling", (int) rate, juceNs, "1.00",
                     juceNs * 2.0 * rate * 1.0e-9 * 100.0);

        for (int type = 0; type < numFilterTypes; ++type)
            for (bool perSample : { true, false })
            {
                const auto name = filterTypeNames[(size_t) type] + (perSample ? " per-sample" : " fixed");
                const auto it = reporter.nsPerSample.find (key (name, rate));
                if (it == reporter.nsPerSample.end())
                    continue;
                char ratio[32];
                std::snprintf (ratio, sizeof (ratio), "%.2f", juceNs > 0.0 ? it->second / juceNs : 0.0);
                std::printf ("%-30s %8d %12.2f %12s %15.3f%%\n", name.c_str(), (int) rate, it->second, ratio,
                             it->second * 2.0 * rate * 1.0e-9 * 100.0);
            }
        std::printf ("\n");
    }

    benchmark::Shutdown();
    TransportGlobals::setSampleRate (44100.0);
    return 0;
}
