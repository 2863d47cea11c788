#include "engine/SplineEnvelope.h"
#include "engine/TransportGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

/** Reaches into an envelope's guarded state, for tests only. */
struct SplineEnvelopeTestAccess
{
    static juce::CriticalSection& lock (SplineEnvelope& e) { return e.envelopeLock; }

    /** No render running, requested or waiting for its swap. */
    static bool settled (SplineEnvelope& e)
    {
        const juce::ScopedLock sl (e.envelopeLock);
        return ! e.workerActive && ! e.reRender && ! e.swapPending && ! e.isThreadRunning();
    }

    /** A finished table waits for the audio thread. */
    static bool swapReady (SplineEnvelope& e)
    {
        const juce::ScopedLock sl (e.envelopeLock);
        return e.swapPending && e.backReady && ! e.workerActive;
    }
};

namespace
{
    constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();

    /** Builds a band point array the way the point model stores it. */
    struct Points
    {
        std::vector<double> v = std::vector<double> ((size_t) BandPoints::arraySize, 0.0);
        int count = 0;

        Points& point (double type, double x, double y, double h1x = 0, double h1y = 0, double h2x = 0, double h2y = 0)
        {
            const int b = BandPoints::indexOf (count++, 0);
            v[(size_t) (b + BandPoints::pointX)] = x;
            v[(size_t) (b + BandPoints::pointY)] = y;
            v[(size_t) (b + BandPoints::handle1X)] = h1x;
            v[(size_t) (b + BandPoints::handle1Y)] = h1y;
            v[(size_t) (b + BandPoints::handle2X)] = h2x;
            v[(size_t) (b + BandPoints::handle2Y)] = h2y;
            v[(size_t) (b + BandPoints::segmentType)] = type;
            return *this;
        }

        Points& start (double x, double y) { return point (0.0, x, y); }
        Points& linear (double x, double y) { return point (0.01, x, y); }
        Points& quadratic (double x, double y, double hx, double hy) { return point (0.02, x, y, hx, hy); }
        Points& cubic (double x, double y, double h1x, double h1y, double h2x, double h2y)
        {
            return point (0.03, x, y, h1x, h1y, h2x, h2y);
        }
        Points& endMarker() { return point (0.1, 0, 0); }

        double& at (int pointIndex, int offset) { return v[(size_t) BandPoints::indexOf (pointIndex, offset)]; }
        const double* data() const { return v.data(); }
    };

    /** Renders at once on a fresh envelope, as the shape preview does. */
    std::vector<float> renderImmediately (const Points& p, int length, bool square = false)
    {
        SplineEnvelope e;
        e.setSquareTable (square);
        EXPECT_TRUE (e.update (p.data(), length, false));
        EXPECT_EQ (e.getCurrentLength(), length);
        return std::vector<float> (e.getTable(), e.getTable() + std::max (0, e.getCurrentLength()));
    }

    /** A cubic piece from (0, y0) to (n, y3) with controls (h1, y1), (h2, y2), sampled in
        double the way the table is meant to be: sample k takes the y of the first of the
        5n + 1 evenly spaced steps whose x reaches k. Returns the inverted table. */
    std::vector<float> cubicByBernstein (int n, double h1, double h2, double y0, double y1, double y2, double y3)
    {
        std::vector<float> out ((size_t) n, 0.0f);
        int next = 0;
        for (int s = 0; s <= 5 * n && next < n; ++s)
        {
            const double t = (double) s / (5.0 * n), u = 1.0 - t;
            const double x = 3 * u * u * t * h1 + 3 * u * t * t * h2 + t * t * t * n;
            const double y = u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
            if (x < next)
                continue;
            const int reached = (int) std::floor (x);
            for (int k = next; k <= std::min (reached, n - 1); ++k)
                out[(size_t) k] = (float) (1.0 - y);
            next = reached + 1;
        }
        return out;
    }

    std::vector<float> constant (int n, float value) { return std::vector<float> ((size_t) n, value); }

