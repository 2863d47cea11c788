// Cost of the effect units: each slot alone and all six in slot order, stereo at 48 kHz.
// "effectUnits": a shape with a rise and a fall on every slot, moderate settings, blocks of
// 64, 512 and 4096 samples. "defaultState": the six units of a new instance (the default
// state's shapes, settings and filter type), every slot switched on, 512-sample blocks.
// "core_percent" is the share of one core the work takes when it runs in real time;
// "ns_per_sample" (per stereo sample frame) shows whether the cost per sample changes with
// the block size.
//
//   bench_effect_unit [--benchmark_repetitions=5]   (TIDEWARP_BENCH=ON build)

#include "engine/EffectUnit.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include "tests/support/PrivateHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int allSlots = numEffectSlots;   // the argument that runs all six

    // A curve with a rise and a fall so that every effect keeps moving.
    void drawShape (double* points)
    {
        std::fill (points, points + EffectUnit::bandArraySize, 0.0);
        const double xs[] = { 0.0, 0.3, 0.7, 1.0 };
        const double ys[] = { 0.9, 0.1, 0.6, 0.9 };
        for (int i = 0; i < 4; ++i)
        {
            points[30 * i + 1] = xs[i];
            points[30 * i + 2] = ys[i];
            points[30 * i + 7] = i == 0 ? 0.0 : 0.01;
        }
        points[30 * 4 + 7] = 0.1;
    }

    struct Rig
    {
        ParameterArray parameters;
        std::vector<std::unique_ptr<EffectUnit>> units;

        explicit Rig (int slot)
        {
            TransportGlobals::setSampleRate (rate);
            TransportGlobals::setTempo (120.0);
            TransportGlobals::isPlaying.store (false);

            parameters.set (ParamIndex::resonance, 0.4);
            parameters.set (ParamIndex::drive, 0.2);
            parameters.set (ParamIndex::baseCutoff, 0.3);
            parameters.set (ParamIndex::bitCrush, 0.5);
            parameters.set (ParamIndex::rateReduction, 0.3);

            for (int type = 0; type < numEffectSlots; ++type)
            {
                if (slot != allSlots && slot != type)
                    continue;

                auto unit = std::make_unique<EffectUnit> (&parameters, [] (int) {});
                unit->setType (type);
                for (int b = 0; b < (isMultibandType (type) ? 3 : 1); ++b)
                {
                    drawShape (unit->getBandArray (b));
                    unit->updateEnvelopes (b);   // the first render runs at once
                }
                units.push_back (std::move (unit));
            }
        }
    };

    /** Runs the given units in slot order over stereo noise and reports the share of a core. */
    void runUnits (benchmark::State& state, const std::vector<EffectUnit*>& units, int slot, int blockSize)
    {
        std::mt19937 generator (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < blockSize; ++j)
                input.setSample (c, j, noise (generator));
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            buffer.makeCopyOf (input, true);
            for (auto* unit : units)
                unit->processBlock (buffer, midi, blockSize, 2);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        const double samples = (double) state.iterations() * blockSize;
        // Rates are taken over CPU time; kInvert turns "per second" into "seconds per", which
        // the table prints with an "s" suffix that is really a plain number here.
        state.counters["core_percent"] = benchmark::Counter (samples / rate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["ns_per_sample"] = benchmark::Counter (samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.SetLabel (slot == allSlots ? "all six" : effectTypeNames[(size_t) slot]);
    }

    void effectUnits (benchmark::State& state)
    {
        const int slot = (int) state.range (0);
        Rig rig (slot);
        std::vector<EffectUnit*> units;
        for (auto& unit : rig.units)
            units.push_back (unit.get());
        runUnits (state, units, slot, (int) state.range (1));
    }

    /** The units of a new instance; the processor itself only holds them. */
    void defaultState (benchmark::State& state)
    {
        const int slot = (int) state.range (0);
        TransportGlobals::setSampleRate (rate);
        TransportGlobals::setTempo (120.0);
        TransportGlobals::isPlaying.store (false);

        // Built at 48 kHz, so the first tables are rendered for it at once.
        TidewarpAudioProcessor processor;
        std::vector<EffectUnit*> units;
        for (int s = 0; s < numEffectSlots; ++s)
            if (slot == allSlots || slot == s)
                units.push_back (&processor.getEffectUnit (s));

        runUnits (state, units, slot, (int) state.range (1));
    }
}

BENCHMARK (effectUnits)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, allSlots }, { 64, 512, 4096 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (defaultState)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, allSlots }, { 512 } })->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // A private settings folder, so the instances never touch the user's settings file.
    const privatehome::PrivateHome home ("tidewarp-bench");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        benchmark::Initialize (&argc, argv);
        if (! benchmark::ReportUnrecognizedArguments (argc, argv))
            benchmark::RunSpecifiedBenchmarks();
        else
            result = 1;
        benchmark::Shutdown();
    }

    return result;
}
