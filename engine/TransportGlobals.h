#pragma once

#include <atomic>

/** The transport values every instance in the host process shares.

    Any instance may write them (a second instance overwrites what the first wrote);
    the audio threads, envelope renderers and the editor read them. Each value is an
    atomic of its own so that a reader never sees a torn value; there is no ordering
    between the fields and none is needed.
*/
struct TransportGlobals
{
    static std::atomic<float> sampleRate;      // Hz, initially 44100
    static std::atomic<float> sampleRateRatio; // sampleRate / 44100
    static std::atomic<double> bpm;            // host tempo as last reported (may be 0)
    static std::atomic<double> lengthBpm;      // last positive, finite tempo: what cycle lengths use
    static std::atomic<double> ppqPosition;    // song position in quarter notes
    static std::atomic<bool> isPlaying;
    static std::atomic<int> blockSize;         // expected block size, initially 4096

    /** Stores a new sample rate and its ratio to 44100. Ignores non-positive or non-finite rates. */
    static void setSampleRate (double rate) noexcept;

    /** Records the host tempo; only a positive, finite tempo changes the tempo used for lengths. */
    static void setTempo (double newBpm) noexcept;

    /** Samples in one cycle of `beats` beats at the length tempo and current rate, as the
        envelope renderers want it: at least 1 and at most `maxCycleSamples`. */
    static int cycleLengthSamples (float beats) noexcept;

    /** Longest table a renderer is ever asked for (4 beats at 20 BPM and 384 kHz). */
    static constexpr int maxCycleSamples = 4 * 60 * 384000 / 20;
};
