/*
 * Publishes the shared transport values and derives the cycle lengths renderers use. setSampleRate
 * and setTempo check their input before storing, so sampleRate and lengthBpm only ever hold
 * positive, finite values and cycleLengthSamples can divide by lengthBpm without a check.
 */
#include "engine/TransportGlobals.h"
#include "engine/SafeMath.h"

#include <cmath>

std::atomic<float> TransportGlobals::sampleRate { 44100.0f };
std::atomic<float> TransportGlobals::sampleRateRatio { 1.0f };
std::atomic<double> TransportGlobals::bpm { 120.0 };
std::atomic<double> TransportGlobals::lengthBpm { 120.0 };
std::atomic<double> TransportGlobals::ppqPosition { 0.0 };
std::atomic<bool> TransportGlobals::isPlaying { false };
std::atomic<int> TransportGlobals::blockSize { 4096 };

void TransportGlobals::setSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return;

    const auto rateF = (float) rate;
    sampleRate.store (rateF);
    sampleRateRatio.store (rateF / 44100.0f);
}

void TransportGlobals::setTempo (double newBpm) noexcept
{
    // Stored unchecked, so readers see the host's report as it is, zero included.
    bpm.store (newBpm);

    if (std::isfinite (newBpm) && newBpm > 0.0)
        lengthBpm.store (newBpm);
}

int TransportGlobals::cycleLengthSamples (float beats) noexcept
{
    // The cycle length is computed the way the engine always has: beats × rate × 60 in
    // single precision, divided by the tempo in double.
    const double samples = (double) (beats * sampleRate.load() * 60.0f) / lengthBpm.load();
    // For example, 1 beat at 44100 Hz and 120 BPM gives 44100 × 60 / 120 = 22050 samples.
    return juce::jlimit (1, maxCycleSamples, saturatingInt (samples));
}