    /** Waits for something the worker will certainly do, however slowly it is scheduled;
        a worker that never gets there (a deadlock) shows as the test's time-out. */
    void waitUntil (const std::function<bool()>& condition)
    {
        while (! condition())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    /** Lets the worker finish and hands its table to the "audio thread" (here: the test). */
    bool finishAndSwap (SplineEnvelope& e)
    {
        waitUntil ([&] { return SplineEnvelopeTestAccess::swapReady (e); });
        return e.isTableCheckSet() && e.swapInNewTable();
    }

    // -------------------------------------------------------------------------
    // Golden tables

    struct GoldenCase
    {
        std::string name;
        Points points;
        int length;
        bool square;
        std::vector<float> expected;
        float tolerance;  // 0: exact
    };

    std::vector<GoldenCase> goldenCases()
    {
        std::vector<GoldenCase> cases;

        cases.push_back ({ "allZero", Points(), 16, false, constant (16, 1.0f), 0.0f });
        cases.push_back ({ "linear", Points().start (0, 0.25).linear (1, 0.75), 4, false,
                           { 0.75f, 0.625f, 0.5f, 0.375f }, 0.0f });
        cases.push_back ({ "linearSquared", Points().start (0, 0.25).linear (1, 0.75), 4, true,
                           { 0.5625f, 0.390625f, 0.25f, 0.140625f }, 0.0f });
        cases.push_back ({ "twoSegments", Points().start (0, 0).linear (0.5, 1).linear (1, 0), 8, false,
                           { 1, 0.75f, 0.5f, 0.25f, 0, 0.25f, 0.5f, 0.75f }, 0.0f });
        cases.push_back ({ "quadratic", Points().start (0, 0).quadratic (1, 0, 0.5, 1), 8, false,
                           { 1, 0.78125f, 0.625f, 0.53125f, 0.5f, 0.53125f, 0.625f, 0.78125f }, 0.0f });
        // x controls 0, 4, 4, 8: the curve slows in the middle, so samples take steps
        // between the output positions.
        cases.push_back ({ "cubic", Points().start (0, 0).cubic (1, 0.25, 0.5, 1, 0.5, 0.5), 8, false,
                           cubicByBernstein (8, 4, 4, 0, 1, 0.5, 0.25), 1.0e-6f });
        {
            // Points end at 0.3: the tail repeats the last drawn value.
            std::vector<float> e { 1.0f, 2.0f / 3.0f, 1.0f / 3.0f };
            e.resize (10, 1.0f / 3.0f);
            cases.push_back ({ "shortCurveTail", Points().start (0, 0).linear (0.3, 1), 10, false, e, 1.0e-6f });
        }
        for (double t : { 0.04, 0.05, 0.09 })
        {
            // A type of 4..9 ends the list like an end marker.
            Points p;
            p.start (0, 0).linear (0.5, 1).point (t, 1, 0);
            cases.push_back ({ "type" + std::to_string ((int) std::lround (t * 100)) + "Ends", p, 8, false,
                               { 1, 0.75f, 0.5f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f }, 0.0f });
        }
        {
            // Points after the end marker are ignored whatever they hold.
            Points p;
            p.start (0, 0).linear (0.5, 1).endMarker().linear (1, 0);
            cases.push_back ({ "afterEndMarker", p, 8, false, { 1, 0.75f, 0.5f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f }, 0.0f });
        }
        return cases;
    }
}

TEST (SplineEnvelopeGolden, RendersTheDrawnTables)
{
    for (auto& c : goldenCases())
    {
        SCOPED_TRACE (c.name);
        const auto table = renderImmediately (c.points, c.length, c.square);
        ASSERT_EQ (table.size(), c.expected.size());
        for (size_t k = 0; k < table.size(); ++k)
        {
            if (c.tolerance == 0.0f)
                EXPECT_EQ (table[k], c.expected[k]) << "sample " << k;
            else
                EXPECT_NEAR (table[k], c.expected[k], c.tolerance) << "sample " << k;
        }
    }
}

TEST (SplineEnvelopeGolden, CubicCaseIsWellConditioned)
{
    // The cubic expectation above is only meaningful when no step lands so close to a
    // sample position that float and double could disagree on which step reaches it;
    // exact ties must fall on steps whose t is a binary fraction (computed exactly).
    for (int s = 0; s <= 40; ++s)
    {
        const double t = s / 40.0, u = 1.0 - t;
        const double x = 3 * u * u * t * 4 + 3 * u * t * t * 4 + t * t * t * 8;
        const double distance = std::abs (x - std::round (x));
        EXPECT_TRUE (distance > 1.0e-4 || s % 5 == 0) << "step " << s;
    }
}

TEST (SplineEnvelopeGolden, WorkerRendersTheSameTableAsTheImmediateRender)
{
    const auto p = Points().start (0, 0.1).cubic (0.4, 0.9, 0.1, 0.0, 0.3, 1.0).quadratic (0.7, 0.2, 0.5, 0.5).linear (1, 0.6);
    const int length = 22050;

    for (bool square : { false, true })
    {
        SCOPED_TRACE (square ? "squared" : "plain");
        const auto expected = renderImmediately (p, length, square);

        SplineEnvelope e;
        e.setSquareTable (square);
        ASSERT_TRUE (e.update (Points().start (0, 0.5).linear (1, 0.5).data(), length, true));  // first: at once
        ASSERT_TRUE (e.update (p.data(), length, true));                                         // then: on the worker
        ASSERT_TRUE (finishAndSwap (e));
        ASSERT_EQ (e.getCurrentLength(), length);
        EXPECT_TRUE (std::equal (expected.begin(), expected.end(), e.getTable()));
    }
}

namespace
{
    /** The drawing rule in its plain form: every one of the 5 × count + 1 steps of a piece
        in turn, in float, the way the table is defined. The renderer must give its bits. */
    std::vector<float> drawnByTheRule (const Points& p, int length)
    {
        EnvelopeSegment s[BandPoints::maxPoints];
        convertPointsForRendering (s, p.data());
        for (auto& segment : s)
        {
            if (segment.type < 0 || segment.type > 3)
                segment.type = 10;
            for (int j = 0; j < 3; ++j)
            {
                segment.x[j] = std::isfinite (segment.x[j]) ? std::clamp (segment.x[j], 0.0f, 1.0f) : 0.0f;
                segment.y[j] = std::isfinite (segment.y[j]) ? std::clamp (segment.y[j], 0.0f, 1.0f) : 0.0f;
            }
        }

        auto lerp = [] (float a, float b, float t) { return (1.0f - t) * a + t * b; };
        auto bezier = [&] (const float* c, int order, float t)
        {
            if (order == 2)
                return lerp (lerp (c[0], c[1], t), lerp (c[1], c[2], t), t);
            const float a = lerp (c[0], c[1], t), b = lerp (c[1], c[2], t), d = lerp (c[2], c[3], t);
            return lerp (lerp (a, b, t), lerp (b, d, t), t);
        };

        std::vector<float> table ((size_t) length, 0.0f);
        int written = 0;
        for (int i = 1; i < BandPoints::maxPoints; ++i)
        {
            const auto& c = s[i];
            const auto& prev = s[i - 1];
            if (c.type == 10 || c.type == 0)
                break;
            const int count = std::clamp ((int) ((c.x[0] - prev.x[0]) * (float) length), 0, length - written);
            float* out = table.data() + written;
            if (c.type == 1)
            {
                for (int k = 0; k < count; ++k)
                {
                    const double u = (float) k / (float) count;
                    out[k] = (float) ((1.0 - u) * prev.y[0] + u * c.y[0]);
                }
            }
            else if (count > 0)
            {
                const int order = c.type;
                const float width = c.x[0] - prev.x[0], n = (float) count;
                const float cx[4] = { 0.0f, (c.x[1] - prev.x[0]) / width * n, order == 2 ? n : (c.x[2] - prev.x[0]) / width * n, n };
                const float cy[4] = { prev.y[0], c.y[1], order == 2 ? c.y[0] : c.y[2], c.y[0] };
                const int steps = 5 * count;
                int next = 0;
                for (int step = 0; step <= steps && next < count; ++step)
                {
                    const float t = (float) step / (float) steps;
                    const float x = bezier (cx, order, t);
                    if (! (x >= (float) next))
                        continue;
                    const float y = bezier (cy, order, t);
                    const double reached = std::floor (x);
                    const int last = reached >= (double) count ? count - 1 : (int) reached;
                    for (int k = next; k <= last; ++k)
                        out[k] = y;
                    next = reached >= (double) count ? count : (int) reached + 1;
                }
            }
            written += count;
        }
        for (auto& v : table)
            v = 1.0f - v;
        if (written > 0)
            std::fill (table.begin() + written, table.end(), table[(size_t) written - 1]);
        return table;
    }
}

TEST (SplineEnvelopeGolden, CurvesAreDrawnExactlyByTheStepRule)
{
    struct Shape { std::string name; Points points; };
    std::vector<Shape> shapes;
    shapes.push_back ({ "gentle cubics", Points().start (0, 0.1).cubic (0.4, 0.9, 0.1, 0.0, 0.3, 1.0).cubic (1, 0.2, 0.6, 0.5, 0.9, 0.0) });
    shapes.push_back ({ "quadratics", Points().start (0, 0.8).quadratic (0.3, 0.1, 0.05, 0.9).quadratic (1, 0.6, 0.95, 0.0) });
    // Handles far outside a narrow piece: the curve runs backwards and then races ahead
    // by many samples a step.
    shapes.push_back ({ "racing cubic", Points().start (0, 0.5).linear (0.5, 0.2).cubic (0.53, 0.9, 0.0, 0.1, 1.0, 0.7).linear (1, 0.3) });
    shapes.push_back ({ "racing quadratic", Points().start (0, 0.5).quadratic (0.02, 0.9, 1.0, 0.0).quadratic (1, 0.1, 0.0, 1.0) });
    shapes.push_back ({ "backwards handles", Points().start (0, 0).cubic (1, 1, 0.9, 0.0, 0.1, 1.0) });

    for (const auto& shape : shapes)
        for (int length : { 1, 3, 80, 1000, 22050, 192000 })
        {
            SCOPED_TRACE (shape.name + ", length " + std::to_string (length));
            const auto expected = drawnByTheRule (shape.points, length);
            const auto table = renderImmediately (shape.points, length);
            ASSERT_EQ (table.size(), expected.size());
            ASSERT_EQ (std::memcmp (table.data(), expected.data(), table.size() * sizeof (float)), 0);
        }
}

TEST (SplineEnvelopeGolden, ConversionReadsEveryField)
{
    Points p;
    p.cubic (0.125, 0.25, 0.375, 0.5, 0.625, 0.75);
    p.at (0, BandPoints::modulationGroupStart[1] + BandPoints::modulationMode) = 0.02;
    p.at (0, BandPoints::modulationGroupStart[1] + BandPoints::modulationAmount) = 0.25;
    p.at (0, BandPoints::modulationGroupStart[1] + BandPoints::modulationSource) = 0.03;
    p.at (0, BandPoints::modulationGroupStart[1] + BandPoints::modulationSpeed) = BandPoints::handle1ZeroSpeed;
    p.at (0, BandPoints::modulationGroupStart[1] + BandPoints::modulationShape) = 0.07;

    EnvelopeSegment s[BandPoints::maxPoints];
    convertPointsForRendering (s, p.data());

    EXPECT_EQ (s[0].x[0], 0.125f);
    EXPECT_EQ (s[0].y[0], 0.25f);
    EXPECT_EQ (s[0].x[1], 0.375f);
    EXPECT_EQ (s[0].y[1], 0.5f);
    EXPECT_EQ (s[0].x[2], 0.625f);
    EXPECT_EQ (s[0].y[2], 0.75f);
    EXPECT_EQ (s[0].type, 3);
    EXPECT_EQ (s[0].modulation[1].mode, 2);
    EXPECT_EQ (s[0].modulation[1].amount, 0.25f);
    EXPECT_EQ (s[0].modulation[1].source, 3);
    EXPECT_EQ (s[0].modulation[1].speed, (float) BandPoints::handle1ZeroSpeed);
    EXPECT_EQ (s[0].modulation[1].shape, 7);
    EXPECT_EQ (s[1].type, 0);  // the rest of an all-zero array converts to start points

    // Integer fields round to nearest: 0.0149 → 1, 0.0151 → 2.
    EXPECT_EQ (BandPoints::readStoredInt (0.0149), 1);
    EXPECT_EQ (BandPoints::readStoredInt (0.0151), 2);

    EnvelopeSegment untouched[BandPoints::maxPoints];
    convertPointsForRendering (untouched, nullptr);
    EXPECT_EQ (untouched[0].type, (int) SegmentType::endMarker);
}

// -----------------------------------------------------------------------------
// Hostile point arrays

namespace
{
    struct HostileCase
    {
        std::string name;
        Points points;
    };

