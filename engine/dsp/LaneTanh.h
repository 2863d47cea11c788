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
    inline FloatPair LaneTanh::scaledTanhToFloat (DoublePair in, double slope, double scale) noexcept
    {
        const __m128d x = in.v;
        const __m128d y = _mm_mul_pd (_mm_set1_pd (slope), x);
        const __m128d rationalLimit = _mm_set1_pd (0.625);
        const int upperLanes = _mm_movemask_pd (_mm_cmpgt_pd (y, rationalLimit)) & 3;

        __m128d t = _mm_setzero_pd();
        if (upperLanes != 0)
        {
            // e = exp (2y) = 2^k e^r, |r| ≤ ln 2 / 2, e^r by its Taylor series to r^13, summed
            // in a tree (r², r⁴, r⁸) rather than one long chain.
            const __m128d y2 = _mm_add_pd (y, y);
            const __m128i k = _mm_cvtpd_epi32 (_mm_mul_pd (y2, _mm_set1_pd (1.4426950408889634)));
            const __m128d kd = _mm_cvtepi32_pd (k);
            const __m128d r = _mm_sub_pd (_mm_sub_pd (y2, _mm_mul_pd (kd, _mm_set1_pd (6.93147180369123816490e-01))),
                                          _mm_mul_pd (kd, _mm_set1_pd (1.90821492927058770002e-10)));
            auto term = [r] (double c0, double c1) { return _mm_add_pd (_mm_set1_pd (c0), _mm_mul_pd (_mm_set1_pd (c1), r)); };
            const __m128d r2 = _mm_mul_pd (r, r);
            const __m128d r4 = _mm_mul_pd (r2, r2);
            const __m128d r8 = _mm_mul_pd (r4, r4);
            const __m128d u0 = _mm_add_pd (term (1.0, 1.0), _mm_mul_pd (term (1.0 / 2.0, 1.0 / 6.0), r2));
            const __m128d u1 = _mm_add_pd (term (1.0 / 24.0, 1.0 / 120.0), _mm_mul_pd (term (1.0 / 720.0, 1.0 / 5040.0), r2));
            const __m128d u2 = _mm_add_pd (term (1.0 / 40320.0, 1.0 / 362880.0), _mm_mul_pd (term (1.0 / 3628800.0, 1.0 / 39916800.0), r2));
            const __m128d u3 = term (1.0 / 479001600.0, 1.0 / 6227020800.0);
            const __m128d p = _mm_add_pd (_mm_add_pd (u0, _mm_mul_pd (u1, r4)), _mm_mul_pd (_mm_add_pd (u2, _mm_mul_pd (u3, r4)), r8));
            const __m128i exponent = _mm_slli_epi64 (_mm_unpacklo_epi32 (_mm_add_epi32 (k, _mm_set1_epi32 (1023)), _mm_setzero_si128()), 52);
            const __m128d e = _mm_mul_pd (p, _mm_castsi128_pd (exponent));
            t = _mm_sub_pd (_mm_set1_pd (1.0), _mm_div_pd (_mm_set1_pd (2.0), _mm_add_pd (e, _mm_set1_pd (1.0))));
        }
        if (upperLanes != 3)
        {
            // y + y s P(s) / Q(s), s = y².
            const __m128d s = _mm_mul_pd (y, y);
            __m128d p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (-9.64399179425052238628e-1), s), _mm_set1_pd (-9.92877231001918586564e1));
            p = _mm_add_pd (_mm_mul_pd (p, s), _mm_set1_pd (-1.61468768441708447952e3));
            __m128d q = _mm_add_pd (s, _mm_set1_pd (1.12811678491632931402e2));
            q = _mm_add_pd (_mm_mul_pd (q, s), _mm_set1_pd (2.23548839060100448583e3));
            q = _mm_add_pd (_mm_mul_pd (q, s), _mm_set1_pd (4.84406305325125486048e3));
            const __m128d lower = _mm_add_pd (y, _mm_mul_pd (_mm_mul_pd (y, s), _mm_div_pd (p, q)));
            const __m128d upperMask = _mm_cmpgt_pd (y, rationalLimit);
            t = _mm_or_pd (_mm_and_pd (upperMask, t), _mm_andnot_pd (upperMask, lower));
        }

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
