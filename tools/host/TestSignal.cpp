/*
 * Parses a test-signal spec and renders it as stereo audio: either a sine copied to both channels,
 * or xorshift noise. The noise fills the left channel and then the right from one generator, so
 * the two channels differ while every call yields the same samples. describe gives a short label
 * for printing.
 */
#include "host/TestSignal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace tidewarp::host
{

bool TestSignal::parse (const std::string& text, TestSignal& signal, std::string& error)
{
    signal = TestSignal {};
    if (text == "noise")
    {
        signal.kind = Kind::noise;
        return true;
    }
    if (text == "sine")
        return true;
    if (text.rfind ("sine:", 0) == 0)
    {
        const std::string number = text.substr (5);
        char* end = nullptr;
        const double hz = std::strtod (number.c_str(), &end);
        // Refuses "sine:" (empty), trailing text such as "440Hz", infinities, NaN, zero or
        // negative values, and anything above 1e6.
        if (number.empty() || end == nullptr || *end != '\0' || ! std::isfinite (hz) || hz <= 0.0 || hz > 1.0e6)
        {
            error = "bad sine frequency '" + number + "' (want a number of Hz above 0)";
            return false;
        }
        signal.frequency = hz;
        return true;
    }
    error = "unknown signal '" + text + "' (want sine, sine:HZ or noise)";
    return false;
}

AudioData TestSignal::generate (double sampleRate, std::size_t frames) const
{
    AudioData audio;
    audio.sampleRate = sampleRate;
    audio.resize (2, frames);

    if (kind == Kind::sine)
    {
        // The phase advance per sample, in radians: 440 Hz at 44100 Hz gives about 0.0627.
        const double step = 2.0 * M_PI * frequency / sampleRate;
        for (std::size_t i = 0; i < frames; ++i)
        {
            // The phase comes from i on every sample instead of being accumulated, so rounding
            // does not build up over long signals.
            const auto value = (float) (amplitude * std::sin (step * (double) i));
            audio.channels[0][i] = value;
            audio.channels[1][i] = value;
        }
        return audio;
    }

    // xorshift32: small, fast and the same on every machine.
    std::uint32_t state = 0x9e3779b9u;
    // One generator state runs through the left channel and then into the right, so the right
    // continues the sequence instead of repeating it.
    for (auto& channel : audio.channels)
        for (auto& sample : channel)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // state / 2^31 spans 0 up to just under 2, so subtracting 1 gives -1..1; with an
            // amplitude of 0.5, samples stay within ±0.5.
            sample = (float) (amplitude * ((double) state / 2147483648.0 - 1.0));
        }
    return audio;
}

std::string TestSignal::describe() const
{
    if (kind == Kind::noise)
        return "white noise";
    char text[64];
    // %g prints 440 as "440" and 1000000 as "1e+06".
    std::snprintf (text, sizeof (text), "sine %g Hz", frequency);
    return text;
}

} // namespace tidewarp::host
