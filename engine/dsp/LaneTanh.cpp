/*
 * Holds the constants for the SSE2 tanh path, each stored twice in an aligned pair so that a
 * single 16-byte load fills both lanes.
 */
#include "engine/dsp/LaneTanh.h"

#if TIDEWARP_SSE2_LANES
namespace Dsp::TanhDetail
{
    namespace
    {
        constexpr Both both (double c) noexcept { return { { c, c } }; }
    }

    const Both rationalLimit = both (0.625), one = both (1.0), two = both (2.0);
    const Both log2e = both (1.4426950408889634), roundingMagic = both (6755399441055744.0);   // 1.5 × 2^52
    // ln 2 is split in two so that subtracting k times each part in turn keeps r more precise than
    // one double would allow.
    const Both ln2High = both (6.93147180369123816490e-01), ln2Low = both (1.90821492927058770002e-10);
    // exponential reads entries n and n + 1 for n up to 12, which is why there are 14 entries.
    const Both inverseFactorials[14] = {
        both (1.0), both (1.0), both (1.0 / 2.0), both (1.0 / 6.0), both (1.0 / 24.0), both (1.0 / 120.0),
        both (1.0 / 720.0), both (1.0 / 5040.0), both (1.0 / 40320.0), both (1.0 / 362880.0), both (1.0 / 3628800.0),
        both (1.0 / 39916800.0), both (1.0 / 479001600.0), both (1.0 / 6227020800.0) };

    // tanh (y) = y + y s P(s) / Q(s), s = y², for |y| ≤ 0.625.
    const Both p0 = both (-9.64399179425052238628e-1), p1 = both (-9.92877231001918586564e1),
               p2 = both (-1.61468768441708447952e3);
    // Q's leading coefficient is 1, because approximateTanh adds s before its first multiply, so
    // no q3 is stored.
    const Both q0 = both (1.12811678491632931402e2), q1 = both (2.23548839060100448583e3),
               q2 = both (4.84406305325125486048e3);
}
#endif
