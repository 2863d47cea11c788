#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && ! defined(TIDEWARP_PORTABLE_LANES)
 #include <emmintrin.h>
 #define TIDEWARP_SSE2_LANES 1
#else
 #define TIDEWARP_SSE2_LANES 0
#endif

/** Float (and double) lanes for code that runs the two channels of a stereo filter in
    lockstep, one lane each (`FloatPair`), or a batch of independent values four at a time
    (`FloatQuad`).

    Every operation is the plain IEEE operation on each lane, rounded exactly as the scalar
    operation would be: running a channel in a lane gives the same bits as running it alone
    with scalar code (the build keeps -ffp-contract=off, so nothing is fused). On x86-64 the
    lanes live in an SSE register (a pair in its low half); elsewhere, or with
    TIDEWARP_PORTABLE_LANES defined, they are plain floats.

    lessOr and greaterOr are the two ordered comparisons of std::min / std::max with their
    operand order spelt out, so that NaN passes or stops exactly as in the scalar code.
*/
namespace Dsp
{
#if TIDEWARP_SSE2_LANES
    template <int N>
    struct FloatLanes
    {
        static_assert (N == 2 || N == 4, "a pair or a quad");
        static constexpr int size = N;

        __m128 v;

        FloatLanes() noexcept : v (_mm_setzero_ps()) {}
        explicit FloatLanes (__m128 value) noexcept : v (value) {}
        FloatLanes (float all) noexcept : v (_mm_set1_ps (all)) {}
        FloatLanes (float left, float right) noexcept : v (_mm_setr_ps (left, right, 0.0f, 0.0f)) {}

