#include "engine/dsp/SmoothedFilterDesign.h"

#include <cmath>

namespace Dsp
{
    void ButterworthLowPassCascade::setOrder (int newOrder, int maxOrder) noexcept
    {
        const int limit = maxOrder < 2 * maxSections ? maxOrder : 2 * maxSections;
        order = newOrder < 1 ? 1 : (newOrder > limit ? limit : newOrder);

        // The analog prototype's pole pairs sit at angles pi (2p + 1) / (2N) from the
        // imaginary axis; each pair becomes s^2 + 2 zeta s + 1 with zeta = sin of that angle.
        // An odd order leaves the real pole at -1, a first-order section (marked by 0).
        const double pi = 3.14159265358979323846;
        const int pairs = order / 2;
        for (int p = 0; p < pairs; ++p)
            damping[(size_t) p] = 2.0 * std::sin (pi * (2.0 * p + 1.0) / (2.0 * order));
        if ((order & 1) != 0)
            damping[(size_t) pairs] = 0.0;
    }

    void ButterworthLowPassCascade::design (double cutoffHz, double sampleRate) noexcept
    {
        // Keep the design strictly below Nyquist, where the pre-warp would blow up.
        const double highest = 0.499 * sampleRate;
        const double fc = cutoffHz < 1.0 ? 1.0 : (cutoffHz > highest ? highest : cutoffHz);

        const double pi = 3.14159265358979323846;
        const double k = std::tan (pi * fc / sampleRate);
        const double kk = k * k;

        const int numSections = getNumSections();
        for (int s = 0; s < numSections; ++s)
        {
            auto& section = sections[(size_t) s];
            const double twoZeta = damping[(size_t) s];

            if (twoZeta == 0.0)
            {
                // K / (s + K) through s = (1 - z^-1) / (1 + z^-1).
                const double norm = 1.0 / (1.0 + k);
                section.b0 = k * norm;
                section.b1 = section.b0;
                section.b2 = 0.0;
                section.a1 = (k - 1.0) * norm;
                section.a2 = 0.0;
            }
            else
            {
                // K^2 / (s^2 + 2 zeta K s + K^2) through the same transform.
                const double norm = 1.0 / (1.0 + twoZeta * k + kk);
                section.b0 = kk * norm;
                section.b1 = 2.0 * section.b0;
                section.b2 = section.b0;
                section.a1 = 2.0 * (kk - 1.0) * norm;
                section.a2 = (1.0 - twoZeta * k + kk) * norm;
            }
        }
    }
}
