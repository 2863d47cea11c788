/*
 * Measures each channel of an AudioData into a ChannelLevel by one pass over its samples, and
 * formats the resulting decibel values as text.
 */
#include "host/LevelMeter.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tidewarp::host
{

namespace
{
double toDb (double linear)
{
    // Amplitude ratio to dB, e.g. 0.5 gives 20 × log10(0.5) ≈ -6.02; zero maps to negative
    // infinity.
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}
} // namespace

std::vector<ChannelLevel> LevelMeter::measure (const AudioData& audio)
{
    std::vector<ChannelLevel> levels;
    for (const auto& channel : audio.channels)
    {
        double peak = 0.0, sumOfSquares = 0.0;
        std::size_t finite = 0, broken = 0;
        for (const float sample : channel)
        {
            // Non-finite samples are skipped entirely, so they touch neither the peak nor the RMS.
            if (! std::isfinite (sample))
            {
                ++broken;
                continue;
            }
            const double magnitude = std::fabs ((double) sample);
            peak = magnitude > peak ? magnitude : peak;
            sumOfSquares += magnitude * magnitude;
            ++finite;
        }
        ChannelLevel level;
        level.peakDb = toDb (peak);
        // RMS divides by the finite count only; an empty or all-broken channel gets 0, hence -inf.
        level.rmsDb = toDb (finite > 0 ? std::sqrt (sumOfSquares / (double) finite) : 0.0);
        level.nonFiniteSamples = broken;
        levels.push_back (level);
    }
    return levels;
}

std::string LevelMeter::formatDb (double db)
{
    if (std::isinf (db) && db < 0)
        return "-inf";
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f", db);
    return text;
}

} // namespace tidewarp::host
