#include "engine/dsp/LaneTangents.h"
#include "engine/dsp/LaneTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// The lane functions stand for C library calls: they must give exactly the library's bits,
// lane by lane, over the whole range of arguments the filters and the pan law use. The full
// ranges were compared float by float when the functions were written; here a dense sample
// of each range (every 61st float, about 17 million arguments a function) and the edges.
namespace
{
    using Dsp::DoublePair;
    using Dsp::FloatPair;
    using Dsp::FloatQuad;
    using Dsp::LaneTangents;
    using Dsp::LaneTanh;

    constexpr double piD = 3.14159265358979323846;
    constexpr int stride = 61;

    std::uint32_t bitsOf (float f)
    {
        std::uint32_t b;
        std::memcpy (&b, &f, sizeof (b));
        return b;
    }

    float floatOf (std::uint32_t b)
    {
        float f;
        std::memcpy (&f, &b, sizeof (f));
        return f;
    }

    /** Arguments that sit on the edges of the fast paths' branches, and outside them. */
    std::vector<float> edgeArguments()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> v { 0.0f, -0.0f, 1.0e-45f, 1.0e-30f, 0x1p-13f, 0.6744f, 0.67448f, 0.785398f, 0.7853982f,
                               0.7853983f, 1.0f, 1.5f, 1.5692f, LaneTangents::fastLimit, 1.5707963f, 1.6f, 3.0f,
                               100.0f, -1.0e-30f, -0.5f, -2.0f, nan, inf, -inf };
        for (float around : { 0x1p-13f, 0.6744f, 0.78539818f, LaneTangents::fastLimit })
            for (int d = -3; d <= 3; ++d)
                v.push_back (floatOf ((std::uint32_t) ((int) bitsOf (around) + d)));
        return v;
    }

    ::testing::AssertionResult sameBits (float got, float expected, float argument)
    {
        if (bitsOf (got) == bitsOf (expected))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "argument " << argument << ": " << got << " against " << expected;
    }
}

TEST (LaneTangents, FloatTangentIsTheLibrarysInPairsAndQuads)
{
    auto check = [] (const float* args)
    {
        const auto quad = LaneTangents::tanOfFloat (FloatQuad::load (args));
        const auto pair = LaneTangents::tanOfFloat (FloatPair (args[0], args[1]));
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE (sameBits (quad.lane (i), std::tan (args[i]), args[i]));
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE (sameBits (pair.lane (i), std::tan (args[i]), args[i]));
    };

    // Lanes of one quad from far apart, so that every mix of branches meets in one call.
    const std::uint32_t end = bitsOf (LaneTangents::fastLimit) + 64;
    for (std::uint32_t b = 0; b < end; b += 4 * stride)
    {
        const float args[4] = { floatOf (b), floatOf (end - 1 - b / 3), floatOf (b / 2 + 7), floatOf (end / 2 + b / 5) };
        check (args);
        if (::testing::Test::HasFailure())
            return;
    }

    const auto edges = edgeArguments();
    for (size_t i = 0; i < edges.size(); ++i)
    {
        const float args[4] = { edges[i], edges[(i + 1) % edges.size()], 0.3f, edges[(i + 7) % edges.size()] };
        check (args);
    }
}

TEST (LaneTangents, DoubleTangentRoundedToFloatIsTheLibrarys)
{
    // The transistor ladder's tuning: x = c × π / 2 for every float cutoff c it allows.
    auto check = [] (float c0, float c1)
    {
        const double x0 = (double) c0 * piD / 2.0, x1 = (double) c1 * piD / 2.0;
        const auto got = LaneTangents::tanRoundedToFloat (DoublePair (x0, x1));
        EXPECT_TRUE (sameBits (got.lane (0), (float) std::tan (x0), c0));
        EXPECT_TRUE (sameBits (got.lane (1), (float) std::tan (x1), c1));
    };

    const std::uint32_t end = bitsOf (0.999f) + 1;
    for (std::uint32_t b = 0; b < end; b += 2 * stride)
    {
        check (floatOf (b), floatOf (end - 1 - b));
        if (::testing::Test::HasFailure())
            return;
    }

    // Cutoffs whose approximation lands too close to a halfway point between floats, so that
    // the library decides, beside cutoffs that do not.
    for (float c : { 0x1.018332p-11f, 0x1.b33222p-11f, 0x1.2fe398p-10f, 0x1.ecb266p-10f })
        check (c, 0.25f);

    for (float c : edgeArguments())
        check (c, c * 0.5f);
}

TEST (LaneTanh, PanLawIsTheLibrarysForEveryBalance)
{
    // (float) (1.15 × tanh (2.5 s)) for every float balance s in 0..1, in pairs whose lanes
    // take different branches (s and 1 - s), and outside that range.
    auto check = [] (float s0, float s1)
    {
        const auto got = LaneTanh::scaledTanhToFloat (DoublePair ((double) s0, (double) s1), 2.5, 1.15);
        EXPECT_TRUE (sameBits (got.lane (0), (float) (1.15 * std::tanh (2.5 * (double) s0)), s0));
        EXPECT_TRUE (sameBits (got.lane (1), (float) (1.15 * std::tanh (2.5 * (double) s1)), s1));
    };

    const std::uint32_t end = bitsOf (1.0f) + 1;
    for (std::uint32_t b = 0; b < end; b += stride)
    {
        const float s = floatOf (b);
        check (s, 1.0f - s);
        if (::testing::Test::HasFailure())
            return;
    }

    for (float s : edgeArguments())
        check (s, 0.5f);
    check (1.4e-45f, 1.0f);   // a smoothed gain that has decayed to the smallest float
}
