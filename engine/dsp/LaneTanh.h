#pragma once

#include "engine/dsp/FloatLanes.h"

#include <cmath>

/** (float) (scale × std::tanh (slope × x)) for both lanes of a pair, giving exactly the bits
    of that expression with the C library's tanh: the pan law's gain of every sample.

    The hyperbolic tangent is evaluated within 2 units in the last place of a double (a
    rational approximation below 0.625, 1 − 2 / (e^2y + 1) above it); the library is within
    one unit. Both therefore round to the same float unless the scaled value lies within
    `roundingBand` units of a double of a point halfway between two floats (about one value
    in four million), or the argument lies outside 0 ≤ slope × x ≤ 20: those lanes use the
    library call itself. Below 2^-55 the library returns its argument itself, and so does
    this. The tests compare the pan law with the library call for every float in 0..1.

    Without SSE2 this simply calls the library per lane.
*/
namespace Dsp
{
    struct LaneTanh
    {
        static FloatPair scaledTanhToFloat (DoublePair x, double slope, double scale) noexcept;

        static constexpr int roundingBand = 64;
        static constexpr double fastLimit = 20.0;
    };

#if TIDEWARP_SSE2_LANES
    namespace TanhDetail
    {
        /** Both lanes of a constant, read as one aligned 16-byte load. The values live in
            LaneTanh.cpp: a compiler that sees two equal lanes rebuilds them from one double
            with two more instructions at every use. */
        struct alignas (16) Both { double v[2]; };
        inline __m128d load (const Both& c) noexcept { return _mm_load_pd (c.v); }

        extern const Both rationalLimit, one, two, log2e, roundingMagic, ln2High, ln2Low;
        extern const Both inverseFactorials[14];   // 1 / n! for n = 0 .. 13
        extern const Both p0, p1, p2, q0, q1, q2;

        /** exp (x) for 1.25 ≤ x ≤ 40: 2^k e^r, |r| ≤ ln 2 / 2, e^r by its Taylor series to
            r^13 summed in a tree (r², r⁴, r⁸) rather than one long chain. k is rounded with
            the 1.5 × 2^52 trick, which also leaves it in the low bits of the sum. */
        inline __m128d exponential (__m128d x) noexcept
        {
            const __m128d shifted = _mm_add_pd (_mm_mul_pd (x, load (log2e)), load (roundingMagic));
            const __m128d kd = _mm_sub_pd (shifted, load (roundingMagic));
            const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (kd, load (ln2High))), _mm_mul_pd (kd, load (ln2Low)));
            const Both* c = inverseFactorials;
            auto term = [r, c] (int n) { return _mm_add_pd (load (c[n]), _mm_mul_pd (load (c[n + 1]), r)); };
            const __m128d r2 = _mm_mul_pd (r, r);
            const __m128d r4 = _mm_mul_pd (r2, r2);
            const __m128d r8 = _mm_mul_pd (r4, r4);
            const __m128d u0 = _mm_add_pd (term (0), _mm_mul_pd (term (2), r2));
            const __m128d u1 = _mm_add_pd (term (4), _mm_mul_pd (term (6), r2));
            const __m128d u2 = _mm_add_pd (term (8), _mm_mul_pd (term (10), r2));
            const __m128d p = _mm_add_pd (_mm_add_pd (u0, _mm_mul_pd (u1, r4)), _mm_mul_pd (_mm_add_pd (u2, _mm_mul_pd (term (12), r4)), r8));
            // 2^k: k sits in the low bits of the shifted sum, above the magic's own bits.
            const __m128i k = _mm_sub_epi64 (_mm_castpd_si128 (shifted), _mm_castpd_si128 (load (roundingMagic)));
            const __m128i scale = _mm_slli_epi64 (_mm_add_epi64 (k, _mm_set1_epi64x (1023)), 52);
            return _mm_mul_pd (p, _mm_castsi128_pd (scale));
        }

        /** tanh (y), 0 ≤ y ≤ 20: 1 − 2 / (e^2y + 1) above 0.625, y + y s P(s) / Q(s) (s = y²)
            below. upperLanes: which lanes lie above. */
        inline __m128d approximateTanh (__m128d y, int upperLanes) noexcept
        {
            __m128d t = _mm_setzero_pd();
            if (upperLanes != 0)
                t = _mm_sub_pd (load (one), _mm_div_pd (load (two), _mm_add_pd (exponential (_mm_add_pd (y, y)), load (one))));
            if (upperLanes != 3)
            {
                const __m128d s = _mm_mul_pd (y, y);
                const __m128d p = _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (load (p0), s), load (p1)), s), load (p2));
                const __m128d q = _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (s, load (q0)), s), load (q1)), s), load (q2));
                const __m128d lower = _mm_add_pd (y, _mm_mul_pd (_mm_mul_pd (y, s), _mm_div_pd (p, q)));
                const __m128d upperMask = _mm_cmpgt_pd (y, load (rationalLimit));
                t = _mm_or_pd (_mm_and_pd (upperMask, t), _mm_andnot_pd (upperMask, lower));
            }
            return t;
        }
    }

    inline FloatPair LaneTanh::scaledTanhToFloat (DoublePair in, double slope, double scale) noexcept
    {
        const __m128d x = in.v;
        const __m128d y = _mm_mul_pd (_mm_set1_pd (slope), x);
        const int upperLanes = _mm_movemask_pd (_mm_cmpgt_pd (y, TanhDetail::load (TanhDetail::rationalLimit))) & 3;
        __m128d t = TanhDetail::approximateTanh (y, upperLanes);

        // Below 2^-55 the library gives the argument itself (also -0): so does this, and
        // the rounding then needs no check.
        const __m128d tiny = _mm_cmplt_pd (y, _mm_set1_pd (0x1p-55));
        t = _mm_or_pd (_mm_and_pd (tiny, y), _mm_andnot_pd (tiny, t));

        const __m128d scaled = _mm_mul_pd (_mm_set1_pd (scale), t);
        const __m128 rounded = _mm_cvtpd_ps (scaled);

        const __m128d inRange = _mm_and_pd (_mm_cmpge_pd (y, _mm_setzero_pd()), _mm_cmple_pd (y, _mm_set1_pd (fastLimit)));
        const int slowLanes = ((uncertainRoundingLanes (DoublePair (scaled), roundingBand) & ~_mm_movemask_pd (tiny))
                               | ~_mm_movemask_pd (inRange)) & 3;
        if (slowLanes == 0)
            return FloatPair (rounded);

        alignas (16) float lanes[4];
        alignas (16) double args[2];
        _mm_store_ps (lanes, rounded);
        _mm_store_pd (args, x);
        for (int i = 0; i < 2; ++i)
            if ((slowLanes >> i) & 1)
                lanes[i] = (float) (scale * std::tanh (slope * args[i]));
        return FloatPair (_mm_load_ps (lanes));
    }
#else
    inline FloatPair LaneTanh::scaledTanhToFloat (DoublePair x, double slope, double scale) noexcept
    {
        return { (float) (scale * std::tanh (slope * x.a)), (float) (scale * std::tanh (slope * x.b)) };
    }
#endif
}