        /** N adjacent floats. */
        static FloatLanes load (const float* p) noexcept
        {
            if constexpr (N == 2)
                return FloatLanes (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))));
            else
                return FloatLanes (_mm_loadu_ps (p));
        }
        void store (float* p) const noexcept
        {
            if constexpr (N == 2)
                _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v));
            else
                _mm_storeu_ps (p, v);
        }

        /** A pair from two separate channel arrays: lane 0 from *left, lane 1 from *right. */
        static FloatLanes loadLanes (const float* left, const float* right) noexcept
        {
            static_assert (N == 2, "pairs only");
            return FloatLanes (_mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right)));
        }
        void storeLanes (float* left, float* right) const noexcept
        {
            static_assert (N == 2, "pairs only");
            _mm_store_ss (left, v);
            _mm_store_ss (right, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        float lane (int i) const noexcept
        {
            alignas (16) float values[4];
            _mm_store_ps (values, v);
            return values[i];
        }

        friend FloatLanes operator+ (FloatLanes a, FloatLanes b) noexcept { return FloatLanes (_mm_add_ps (a.v, b.v)); }
        friend FloatLanes operator- (FloatLanes a, FloatLanes b) noexcept { return FloatLanes (_mm_sub_ps (a.v, b.v)); }
        friend FloatLanes operator* (FloatLanes a, FloatLanes b) noexcept { return FloatLanes (_mm_mul_ps (a.v, b.v)); }
        friend FloatLanes operator/ (FloatLanes a, FloatLanes b) noexcept { return FloatLanes (_mm_div_ps (a.v, b.v)); }
        FloatLanes& operator+= (FloatLanes b) noexcept { v = _mm_add_ps (v, b.v); return *this; }

        /** a < b ? a : b, lane by lane (NaN in a gives b). */
        friend FloatLanes lessOr (FloatLanes a, FloatLanes b) noexcept { return FloatLanes (_mm_min_ps (a.v, b.v)); }
        /** a > b ? a : b, lane by lane (NaN in a gives b). */
        friend FloatLanes greaterOr (FloatLanes a, FloatLanes b) noexcept { return FloatLanes (_mm_max_ps (a.v, b.v)); }

        /** v where it is a number, replacement where it is NaN. */
        friend FloatLanes nanTo (FloatLanes a, FloatLanes replacement) noexcept
        {
            const __m128 isNaN = _mm_cmpunord_ps (a.v, a.v);
            return FloatLanes (_mm_or_ps (_mm_and_ps (isNaN, replacement.v), _mm_andnot_ps (isNaN, a.v)));
        }

        /** Lane 0 of first, the other lanes of rest. */
        friend FloatLanes firstLaneThen (FloatLanes first, FloatLanes rest) noexcept
        {
            return FloatLanes (_mm_move_ss (rest.v, first.v));
        }
    };

    struct DoublePair
    {
        __m128d v;

        DoublePair() noexcept : v (_mm_setzero_pd()) {}
        explicit DoublePair (__m128d value) noexcept : v (value) {}
        DoublePair (double both) noexcept : v (_mm_set1_pd (both)) {}
        DoublePair (double left, double right) noexcept : v (_mm_setr_pd (left, right)) {}

        /** Lanes 0 and 1 of a float vector, widened exactly. */
        template <int N>
        static DoublePair widen (FloatLanes<N> f) noexcept { return DoublePair (_mm_cvtps_pd (f.v)); }
        /** Both lanes rounded to float (round to nearest, as a scalar conversion). */
        FloatLanes<2> toFloat() const noexcept { return FloatLanes<2> (_mm_cvtpd_ps (v)); }

        double lane (int i) const noexcept
        {
            alignas (16) double values[2];
            _mm_store_pd (values, v);
            return values[i];
        }

        friend DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return DoublePair (_mm_add_pd (a.v, b.v)); }
        friend DoublePair operator- (DoublePair a, DoublePair b) noexcept { return DoublePair (_mm_sub_pd (a.v, b.v)); }
        friend DoublePair operator* (DoublePair a, DoublePair b) noexcept { return DoublePair (_mm_mul_pd (a.v, b.v)); }
        friend DoublePair operator/ (DoublePair a, DoublePair b) noexcept { return DoublePair (_mm_div_pd (a.v, b.v)); }
    };

    /** The lanes (bit 0: lane 0, bit 1: lane 1) of non-negative doubles whose rounding to
        float an error of up to `band` units in the last place could change: those within
        `band` units of a point halfway between two floats (the 29 bits below a float's
        precision near 2^28), and those below the smallest normal float (but not 0), where
        floats get coarser. An approximation that lands outside these rounds to the same
        float as the exact value. */
    inline int uncertainRoundingLanes (DoublePair t, int band) noexcept
    {
        const __m128i low = _mm_and_si128 (_mm_castpd_si128 (t.v), _mm_set1_epi64x (0x1fffffff));
        const __m128i offset = _mm_sub_epi32 (low, _mm_set1_epi64x (0x10000000 - band));
        const __m128i inBand = _mm_and_si128 (_mm_cmpgt_epi32 (offset, _mm_set1_epi32 (-1)),
                                              _mm_cmplt_epi32 (offset, _mm_set1_epi32 (2 * band + 1)));
        // Each double's test sits in its low 32 bits; spread it over the lane.
        const __m128d bandLanes = _mm_castsi128_pd (_mm_shuffle_epi32 (inBand, _MM_SHUFFLE (2, 2, 0, 0)));
        const __m128d tinyNonZero = _mm_and_pd (_mm_cmplt_pd (t.v, _mm_set1_pd (1.1754943508222875e-38)),
                                                _mm_cmpneq_pd (t.v, _mm_setzero_pd()));
        return _mm_movemask_pd (_mm_or_pd (bandLanes, tinyNonZero));
    }
