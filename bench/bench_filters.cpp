// Cost of the Filter slot's resonant filter, every type, per-sample and fixed cutoff,
// beside JUCE's ladder filter behind JUCE's 2x oversampler on the same input.
//
// Run: bench_filters [--benchmark_filter=...] [--rounds=41]
// After Google Benchmark's own table it prints a summary: CPU nanoseconds per host sample
// (one channel for "mono", one stereo frame for "stereo"), the ratio to the JUCE pair with
// the same channel count at the same rate, and the share of one core that a stereo Filter
// slot takes at that rate. "stereo" is what the Filter slot runs: both channels' filters
// together, each channel with a cutoff of its own.
//
// The summary measures each filter paired with the JUCE pair: short bursts of blocks of
// one, then of the other, in turn, the thread's CPU time of each burst taken apart. The
// ratio is the median of the per-round ratios and the times are medians too, so a machine
// whose speed drifts (other work starting and stopping) moves both sides of a ratio alike.

#include "engine/ResonantFilter.h"
#include "engine/TransportGlobals.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr int blockSize = 512;
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const char* const juceName = "JUCE ladder + 2x oversampling";

    std::vector<float> makeNoise (int n, int seed)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        return v;
    }

    /** An envelope-like cutoff: a slow sweep, different in every block and every channel.
        A cycle of blocks is made up front, so that the timed loops measure the filter and
        not the making of its cutoffs. */
    class CutoffSweep
    {
    public:
        explicit CutoffSweep (float offset)
        {
            for (int b = 0; b < blocks; ++b)
                for (int i = 0; i < blockSize; ++i)
                    values[(size_t) (b * blockSize + i)] = offset + 0.3f + 0.2f * std::sin (0.001f * (float) (b * blockSize + i));
        }

        const float* block (int index) const noexcept { return values.data() + (size_t) (index % blocks) * blockSize; }

    private:
        static constexpr int blocks = 64;
        std::vector<float> values = std::vector<float> ((size_t) (blocks * blockSize));
    };

    std::string key (const std::string& what, int channels, double rate)
    {
        return what + (channels == 2 ? " stereo" : " mono") + "@" + std::to_string ((int) rate);
    }

    std::string typeName (int type, bool perSample)
    {
        return filterTypeNames[(size_t) type] + (perSample ? " per-sample" : " fixed");
    }

    /** One block of filtering, with everything it needs built once: what both the
        benchmarks and the paired summary time. */
    using BlockJob = std::function<void()>;

    BlockJob makeResonantJob (int type, bool perSample, int channels, double rate)
    {
        TransportGlobals::setSampleRate (rate);
        struct State
        {
            ResonantFilter left, right;
            std::vector<float> sourceLeft = makeNoise (blockSize, 42), sourceRight = makeNoise (blockSize, 43);
            std::vector<float> l, r;
            const CutoffSweep sweepLeft { 0.0f }, sweepRight { 0.01f };
            int block = 0;
        };
        auto st = std::make_shared<State>();
        st->left.setType (type);
        st->right.setType (type);

        return [st, perSample, channels]
        {
            st->l = st->sourceLeft;
            st->r = st->sourceRight;
            const int block = st->block++;
            if (perSample)
            {
                if (channels == 2)
                    ResonantFilter::processStereo (st->left, st->right, st->l.data(), st->r.data(), blockSize,
                                                   st->sweepLeft.block (block), st->sweepRight.block (block), 0.7f, 0.3f);
                else
                    st->left.processBlock (st->l.data(), blockSize, st->sweepLeft.block (block), 0.7f, 0.3f);
            }
            else
            {
                const float c = 0.3f + 0.0001f * (float) (block & 15);
                if (channels == 2)
                    ResonantFilter::processStereoFixedCutoff (st->left, st->right, st->l.data(), st->r.data(), blockSize,
                                                              0.7f, 0.3f, c, c + 0.01f);
                else
                    st->left.processBlockFixedCutoff (st->l.data(), blockSize, 0.7f, 0.3f, c);
            }
            benchmark::DoNotOptimize (st->l.data());
            benchmark::DoNotOptimize (st->r.data());
        };
    }

    BlockJob makeJuceJob (int channels, double rate)
    {
        struct State
        {
            explicit State (int numChannels)
                : oversampling ((size_t) numChannels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true) {}
            juce::dsp::Oversampling<float> oversampling;
            juce::dsp::LadderFilter<float> ladder;
            std::vector<float> sourceLeft = makeNoise (blockSize, 42), sourceRight = makeNoise (blockSize, 43);
            std::vector<float> l, r;
            int block = 0;
        };
        auto st = std::make_shared<State> (channels);
        st->oversampling.initProcessing ((size_t) blockSize);
        st->ladder.prepare ({ 2.0 * rate, (juce::uint32) (2 * blockSize), (juce::uint32) channels });
        st->ladder.setMode (juce::dsp::LadderFilterMode::LPF24);
        st->ladder.setResonance (0.7f);
        st->ladder.setDrive (1.3f);

        return [st, channels]
        {
            st->l = st->sourceLeft;
            st->r = st->sourceRight;
            float* channelPointers[] = { st->l.data(), st->r.data() };
            juce::dsp::AudioBlock<float> audio (channelPointers, (size_t) channels, (size_t) blockSize);
            st->ladder.setCutoffFrequencyHz (1000.0f + 500.0f * std::sin (0.5f * (float) st->block++));
            auto up = st->oversampling.processSamplesUp (audio);
            st->ladder.process (juce::dsp::ProcessContextReplacing<float> (up));
            st->oversampling.processSamplesDown (audio);
            benchmark::DoNotOptimize (st->l.data());
            benchmark::DoNotOptimize (st->r.data());
        };
    }

    void benchBlocks (benchmark::State& state, const BlockJob& job)
    {
        for (auto _ : state)
        {
            job();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
    }

    double threadSeconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    struct Paired
    {
        double ns = 0.0, juceNs = 0.0, ratio = 0.0;   // per host sample; medians
    };

    /** Runs bursts of the JUCE job and of ours in turn and takes medians over the rounds. */
    Paired measurePaired (const BlockJob& ours, const BlockJob& juce, int rounds)
    {
        constexpr int blocksPerBurst = 16;
        for (int i = 0; i < blocksPerBurst; ++i)   // warm both up
        {
            juce();
            ours();
        }

        std::vector<double> ratios, oursNs, juceNs;
        for (int round = 0; round < rounds; ++round)
        {
            const double t0 = threadSeconds();
            for (int i = 0; i < blocksPerBurst; ++i)
                juce();
            const double t1 = threadSeconds();
            for (int i = 0; i < blocksPerBurst; ++i)
                ours();
            const double t2 = threadSeconds();

            const double perSample = 1.0e9 / (blocksPerBurst * blockSize);
            juceNs.push_back ((t1 - t0) * perSample);
            oursNs.push_back ((t2 - t1) * perSample);
            if (t1 > t0)
                ratios.push_back ((t2 - t1) / (t1 - t0));
        }
        return { median (oursNs), median (juceNs), median (ratios) };
    }

    int roundsFromArguments (int& argc, char** argv)
    {
        int rounds = 41;
        for (int i = 1; i < argc; ++i)
            if (std::strncmp (argv[i], "--rounds=", 9) == 0)
            {
                rounds = std::max (1, std::atoi (argv[i] + 9));
                for (int j = i; j + 1 < argc; ++j)
                    argv[j] = argv[j + 1];
                --argc;
                break;
            }
        return rounds;
    }
}

