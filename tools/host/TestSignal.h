#pragma once

#include "host/AudioData.h"

#include <string>

namespace tidewarp::host
{

/** Generated input for renders that have no file: a sine or white noise,
    stereo, at half of full scale (-6 dBFS peak) so the plug-in's make-up gain has room. */
struct TestSignal
{
    enum class Kind
    {
        sine,
        noise
    };

    Kind kind = Kind::sine;
    double frequency = 440.0;
    double amplitude = 0.5;

    /** Parses "sine", "sine:440" or "noise"; false (with a reason) for anything else. */
    static bool parse (const std::string& text, TestSignal& signal, std::string& error);

    /** `frames` samples of two channels at `sampleRate`; the noise is the same on every
        call (fixed seed) so renders can be compared. */
    AudioData generate (double sampleRate, std::size_t frames) const;

    std::string describe() const;
};

} // namespace tidewarp::host
