// Envelope table rendering and the audio thread's table swap.
//
// Render: one table drawn from a band point array, by table length and piece type (the
// Bézier pieces sample five steps per output sample). Target: four beats at 60 BPM and
// 48 kHz (192000 samples) in under 3 ms on one core, whatever the piece type.
// Swap: what the audio thread pays when a finished table is handed over; it should cost
// no more than copying the table once (compare with BM_CopyTable of the same length).

#include "engine/SplineEnvelope.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
    enum class Piece { linear = 1, quadratic = 2, cubic = 3 };

    /** Eight pieces of one type across the cycle, with handles inside each piece. */
    std::vector<double> shape (Piece piece)
    {
        std::vector<double> points ((size_t) BandPoints::arraySize, 0.0);
        constexpr int pieces = 8;
        for (int i = 0; i <= pieces; ++i)
        {
            const double x = (double) i / pieces, previous = (double) (i - 1) / pieces;
            const int b = BandPoints::indexOf (i, 0);
            points[(size_t) (b + BandPoints::pointX)] = x;
            points[(size_t) (b + BandPoints::pointY)] = (i % 2) ? 0.9 : 0.1;
            points[(size_t) (b + BandPoints::handle1X)] = previous + 0.3 / pieces;
            points[(size_t) (b + BandPoints::handle1Y)] = 0.0;
            points[(size_t) (b + BandPoints::handle2X)] = previous + 0.7 / pieces;
            points[(size_t) (b + BandPoints::handle2Y)] = 1.0;
            points[(size_t) (b + BandPoints::segmentType)] = i == 0 ? 0.0 : (double) piece / 100.0;
        }
        return points;
    }

    void BM_RenderTable (benchmark::State& state)
    {
        const auto piece = (Piece) state.range (0);
        const int length = (int) state.range (1);

        EnvelopeSegment segments[BandPoints::maxPoints];
        convertPointsForRendering (segments, shape (piece).data());
        EnvelopeTable table;
        table.setSource (segments);
        std::vector<float> buffer ((size_t) length);

        for (auto _ : state)
        {
            // The renderer clears before it draws; include that.
            std::memset (buffer.data(), 0, buffer.size() * sizeof (float));
            table.render (length, buffer.data());
            benchmark::DoNotOptimize (buffer.data());
            benchmark::ClobberMemory();
        }

        state.SetLabel (piece == Piece::linear ? "linear" : piece == Piece::quadratic ? "quadratic" : "cubic");
        state.counters["samples"] = length;
    }

    void renderArguments (benchmark::internal::Benchmark* b)
    {
        for (int piece : { 1, 2, 3 })
            for (int length : { 22050, 96000, 192000, 480000 })
                b->Args ({ piece, length });
    }

    /** Audio side: swap of a finished table (with a fresh worker render before each). */
    void BM_SwapInNewTable (benchmark::State& state)
    {
        const int length = (int) state.range (0);
        const auto a = shape (Piece::linear);
        auto b = shape (Piece::cubic);

        SplineEnvelope envelope;
        envelope.update (a.data(), length, true);  // first table, at once

        int flip = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            b[(size_t) BandPoints::indexOf (1, BandPoints::pointY)] = (flip++ % 2) ? 0.3 : 0.6;
            envelope.update (b.data(), length, true);
            while (envelope.isThreadRunning())
                juce::Thread::sleep (1);
            state.ResumeTiming();

            const bool swapped = envelope.isTableCheckSet() && envelope.swapInNewTable();
            benchmark::DoNotOptimize (swapped);
            if (! swapped)
                state.SkipWithError ("no table to swap");
        }
        state.counters["samples"] = length;
    }

    /** Audio side: a swap attempt when nothing is ready (every block between renders). */
    void BM_SwapNothingReady (benchmark::State& state)
    {
        const auto a = shape (Piece::linear);
        SplineEnvelope envelope;
        envelope.update (a.data(), 192000, true);

        for (auto _ : state)
            benchmark::DoNotOptimize (envelope.isTableCheckSet() && envelope.swapInNewTable());
    }

    /** Reference: one plain copy of a table of the same length. */
    void BM_CopyTable (benchmark::State& state)
    {
        const int length = (int) state.range (0);
        std::vector<float> from ((size_t) length, 0.5f), to ((size_t) length);
        for (auto _ : state)
        {
            juce::FloatVectorOperations::copy (to.data(), from.data(), length);
            benchmark::DoNotOptimize (to.data());
            benchmark::ClobberMemory();
        }
        state.counters["samples"] = length;
    }
}

BENCHMARK (BM_RenderTable)->Apply (renderArguments)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SwapInNewTable)->Arg (22050)->Arg (192000)->Arg (480000)->Unit (benchmark::kMicrosecond)->Iterations (200);
BENCHMARK (BM_CopyTable)->Arg (22050)->Arg (192000)->Arg (480000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SwapNothingReady)->Unit (benchmark::kNanosecond);

BENCHMARK_MAIN();
