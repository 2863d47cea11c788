#pragma once

#include "engine/dsp/FloatLanes.h"

#include <cmath>

/** The two tangents the resonant filters tune with, for both lanes of a pair at once, giving
    exactly the bits of the C library calls they stand for:

    - `tanOfFloat`: std::tan (float), the C library's float tangent, lane by lane.
    - `tanRoundedToFloat`: (float) std::tan (double), the double tangent rounded to float.

    A filter with a per-sample cutoff needs one tangent per sample and channel; as library
    calls, one at a time, they cost more than the filter's own arithmetic. Here a batch of
    them runs four (float) or two (double) at a time without a call.

    How they stay exact:
    - The float tangent repeats the library's own algorithm operation by operation (the
      reduction by π/2 in double, then the float polynomial and its corrections for the
      upper part of the quadrant), so every lane takes the same rounding steps.
    - The double tangent is evaluated by a rational approximation within 3 units in the last
      place of a double of the true value; the library's tangent is within one unit. Both
      round to the same float unless the value lies within a hair (`roundingBand` units of
      a double) of a point halfway between two floats, which happens for about one argument
      in four million: those lanes are handed to the library call itself.
    Arguments outside the range the fast paths are written for (negative, NaN, at or beyond
    1.5703125, just short of π/2) also go to the library call. The tests compare both
    functions with the library calls over the whole range of arguments the filters use.

    Without SSE2 both simply call the library per lane.
*/
namespace Dsp
{
    struct LaneTangents
    {
        /** std::tan (float) of each lane (a pair or a quad). */
        template <int N>
        static FloatLanes<N> tanOfFloat (FloatLanes<N> x) noexcept;

        /** (float) std::tan (double) of each lane. */
        static FloatPair tanRoundedToFloat (DoublePair x) noexcept;

        /** Highest argument either fast path handles itself. */
        static constexpr float fastLimit = 1.5703125f;

        /** Half-width, in units in the last place of a double, of the band around a
            halfway point between floats inside which the double tangent asks the library. */
        static constexpr int roundingBand = 64;
    };

#if TIDEWARP_SSE2_LANES
    namespace TangentDetail
    {
        inline __m128 floatBits (int bits) noexcept { return _mm_castsi128_ps (_mm_set1_epi32 (bits)); }
        inline __m128 select (__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
        {
            return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
        }
        inline __m128d select (__m128d mask, __m128d ifTrue, __m128d ifFalse) noexcept
        {
            return _mm_or_pd (_mm_and_pd (mask, ifTrue), _mm_andnot_pd (mask, ifFalse));
        }

        /** The library's reduction of two arguments (as doubles): n = nearest (x × 2/π),
            formed as a truncated fixed-point product; y = x − n × π/2 handed on as the float
            pair y0 + y1. Results in lanes 0 and 1 (n as int32). */
        inline void reduceByHalfPi (__m128d xd, __m128& y0, __m128& y1, __m128i& n) noexcept
        {
            const __m128i scaled = _mm_cvttpd_epi32 (_mm_mul_pd (xd, _mm_castsi128_pd (_mm_set1_epi64x (0x41645f306dc9c883LL))));
            n = _mm_srai_epi32 (_mm_add_epi32 (scaled, _mm_set1_epi32 (0x800000)), 24);
            const __m128d reduced = _mm_sub_pd (xd, _mm_mul_pd (_mm_cvtepi32_pd (n), _mm_castsi128_pd (_mm_set1_epi64x (0x3ff921fb54442d18LL))));
            y0 = _mm_cvtpd_ps (reduced);
            y1 = _mm_cvtpd_ps (_mm_sub_pd (reduced, _mm_cvtps_pd (y0)));
        }

        /** The library's kernel polynomial at x + y (|x| ≤ 0.6744): returns x + r and sets r. */
        inline __m128 kernelPolynomial (__m128 px, __m128 py, __m128& rr) noexcept
        {
            const __m128 z = _mm_mul_ps (px, px);
            const __m128 s = _mm_mul_ps (px, z);
            const __m128 w = _mm_mul_ps (z, z);

            __m128 v = _mm_add_ps (_mm_mul_ps (floatBits (0x37d95384), w), floatBits (0x3895c07a));
            v = _mm_add_ps (_mm_mul_ps (v, w), floatBits (0x398137b9));
            v = _mm_add_ps (_mm_mul_ps (v, w), floatBits (0x3abede48));
            v = _mm_add_ps (_mm_mul_ps (v, w), floatBits (0x3c11371f));
            v = _mm_add_ps (_mm_mul_ps (v, w), floatBits (0x3d5d0dd1));
            __m128 r = _mm_add_ps (_mm_mul_ps (floatBits ((int) 0xb79bae5fu), w), floatBits (0x38a3f445));
            r = _mm_add_ps (_mm_mul_ps (r, w), floatBits (0x3a1a26c8));
            r = _mm_add_ps (_mm_mul_ps (r, w), floatBits (0x3b6b6916));
            r = _mm_add_ps (_mm_mul_ps (r, w), floatBits (0x3cb327a4));
            r = _mm_add_ps (_mm_mul_ps (r, w), floatBits (0x3e088889));
            v = _mm_mul_ps (v, z);

            __m128 q = _mm_mul_ps (_mm_add_ps (v, r), s);
            q = _mm_mul_ps (_mm_add_ps (q, py), z);
            rr = _mm_add_ps (_mm_mul_ps (s, floatBits (0x3eaaaaab)), _mm_add_ps (py, q));
            return _mm_add_ps (px, rr);
        }
    }