    std::vector<HostileCase> hostileCases()
    {
        std::vector<HostileCase> cases;
        cases.push_back ({ "falling", Points().start (0, 0).linear (0.8, 1).linear (0.2, 0).linear (1, 0.5) });
        cases.push_back ({ "fallingBelowZero", Points().start (0.9, 0).linear (-3, 1).cubic (1, 0, -1, 1, 2, 0) });
        cases.push_back ({ "hugeX", Points().start (0, 0).linear (1e300, 1).quadratic (1e30, 0.5, -1e30, 2) });
        cases.push_back ({ "hugeY", Points().start (0, -1e300).linear (0.5, 1e300).linear (1, -7) });
        cases.push_back ({ "nonFinite", Points().start (qnan, infinity).linear (0.5, qnan).quadratic (infinity, -infinity, qnan, infinity)
                                            .cubic (1, 0, infinity, qnan, -infinity, 1) });
        cases.push_back ({ "widthZeroCurves", Points().start (0.5, 0).quadratic (0.5, 1, 0.5, 1).cubic (0.5, 0, 0.5, 1, 0.5, 0)
                                                  .linear (1, 1) });
        cases.push_back ({ "handlesFarOutside", Points().start (0, 0).quadratic (0.5, 1, 1e9, -1e9)
                                                    .cubic (1, 0, -1e9, 1e9, 1e9, -1e9) });
        cases.push_back ({ "handlesBackwards", Points().start (0, 0).cubic (0.5, 1, 1, 0, 0, 1).quadratic (1, 0, 0, 1) });
        {
            Points p;
            p.start (0, 0);
            for (int i = 1; i < BandPoints::maxPoints; ++i)
                p.linear (1, i % 2);  // every point at the right edge
            cases.push_back ({ "allAtTheEnd", p });
        }
        {
            Points p;
            p.start (0, 0);
            for (int i = 1; i < BandPoints::maxPoints; ++i)
                p.cubic (i / 15.0 * 1.0000001, i % 2, 2, -2, -2, 2);  // rounding pushes the total past the end
            cases.push_back ({ "overfullCubics", p });
        }
        for (double type : { 1e12, -1e12, qnan, infinity, -infinity, 0.035, -0.01, 2147483647.0 })
        {
            Points p;
            p.start (0, 0).point (type, 0.5, 1).linear (1, 0);
            cases.push_back ({ "type" + std::to_string (type), p });
        }
        {
            Points p;
            for (auto& x : p.v)
                x = 1e308;
            cases.push_back ({ "everythingHuge", p });
        }
        {
            Points p;
            for (size_t i = 0; i < p.v.size(); ++i)
                p.v[i] = (i % 3 == 0) ? qnan : (i % 3 == 1 ? -infinity : 0.02);
            cases.push_back ({ "everythingBroken", p });
        }
        return cases;
    }
}

TEST (SplineEnvelopeHostile, NeverLeavesTheTableAndStaysInRange)
{
    constexpr float sentinel = 42.0f;
    constexpr int guard = 64;

    for (auto& c : hostileCases())
    {
        EnvelopeSegment segments[BandPoints::maxPoints];
        convertPointsForRendering (segments, c.points.data());
        EnvelopeTable table;
        table.setSource (segments);

        for (int length : { 1, 2, 7, 100, 4801 })
        {
            SCOPED_TRACE (c.name + ", length " + std::to_string (length));

            // Exactly sized (the sanitizer build catches any stray access) with a guard
            // band behind it (the plain build catches writes past the end).
            std::vector<float> buffer ((size_t) (length + guard), sentinel);
            std::fill (buffer.begin(), buffer.begin() + length, 0.0f);
            table.render (length, buffer.data());

            for (int k = 0; k < length; ++k)
                ASSERT_TRUE (buffer[(size_t) k] >= 0.0f && buffer[(size_t) k] <= 1.0f)
                    << "sample " << k << " = " << buffer[(size_t) k];
            for (int k = length; k < length + guard; ++k)
                ASSERT_EQ (buffer[(size_t) k], sentinel) << "wrote past the end at " << k;
        }

        // The same through the envelope, squared and plain.
        const auto squared = renderImmediately (c.points, 333, true);
        for (float v : squared)
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << c.name;
    }
}

TEST (SplineEnvelopeHostile, OutsideCoordinatesAreClampedBeforeDrawing)
{
    // x beyond 1 draws to the end of the table and no further; y outside 0..1 is clamped;
    // a NaN coordinate draws as 0 (→ 1 in the table).
    EXPECT_EQ (renderImmediately (Points().start (0, -5).linear (7, 0), 4), constant (4, 1.0f));
    EXPECT_EQ (renderImmediately (Points().start (0, 9).linear (0.5, 1).linear (1e300, 1), 4), constant (4, 0.0f));
    EXPECT_EQ (renderImmediately (Points().start (0, qnan).linear (1, qnan), 4), constant (4, 1.0f));

    // A falling point draws nothing; the piece after it starts where the table is and is
    // cut to the samples that are left (6 samples wide, 4 left: drawn over 4).
    const auto falling = renderImmediately (Points().start (0, 0).linear (0.5, 1).linear (0.25, 0).linear (1, 1), 8);
    const std::vector<float> expected { 1, 0.75f, 0.5f, 0.25f, 1, 0.75f, 0.5f, 0.25f };
    EXPECT_EQ (falling, expected);
}

TEST (SplineEnvelopeHostile, LengthsAreCappedAndNonPositiveLengthsDrawNothing)
{
    const auto p = Points().start (0, 0).linear (1, 1);

    SplineEnvelope e;
    EXPECT_TRUE (e.update (p.data(), std::numeric_limits<int>::max(), false));
    EXPECT_EQ (e.getCurrentLength(), TransportGlobals::maxCycleSamples);
    EXPECT_EQ (e.getTable()[0], 1.0f);
    EXPECT_GT (e.getTable()[TransportGlobals::maxCycleSamples - 1], 0.0f);

    EXPECT_TRUE (e.update (p.data(), 0, false));
    EXPECT_EQ (e.getCurrentLength(), 0);
    EXPECT_TRUE (e.update (p.data(), std::numeric_limits<int>::min(), true));  // the worker ends without rendering
    waitUntil ([&] { return SplineEnvelopeTestAccess::settled (e); });
    EXPECT_FALSE (e.swapInNewTable());
    EXPECT_LE (e.getCurrentLength(), 0);

    EXPECT_FALSE (e.update (nullptr, 100, false));
    EXPECT_FALSE (e.needsRender (nullptr, 100));
}

// -----------------------------------------------------------------------------
// Change test

TEST (SplineEnvelopeChange, AcceptsOnlyWhatChangesTheTable)
{
    struct Edit
    {
        const char* name;
        std::function<void (Points&)> apply;
        bool changes;
    };

    const auto group = [] (int g, int field) { return BandPoints::modulationGroupStart[g] + field; };
    const std::vector<Edit> edits {
        { "nothing", [] (Points&) {}, false },
        { "modulationAmount", [&] (Points& p) { p.at (1, group (0, BandPoints::modulationAmount)) = 0.3; }, false },
        { "unusedValue", [] (Points& p) { p.at (1, 25) = 0.7; p.v[900] = 3.0; }, false },
        { "modulationMode", [&] (Points& p) { p.at (1, group (0, BandPoints::modulationMode)) = 0.01; }, true },
        { "modulationSource", [&] (Points& p) { p.at (1, group (1, BandPoints::modulationSource)) = 0.02; }, true },
        { "modulationShape", [&] (Points& p) { p.at (1, group (2, BandPoints::modulationShape)) = 0.01; }, true },
        { "modulationSpeed", [&] (Points& p) { p.at (1, group (1, BandPoints::modulationSpeed)) = BandPoints::handle1ZeroSpeed; }, true },
        { "pointY", [] (Points& p) { p.at (1, BandPoints::pointY) = 0.5; }, true },
        { "handleX", [] (Points& p) { p.at (1, BandPoints::handle2X) = 0.5; }, true },
        { "type", [] (Points& p) { p.at (1, BandPoints::segmentType) = 0.02; }, true },
        { "pointAfterTheEnd", [] (Points& p) { p.at (5, BandPoints::pointX) = 0.5; }, true },
        { "nanCoordinate", [] (Points& p) { p.at (1, BandPoints::pointY) = qnan; }, true },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        Points p;
        p.start (0, 0).linear (1, 1);

        SplineEnvelope e;
        ASSERT_TRUE (e.update (p.data(), 64, false));
        ASSERT_FALSE (e.update (p.data(), 64, false));  // the same again renders nothing

        edit.apply (p);
        EXPECT_EQ (e.update (p.data(), 64, false), edit.changes);
        if (edit.changes && edit.name != std::string ("nanCoordinate"))
        {
            EXPECT_FALSE (e.update (p.data(), 64, false));
        }
    }
}

TEST (SplineEnvelopeChange, NaNPointsAlwaysCountAsChanged)
{
    const auto p = Points().start (0, 0).linear (1, qnan);
    SplineEnvelope e;
    EXPECT_TRUE (e.update (p.data(), 16, false));
    EXPECT_TRUE (e.update (p.data(), 16, false));
}

TEST (SplineEnvelopeChange, FirstCallAlwaysRenders)
{
    // Even an array identical to the default segments renders on the first call.
    Points p;
    for (int i = 0; i < BandPoints::maxPoints; ++i)
        p.at (i, BandPoints::segmentType) = 0.1;
    SplineEnvelope e;
    EXPECT_TRUE (e.needsRender (p.data(), 10));
    EXPECT_TRUE (e.update (p.data(), 10, false));
    EXPECT_FALSE (e.update (p.data(), 10, false));
}

TEST (SplineEnvelopeChange, NewLengthOrSampleRateRendersAgain)
{
    const auto p = Points().start (0, 0).linear (1, 1);
    SplineEnvelope e;
    ASSERT_TRUE (e.update (p.data(), 100, false));
    EXPECT_TRUE (e.update (p.data(), 200, false));
    EXPECT_EQ (e.getCurrentLength(), 200);
    EXPECT_FALSE (e.update (p.data(), 200, false));

    const float rate = TransportGlobals::sampleRate.load();
    TransportGlobals::setSampleRate (96000.0);
    EXPECT_TRUE (e.update (p.data(), 200, false));
    EXPECT_FALSE (e.update (p.data(), 200, false));
    TransportGlobals::setSampleRate (rate);
    EXPECT_TRUE (e.update (p.data(), 200, false));
}

TEST (SplineEnvelopeChange, RequestsMadeDuringARenderMergeIntoOneFurtherRender)
{
    const auto a = Points().start (0, 0).linear (1, 1);
    const auto b = Points().start (0, 1).linear (1, 0);
    const auto c = Points().start (0, 0.5).quadratic (1, 0.5, 0.5, 0);

    SplineEnvelope e;
    ASSERT_TRUE (e.update (a.data(), 1000, true));  // first table at once
    {
        // Hold the render lock so that the worker is certainly still busy.
        const juce::ScopedLock renderLock (SplineEnvelope::getSplineRenderLock());
        ASSERT_TRUE (e.update (b.data(), 2000, true));
        ASSERT_TRUE (e.update (c.data(), 3000, true));
        EXPECT_FALSE (e.update (c.data(), 3000, true));  // already on its way
        // Back to the length now playing, with the newest points: must not be dropped.
        ASSERT_TRUE (e.update (c.data(), 1000, true));
    }
    ASSERT_TRUE (finishAndSwap (e));

    EXPECT_EQ (e.getCurrentLength(), 1000);
    const auto expected = renderImmediately (c, 1000);
    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), e.getTable()));
    waitUntil ([&] { return SplineEnvelopeTestAccess::settled (e); });
}