int main (int argc, char** argv)
{
    const int rounds = roundsFromArguments (argc, argv);

    for (double rate : rates)
    {
        for (int channels : { 1, 2 })
        {
            benchmark::RegisterBenchmark (key (juceName, channels, rate).c_str(),
                                          [rate, channels] (benchmark::State& s) { benchBlocks (s, makeJuceJob (channels, rate)); });
            for (int type = 0; type < numFilterTypes; ++type)
                for (bool perSample : { true, false })
                    benchmark::RegisterBenchmark (key (typeName (type, perSample), channels, rate).c_str(),
                                                  [=] (benchmark::State& s)
                                                  {
                                                      benchBlocks (s, makeResonantJob (type, perSample, channels, rate));
                                                  });
        }
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\nPaired with the JUCE pair, %d rounds; medians.\n", rounds);
    std::printf ("%-38s %8s %12s %12s %16s\n", "filter", "rate", "ns/sample", "vs JUCE pair", "stereo % core");
    for (double rate : rates)
        for (int channels : { 2, 1 })
        {
            // A stereo slot does the mono work twice or the stereo work once.
            const double framesPerSecond = rate * (channels == 2 ? 1.0 : 2.0);
            const auto juce = makeJuceJob (channels, rate);
            std::vector<double> juceTimes;

            for (int type = 0; type < numFilterTypes; ++type)
                for (bool perSample : { true, false })
                {
                    const auto name = key (typeName (type, perSample), channels, rate);
                    const auto p = measurePaired (makeResonantJob (type, perSample, channels, rate), juce, rounds);
                    juceTimes.push_back (p.juceNs);
                    std::printf ("%-38s %8d %12.2f %12.2f %15.3f%%\n", name.substr (0, name.find ('@')).c_str(), (int) rate,
                                 p.ns, p.ratio, p.ns * framesPerSecond * 1.0e-9 * 100.0);
                }

            const double juceNs = median (juceTimes);
            const auto name = key (juceName, channels, rate);
            std::printf ("%-38s %8d %12.2f %12.2f %15.3f%%\n\n", name.substr (0, name.find ('@')).c_str(), (int) rate,
                         juceNs, 1.0, juceNs * framesPerSecond * 1.0e-9 * 100.0);
        }

    benchmark::Shutdown();
    TransportGlobals::setSampleRate (44100.0);
    return 0;
}