    template <int N>
    inline FloatLanes<N> LaneTangents::tanOfFloat (FloatLanes<N> in) noexcept
    {
        constexpr int usedLanes = (1 << N) - 1;
        using namespace TangentDetail;
        const __m128 x = in.v;
        const __m128i absMask = _mm_set1_epi32 (0x7fffffff);

        const __m128i xBits = _mm_castps_si128 (x);
        const __m128i xAbs = _mm_and_si128 (xBits, absMask);

        // Most arguments (every state-variable cutoff below about 9.5 kHz) lie in
        // [0, 0.6744], where the library evaluates its polynomial directly.
        const __m128i inLowRange = _mm_or_si128 (_mm_andnot_si128 (_mm_cmpgt_epi32 (xBits, _mm_set1_epi32 (0x3f2ca13f)),
                                                                   _mm_cmpgt_epi32 (xBits, _mm_set1_epi32 (-1))),
                                                 _mm_cmpeq_epi32 (xBits, _mm_set1_epi32 ((int) 0x80000000u)));
        if ((_mm_movemask_ps (_mm_castsi128_ps (inLowRange)) & usedLanes) == usedLanes)
        {
            __m128 r;
            const __m128 tinyLanes = _mm_castsi128_ps (_mm_cmplt_epi32 (xAbs, _mm_set1_epi32 (0x39000000)));
            return FloatLanes<N> (select (tinyLanes, x, kernelPolynomial (x, _mm_setzero_ps(), r)));
        }

        // Lanes the fast path does not handle: negative (but -0), NaN, at or above the limit.
        const __m128 isMinusZero = _mm_castsi128_ps (_mm_cmpeq_epi32 (xBits, _mm_set1_epi32 ((int) 0x80000000u)));
        const __m128 inRange = _mm_and_ps (_mm_cmpge_ps (x, _mm_setzero_ps()), _mm_cmplt_ps (x, _mm_set1_ps (fastLimit)));
        __m128 slow = _mm_andnot_ps (_mm_or_ps (inRange, isMinusZero), floatBits (-1));

        // The library reduces arguments above π/4 in double (see reduceByHalfPi).
        const __m128 reduce = _mm_castsi128_ps (_mm_cmpgt_epi32 (xAbs, _mm_set1_epi32 (0x3f490fda)));
        __m128 y0, y1;
        __m128i n;
        reduceByHalfPi (_mm_cvtps_pd (x), y0, y1, n);
        if constexpr (N == 4)
        {
            __m128 y0High, y1High;
            __m128i nHigh;
            reduceByHalfPi (_mm_cvtps_pd (_mm_movehl_ps (x, x)), y0High, y1High, nHigh);
            y0 = _mm_movelh_ps (y0, y0High);
            y1 = _mm_movelh_ps (y1, y1High);
            n = _mm_unpacklo_epi64 (n, nHigh);
        }
        // n odd: the kernel returns −1 / tan (iy = −1).
        const __m128 nOdd = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (n, _mm_set1_epi32 (1)), _mm_set1_epi32 (1)));
        const __m128 minusOne = _mm_and_ps (reduce, nOdd);