// -----------------------------------------------------------------------------
// Locks and buffers

TEST (SplineEnvelopeLocks, UpdatesAndSwapsNeverWaitForTheRenderLock)
{
    const auto a = Points().start (0, 0).linear (1, 1);
    const auto b = Points().start (0, 1).linear (1, 0);
    const auto c = Points().start (0, 0.5).linear (1, 0.25);

    SplineEnvelope e;
    ASSERT_TRUE (e.update (a.data(), 500, true));

    // Another render holds the process-wide lock on another thread.
    std::promise<void> release;
    std::promise<void> held;
    std::thread other ([&] {
        const juce::ScopedLock renderLock (SplineEnvelope::getSplineRenderLock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    // The worker now waits for the render lock, which is held until these calls are done:
    // an update or swap that waited behind it would never return (the test's time-out).
    bool ok = e.update (b.data(), 600, true);
    ok = e.update (c.data(), 700, true) && ok;
    ok = ! e.swapInNewTable() && ok;
    release.set_value();
    other.join();
    EXPECT_TRUE (ok);

    ASSERT_TRUE (finishAndSwap (e));
    EXPECT_EQ (e.getCurrentLength(), 700);
}

TEST (SplineEnvelopeLocks, SwapSkipsWhileTheEnvelopeLockIsTaken)
{
    SplineEnvelope e;
    ASSERT_TRUE (e.update (Points().start (0, 0).linear (1, 1).data(), 100, true));
    ASSERT_TRUE (e.update (Points().start (0, 1).linear (1, 0).data(), 200, true));
    waitUntil ([&] { return SplineEnvelopeTestAccess::swapReady (e); });

    std::promise<void> release;
    std::promise<void> held;
    std::thread holder ([&] {
        const juce::ScopedLock sl (SplineEnvelopeTestAccess::lock (e));
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    const bool swappedWhileHeld = e.swapInNewTable();  // would block here if it waited
    const int lengthWhileHeld = e.getCurrentLength();
    release.set_value();
    holder.join();

    EXPECT_FALSE (swappedWhileHeld);
    EXPECT_EQ (lengthWhileHeld, 100);
    EXPECT_TRUE (e.isTableCheckSet());  // so the next block tries again
    EXPECT_TRUE (e.swapInNewTable());
    EXPECT_EQ (e.getCurrentLength(), 200);
    EXPECT_FALSE (e.swapInNewTable());  // nothing new
}

TEST (SplineEnvelopeLocks, TablesLongerThanTheFrontBufferSwapWithoutAllocating)
{
    const auto first = Points().start (0, 0.2).linear (1, 0.8);
    const auto longer = Points().start (0, 0).cubic (1, 1, 0.2, 1, 0.8, 0);
    const auto shorter = Points().start (0, 1).quadratic (1, 0, 0.5, 0);

    SplineEnvelope e;
    ASSERT_TRUE (e.update (first.data(), 1000, true));

    for (const auto& [points, length] : { std::pair { &longer, 600000 }, std::pair { &shorter, 500000 },
                                          std::pair { &first, 1000 } })
    {
        SCOPED_TRACE (length);
        ASSERT_TRUE (e.update (points->data(), length, true));
        ASSERT_TRUE (finishAndSwap (e));
        ASSERT_EQ (e.getCurrentLength(), length);
        const auto expected = renderImmediately (*points, length);
        EXPECT_TRUE (std::equal (expected.begin(), expected.end(), e.getTable()));
    }
}

// -----------------------------------------------------------------------------
// Concurrency stress

TEST (SplineEnvelopeStress, LastRequestWinsUnderRandomUpdates)
{
    std::mt19937 random (20240501);
    const auto randomPoints = [&random] {
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        Points p;
        p.start (0, unit (random));
        const int pieces = 1 + (int) (random() % 5);
        for (int i = 1; i <= pieces; ++i)
        {
            const double x = i == pieces ? 1.0 : (double) i / pieces;
            switch (random() % 3)
            {
                case 0: p.linear (x, unit (random)); break;
                case 1: p.quadratic (x, unit (random), x - 0.5 / pieces, unit (random)); break;
                default: p.cubic (x, unit (random), x - 0.8 / pieces, unit (random), x - 0.2 / pieces, unit (random)); break;
            }
        }
        return p;
    };

    SplineEnvelope played;   // the envelope under test
    SplineEnvelope longOne;  // renders long tables meanwhile, competing for the render lock
    ASSERT_TRUE (played.update (randomPoints().data(), 4000, true));
    ASSERT_TRUE (longOne.update (randomPoints().data(), 1000, true));

    std::atomic<bool> stop { false };
    std::atomic<int> badValues { 0 };
    std::atomic<int> swaps { 0 };

    // The audio thread: a swap attempt and a pass over the table every millisecond.
    std::thread audio ([&] {
        while (! stop.load())
        {
            for (auto* e : { &played, &longOne })
            {
                if (e->isTableCheckSet() && e->swapInNewTable())
                    ++swaps;

                const int length = e->getCurrentLength();
                const float* table = e->getTable();
                for (int k = 0; k < length; k += 997)
                    if (! (table[k] >= 0.0f && table[k] <= 1.0f))
                        ++badValues;
                if (length > 0 && ! (table[length - 1] >= 0.0f && table[length - 1] <= 1.0f))
                    ++badValues;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::thread longRequests ([&] {
        std::mt19937 r (7);
        Points p = Points().start (0, 0).cubic (1, 1, 0.3, 0, 0.6, 1);
        for (int i = 0; i < 12 && ! stop.load(); ++i)
        {
            p.at (1, BandPoints::pointY) = (double) (r() % 1000) / 1000.0;
            longOne.update (p.data(), 300000 + (int) (r() % 400000), true);
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
        }
    });

    Points last;
    int lastLength = 0;
    for (int i = 0; i < 250; ++i)
    {
        last = randomPoints();
        lastLength = 2000 + (int) (random() % 40000);
        played.update (last.data(), lastLength, true);
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 3000));
    }

    waitUntil ([&] { return SplineEnvelopeTestAccess::settled (played); });
    stop.store (true);
    longRequests.join();
    audio.join();

    EXPECT_EQ (badValues.load(), 0);
    EXPECT_GT (swaps.load(), 0);
    ASSERT_EQ (played.getCurrentLength(), lastLength);
    const auto expected = renderImmediately (last, lastLength);
    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), played.getTable()));

    // A request that changes nothing after all of this is still recognised as such.
    EXPECT_FALSE (played.update (last.data(), lastLength, true));
}

TEST (SplineEnvelopeStress, DestroyingEnvelopesWithRendersInFlightEndsTheirWorkers)
{
    // Destruction must come back by itself: a pending re-render and a long render are
    // either finished or skipped, and no thread is killed (that would abort the process).
    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::unique_ptr<SplineEnvelope>> envelopes;
        int running = 0;
        {
            // Holding the render lock keeps every worker from finishing before it is counted.
            const juce::ScopedLock renderLock (SplineEnvelope::getSplineRenderLock());
            for (int i = 0; i < 4; ++i)
            {
                auto e = std::make_unique<SplineEnvelope>();
                const auto p = Points().start (0, 0).cubic (1, (double) i / 4, 0.3, 1, 0.6, 0);
                e->update (Points().data(), 100, true);
                e->update (p.data(), 400000, true);
                e->update (Points().start (0, 1).linear (1, 0).data(), 300000, true);  // pending re-render
                envelopes.push_back (std::move (e));
            }
            for (auto& e : envelopes)
                running += e->isThreadRunning() ? 1 : 0;
        }
        EXPECT_EQ (running, 4);
        envelopes.clear();   // the workers now render, or wait for the lock, or wait to render again
    }
}

// -----------------------------------------------------------------------------
// First tables shared across instances

TEST (SplineEnvelopeSharing, EngineFirstTablesAreDrawnOnceAndNeverWrittenThrough)
{
    SplineEnvelope::forgetSharedFirstTables();
    const auto shape = Points().start (0, 0.2).cubic (1, 0.9, 0.3, 1, 0.6, 0);
    const auto other = Points().start (0, 1).linear (1, 0);

    SplineEnvelope a, b, squared;
    squared.setSquareTable (true);
    ASSERT_TRUE (a.update (shape.data(), 3000, true));
    ASSERT_TRUE (b.update (shape.data(), 3000, true));
    ASSERT_TRUE (squared.update (shape.data(), 3000, true));

    const auto own = renderImmediately (shape, 3000);
    EXPECT_EQ (a.getTable(), b.getTable()) << "the same first table is drawn once";
    EXPECT_TRUE (std::equal (own.begin(), own.end(), a.getTable())) << "and drawn as an own render would be";
    EXPECT_NE (squared.getTable(), a.getTable());
    const auto ownSquared = renderImmediately (shape, 3000, true);
    EXPECT_TRUE (std::equal (ownSquared.begin(), ownSquared.end(), squared.getTable()));

    // A later table of one envelope (shorter and longer than the shared one) replaces
    // only that envelope's table: the shared one stays as drawn.
    for (const int length : { 1, 2000, 5000 })
    {
        SCOPED_TRACE (length);
        SplineEnvelope c;
        ASSERT_TRUE (c.update (shape.data(), 3000, true));
        ASSERT_EQ (c.getTable(), b.getTable());
        ASSERT_TRUE (c.update (other.data(), length, true));
        ASSERT_TRUE (finishAndSwap (c));
        EXPECT_NE (c.getTable(), b.getTable());
        const auto expected = renderImmediately (other, length);
        EXPECT_TRUE (std::equal (expected.begin(), expected.end(), c.getTable()));
        EXPECT_TRUE (std::equal (own.begin(), own.end(), b.getTable()));
    }

    // A preview renders its own table; forgetting the store leaves the tables in use alone.
    SplineEnvelope preview;
    ASSERT_TRUE (preview.update (shape.data(), 3000, false));
    EXPECT_NE (preview.getTable(), a.getTable());
    SplineEnvelope::forgetSharedFirstTables();
    SplineEnvelope later;
    ASSERT_TRUE (later.update (shape.data(), 3000, true));
    EXPECT_NE (later.getTable(), a.getTable());
    EXPECT_TRUE (std::equal (own.begin(), own.end(), a.getTable()));
    EXPECT_TRUE (std::equal (own.begin(), own.end(), later.getTable()));

    // Points that are not equal to themselves are never shared.
    const auto odd = Points().start (0, qnan).linear (1, 0.5);
    SplineEnvelope x, y;
    ASSERT_TRUE (x.update (odd.data(), 100, true));
    ASSERT_TRUE (y.update (odd.data(), 100, true));
    EXPECT_NE (x.getTable(), y.getTable());
}
