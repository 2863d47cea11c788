#pragma once

#include "engine/EffectTypes.h"
#include "engine/dsp/SmoothedFilterDesign.h"

#include <atomic>

/** One channel of the "Filter" slot's resonant filter: three nonlinear zero-delay-feedback
    ladders and five state-variable filters (`FilterType`), with resonance and drive.

    The cutoff control c in 0..1 means c × 22050 Hz for the ladders and the two-pole filter
    and c × 20000 Hz for the state-variable types, at every host sample rate. Up to 80000 Hz
    the filter runs at twice the host rate (zero-stuffing, a Butterworth anti-alias low-pass,
    decimation by summing sample pairs) so the nonlinear stages alias less; above that it runs
    at the host rate. Each type's cutoff is held below the point where its tuning would turn
    unstable, the state-variable damping stays positive at any resonance, and a state that
    became non-finite starts again from silence.

    The type may be set from any thread (`setType`) while the audio thread filters: the
    setter stores the type and then raises `stateDirty`; the next processing call picks the
    type up, clears that type's state and filters the whole call with it. The "Filter" slot
    hands a new type to both its channels at the start of a block (`EffectUnit`).

    A stereo slot runs its two filters together (`processStereo`): the two channels go
    through every step side by side, one SIMD lane each, which costs little more than one
    channel since each channel's filter is a long chain of dependent operations. Every
    operation and its rounding stay those of the channel on its own.
*/
class ResonantFilter
{
public:
    ResonantFilter();

    /** Filters n samples in place, one cutoff control per sample. Audio thread. */
    void processBlock (float* samples, int n, const float* cutoffs, float resonance, float drive) noexcept;

    /** Filters n samples in place with one cutoff control for all of them. Audio thread. */
    void processBlockFixedCutoff (float* samples, int n, float resonance, float drive, float cutoff) noexcept;

    /** The two channels of a stereo pair of filters at once: exactly
        left.processBlock (leftSamples, n, leftCutoffs, …) followed by
        right.processBlock (rightSamples, n, rightCutoffs, …). Audio thread. */
    static void processStereo (ResonantFilter& left, ResonantFilter& right, float* leftSamples, float* rightSamples,
                               int n, const float* leftCutoffs, const float* rightCutoffs,
                               float resonance, float drive) noexcept;

    /** The same with one cutoff control per channel for all n samples (each channel's
        processBlockFixedCutoff). Audio thread. */
    static void processStereoFixedCutoff (ResonantFilter& left, ResonantFilter& right, float* leftSamples,
                                          float* rightSamples, int n, float resonance, float drive,
                                          float leftCutoff, float rightCutoff) noexcept;

    /** Stores the type unchecked (a type outside 0..7 filters nothing) and requests a state
        reset, also when the type is the same as before. Any thread. */
    void setType (int newType) noexcept;
    void setType (FilterType newType) noexcept { setType ((int) newType); }

    /** The type last set. Any thread. */
    int getType() const noexcept { return type.load (std::memory_order_relaxed); }

    /** Chunk length of the host-rate work (the oversampled path works on twice as many values). */
    static constexpr int chunkSize = 128;

    /** Host rates above this run the filter directly, without oversampling. */
    static constexpr float directPathAboveRate = 80000.0f;

    /** Set by setType; the next processing call clears it and resets the per-type state. */
    std::atomic<bool> stateDirty { false };

    /** FilterType as an int, 0..7 (0 at construction); written through setType. */
    std::atomic<int> type { 0 };

private:
    struct LadderState { float z = 0, s0 = 0, s1 = 0, s2 = 0, s3 = 0; };
    struct TwoPoleState { float s0 = 0, s1 = 0; };
    struct DiodeState { float s0 = 0, s1 = 0, s2 = 0, s3 = 0; };
    struct SvfState
    {
        float cutoffHz = 1000.0f, Q = 1.0f, sampleRate = 44100.0f, g = 1.0f, R = 1.0f, s1 = 0, s2 = 0;
    };

    /** One channel of a call: its filter, its samples and its cutoff control(s). */
    struct Channel
    {
        ResonantFilter* filter;
        float* samples;
        const float* cutoffs;   // per-sample entry; null for the fixed entry
        float cutoff;           // fixed entry
    };

    /** Filters one channel, or two in lockstep (the pipeline and the per-type kernels). */
    struct Lockstep;

    using AntiAliasFilter = Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<16>, 1, Dsp::DirectFormII>;

    static void process (Channel* channels, int numChannels, int n, float resonance, float drive) noexcept;
    void takeTypeChange() noexcept;
    void designAntiAlias (float hostRate) noexcept;
    void resetState (int forType) noexcept;
    bool stateIsFinite (int forType) const noexcept;

    // Every type's state is held inline so that a type change never allocates on the
    // audio thread; only the current type's state is in use.
    struct TypeStates
    {
        LadderState ladder;
        TwoPoleState twoPole;
        SvfState svf;
        DiodeState diode;
    };
    TypeStates states;

    int activeType = 0;   // the type whose state the audio thread last reset; audio thread only

    AntiAliasFilter antiAlias { 16 };
    float previousCutoff = 0.0f;
    float antiAliasRate = 0.0f;   // host rate the anti-alias filter was designed for (0: not yet)
};