        const __m128 kx = select (reduce, y0, x);
        const __m128 ky = _mm_and_ps (reduce, y1);

        // The kernel on (kx, ky, iy).
        const __m128i hx = _mm_castps_si128 (kx);
        const __m128i ix = _mm_and_si128 (hx, absMask);
        const __m128 negative = _mm_castsi128_ps (_mm_srai_epi32 (hx, 31));
        const __m128 tiny = _mm_castsi128_ps (_mm_cmplt_epi32 (ix, _mm_set1_epi32 (0x39000000)));
        const __m128 upper = _mm_castsi128_ps (_mm_cmpgt_epi32 (ix, _mm_set1_epi32 (0x3f2ca13f)));
        slow = _mm_or_ps (slow, _mm_and_ps (tiny, minusOne));

        // |x| ≥ 0.6744: work on π/4 − |x| instead.
        const __m128 signBit = floatBits ((int) 0x80000000u);
        const __m128 ax = _mm_xor_ps (kx, _mm_and_ps (negative, signBit));
        const __m128 ay = _mm_xor_ps (ky, _mm_and_ps (negative, signBit));
        const __m128 z1 = _mm_sub_ps (floatBits (0x3f490fda), ax);
        const __m128 w1 = _mm_sub_ps (floatBits (0x33222168), ay);
        const __m128 folded = _mm_add_ps (w1, z1);
        const __m128 foldedTiny = _mm_and_ps (upper, _mm_cmplt_ps (_mm_and_ps (folded, _mm_castsi128_ps (absMask)), floatBits (0x39000000)));

        const __m128 px = select (upper, folded, kx);
        const __m128 py = _mm_andnot_ps (upper, ky);

        __m128 rr;
        const __m128 sum = kernelPolynomial (px, py, rr);

        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 iy = select (minusOne, _mm_set1_ps (-1.0f), one);
        const __m128 sign = select (negative, _mm_set1_ps (-1.0f), one);

        // Lower part, iy = −1: −1 / sum, refined from its leading bits.
        const __m128 high = _mm_castsi128_ps (_mm_set1_epi32 ((int) 0xfffff000u));
        const __m128 zc = _mm_and_ps (sum, high);
        const __m128 a = _mm_div_ps (_mm_set1_ps (-1.0f), sum);
        const __m128 vv = _mm_sub_ps (rr, _mm_sub_ps (zc, px));
        const __m128 tt = _mm_and_ps (a, high);
        const __m128 ss = _mm_add_ps (_mm_mul_ps (zc, tt), one);
        const __m128 lowerMinusOne = _mm_add_ps (tt, _mm_mul_ps (_mm_add_ps (_mm_mul_ps (vv, tt), ss), a));

        // Upper part: sign × (iy − 2 (x − (sum² / (sum + iy) − r))).
        __m128 m = _mm_div_ps (_mm_mul_ps (sum, sum), _mm_add_ps (sum, iy));
        m = _mm_sub_ps (px, _mm_sub_ps (m, rr));
        const __m128 upperResult = _mm_mul_ps (sign, _mm_sub_ps (iy, _mm_add_ps (m, m)));

        // Upper part with π/4 − |x| below 2^-13: sign × iy × (1 − 2 iy × folded).
        const __m128 nearQuarter = _mm_mul_ps (_mm_mul_ps (sign, iy), _mm_sub_ps (one, _mm_mul_ps (_mm_add_ps (iy, iy), folded)));

