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

    The type is set from the message thread (`setType`) while the audio thread filters: the
    setter stores the type and then raises `stateDirty`; the next processing call picks the
    type up, clears that type's state and filters the whole call with it.
*/
class ResonantFilter
{
public:
    ResonantFilter();

    /** Filters n samples in place, one cutoff control per sample. Audio thread. */
    void processBlock (float* samples, int n, const float* cutoffs, float resonance, float drive) noexcept;

    /** Filters n samples in place with one cutoff control for all of them. Audio thread. */
    void processBlockFixedCutoff (float* samples, int n, float resonance, float drive, float cutoff) noexcept;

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

    enum class CutoffMode { perSample, fixed };

    void process (float* samples, int n, const float* cutoffs, float cutoff, CutoffMode mode,
                  float resonance, float drive) noexcept;
    void designAntiAlias (float hostRate) noexcept;
    void resetState (int forType) noexcept;
    bool stateIsFinite (int forType) const noexcept;

    /** Filters m values at the processing rate: drive, the type's filter, make-up. Audio thread. */
    void filterDirect (float* values, int m, const float* cutoffs, float cutoff, CutoffMode mode,
                       float resonance, float drive, int forType) noexcept;

    template <bool perSample> void runLadder (float* x, int m, const float* c, float fixedC, float resonance) noexcept;
    template <bool perSample> void runTwoPole (float* x, int m, const float* c, float fixedC, float resonance) noexcept;
    template <bool perSample> void runDiode (float* x, int m, const float* c, float fixedC, float resonance) noexcept;
    template <bool perSample> void runSvf (float* x, int m, const float* c, float fixedC, float resonance, int forType) noexcept;

    // Every type's state is held inline so that a type change never allocates on the
    // audio thread; only the current type's state is in use.
    LadderState ladder;
    TwoPoleState twoPole;
    SvfState svf;
    DiodeState diode;

    int activeType = 0;   // the type whose state the audio thread last reset; audio thread only

    Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<16>, 1, Dsp::DirectFormII> antiAlias { 16 };
    float previousCutoff = 0.0f;
    float antiAliasRate = 0.0f;   // host rate the anti-alias filter was designed for (0: not yet)
};