#else
    template <int N>
    struct FloatLanes
    {
        static_assert (N == 2 || N == 4, "a pair or a quad");
        static constexpr int size = N;

        float v[N] {};

        FloatLanes() noexcept = default;
        FloatLanes (float all) noexcept { for (auto& x : v) x = all; }
        FloatLanes (float left, float right) noexcept { v[0] = left; v[1] = right; }

        static FloatLanes load (const float* p) noexcept { FloatLanes r; for (int i = 0; i < N; ++i) r.v[i] = p[i]; return r; }
        void store (float* p) const noexcept { for (int i = 0; i < N; ++i) p[i] = v[i]; }
        static FloatLanes loadLanes (const float* left, const float* right) noexcept { return { *left, *right }; }
        void storeLanes (float* left, float* right) const noexcept { *left = v[0]; *right = v[1]; }
        float lane (int i) const noexcept { return v[i]; }

        template <typename Op>
        static FloatLanes map (FloatLanes a, FloatLanes b, Op op) noexcept
        {
            FloatLanes r;
            for (int i = 0; i < N; ++i)
                r.v[i] = op (a.v[i], b.v[i]);
            return r;
        }

        friend FloatLanes operator+ (FloatLanes a, FloatLanes b) noexcept { return map (a, b, [] (float x, float y) { return x + y; }); }
        friend FloatLanes operator- (FloatLanes a, FloatLanes b) noexcept { return map (a, b, [] (float x, float y) { return x - y; }); }
        friend FloatLanes operator* (FloatLanes a, FloatLanes b) noexcept { return map (a, b, [] (float x, float y) { return x * y; }); }
        friend FloatLanes operator/ (FloatLanes a, FloatLanes b) noexcept { return map (a, b, [] (float x, float y) { return x / y; }); }
        FloatLanes& operator+= (FloatLanes b) noexcept { *this = *this + b; return *this; }

        friend FloatLanes lessOr (FloatLanes a, FloatLanes b) noexcept { return map (a, b, [] (float x, float y) { return x < y ? x : y; }); }
        friend FloatLanes greaterOr (FloatLanes a, FloatLanes b) noexcept { return map (a, b, [] (float x, float y) { return x > y ? x : y; }); }
        friend FloatLanes nanTo (FloatLanes a, FloatLanes r) noexcept { return map (a, r, [] (float x, float y) { return x != x ? y : x; }); }
        friend FloatLanes firstLaneThen (FloatLanes first, FloatLanes rest) noexcept { rest.v[0] = first.v[0]; return rest; }
    };

    struct DoublePair
    {
        double a = 0.0, b = 0.0;

        DoublePair() noexcept = default;
        DoublePair (double both) noexcept : a (both), b (both) {}
        DoublePair (double left, double right) noexcept : a (left), b (right) {}

        template <int N>
        static DoublePair widen (FloatLanes<N> f) noexcept { return { (double) f.v[0], (double) f.v[1] }; }
        FloatLanes<2> toFloat() const noexcept { return { (float) a, (float) b }; }
        double lane (int i) const noexcept { return i == 0 ? a : b; }

        friend DoublePair operator+ (DoublePair x, DoublePair y) noexcept { return { x.a + y.a, x.b + y.b }; }
        friend DoublePair operator- (DoublePair x, DoublePair y) noexcept { return { x.a - y.a, x.b - y.b }; }
        friend DoublePair operator* (DoublePair x, DoublePair y) noexcept { return { x.a * y.a, x.b * y.b }; }
        friend DoublePair operator/ (DoublePair x, DoublePair y) noexcept { return { x.a / y.a, x.b / y.b }; }
    };

    inline int uncertainRoundingLanes (DoublePair t, int band) noexcept
    {
        int lanes = 0;
        for (int i = 0; i < 2; ++i)
        {
            const double value = t.lane (i);
            std::uint64_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            const auto low = (std::int64_t) (bits & 0x1fffffff) - 0x10000000;
            if ((low >= -band && low <= band) || (value < 1.1754943508222875e-38 && value != 0.0))
                lanes |= 1 << i;
        }
        return lanes;
    }
#endif

    using FloatPair = FloatLanes<2>;
    using FloatQuad = FloatLanes<4>;

    /** std::clamp (v, lo, hi) lane by lane: v < lo ? lo : (hi < v ? hi : v); NaN stays NaN. */
    template <int N>
    inline FloatLanes<N> clampLanes (FloatLanes<N> v, float lo, float hi) noexcept
    {
        // lessOr (hi, v) is hi < v ? hi : v, then greaterOr (lo, t) is lo > t ? lo : t.
        return greaterOr (FloatLanes<N> (lo), lessOr (FloatLanes<N> (hi), v));
    }

    /** clampFinite (v, lo, hi) lane by lane (lo ≤ hi): NaN becomes lo, the rest
        v < lo ? lo : (v > hi ? hi : v). */
    template <int N>
    inline FloatLanes<N> clampFiniteLanes (FloatLanes<N> v, float lo, float hi) noexcept
    {
        return nanTo (clampLanes (v, lo, hi), FloatLanes<N> (lo));
    }
}