        __m128 result = select (minusOne, lowerMinusOne, sum);
        result = select (upper, select (foldedTiny, nearQuarter, upperResult), result);
        result = select (tiny, kx, result);

        // Only the lanes in use matter.
        const int slowLanes = _mm_movemask_ps (slow) & usedLanes;
        if (slowLanes != 0)
        {
            alignas (16) float lanes[4], args[4];
            _mm_store_ps (lanes, result);
            _mm_store_ps (args, x);
            for (int i = 0; i < N; ++i)
                if ((slowLanes >> i) & 1)
                    lanes[i] = std::tan (args[i]);
            result = _mm_load_ps (lanes);
        }
        return FloatLanes<N> (result);
    }

    inline FloatPair LaneTangents::tanRoundedToFloat (DoublePair in) noexcept
    {
        using namespace TangentDetail;
        const __m128d x = in.v;
        const __m128d quarterPi = _mm_set1_pd (0.78539816339744830962);

        // tan on [0, π/4] as y + y z P(z) / Q(z), z = y²; above π/4 as 1 / tan (π/2 − x), with
        // π/2 − x formed in two parts so that the small difference keeps its precision.
        const __m128d upper = _mm_cmpgt_pd (x, quarterPi);
        const __m128d folded = _mm_add_pd (_mm_sub_pd (_mm_set1_pd (1.5707963267948966), x), _mm_set1_pd (6.123233995736766e-17));
        const __m128d y = select (upper, folded, x);
        const __m128d z = _mm_mul_pd (y, y);

        __m128d p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (-1.30936939181383777646e4), z), _mm_set1_pd (1.15351664838587416140e6));
        p = _mm_add_pd (_mm_mul_pd (p, z), _mm_set1_pd (-1.79565251976484877988e7));
        __m128d q = _mm_add_pd (z, _mm_set1_pd (1.36812963470692954678e4));
        q = _mm_add_pd (_mm_mul_pd (q, z), _mm_set1_pd (-1.32089234440210967447e6));
        q = _mm_add_pd (_mm_mul_pd (q, z), _mm_set1_pd (2.50083801823357915839e7));
        q = _mm_add_pd (_mm_mul_pd (q, z), _mm_set1_pd (-5.38695755929454629881e7));

        // tan = (y q + y z p) / q below π/4, its reciprocal above: one division for both.
        const __m128d numerator = _mm_add_pd (_mm_mul_pd (y, q), _mm_mul_pd (y, _mm_mul_pd (z, p)));
        const __m128d t = _mm_div_pd (select (upper, q, numerator), select (upper, numerator, q));
        const __m128 rounded = _mm_cvtpd_ps (t);

        // Ask the library where the rounding to float could go either way, and for
        // arguments outside [0, limit).
        const __m128d inRange = _mm_and_pd (_mm_cmpge_pd (x, _mm_setzero_pd()), _mm_cmplt_pd (x, _mm_set1_pd ((double) fastLimit)));
        const int slowLanes = (uncertainRoundingLanes (DoublePair (t), roundingBand) | ~_mm_movemask_pd (inRange)) & 3;
        if (slowLanes == 0)
            return FloatPair (rounded);

        alignas (16) float lanes[4];
        alignas (16) double args[2];
        _mm_store_ps (lanes, rounded);
        _mm_store_pd (args, x);
        for (int i = 0; i < 2; ++i)
            if ((slowLanes >> i) & 1)
                lanes[i] = (float) std::tan (args[i]);
        return FloatPair (_mm_load_ps (lanes));
    }
#else
    template <int N>
    inline FloatLanes<N> LaneTangents::tanOfFloat (FloatLanes<N> x) noexcept
    {
        for (auto& value : x.v)
            value = std::tan (value);
        return x;
    }

    inline FloatPair LaneTangents::tanRoundedToFloat (DoublePair x) noexcept
    {
        return { (float) std::tan (x.a), (float) std::tan (x.b) };
    }
#endif
}
