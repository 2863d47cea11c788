#pragma once

#include "engine/EffectTypes.h"
#include "engine/ParameterArray.h"
#include "engine/ResonantFilter.h"
#include "engine/SplineEnvelope.h"
#include "engine/ZeroedFloatArray.h"
#include "engine/dsp/SmoothedFilterDesign.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

/** The signal path of one effect slot.

    A unit keeps one envelope per band, moves each band's read position by its cycle mode
    (host synced from the song position, restarted by MIDI notes as a loop or once, or at a
    free rate) and applies its effect sample by sample with the envelope value as the
    control: gain ("Amp", "M.Band amp"), the resonant filter's cutoff ("Filter"), a stereo
    balance ("Pan", "M.Band pan") or sample-and-hold with bit reduction ("LoFi"). The two
    multiband types first split the signal into three bands with two Butterworth
    crossovers; the bands always add up to the input.

    processBlock runs on the audio thread under the processor's audio lock. The settings
    (type, cycle mode, tempo multiplier, split frequencies) come from other threads as
    atomics; the split filters themselves are only touched by the audio thread, which picks
    up new frequencies and a new sample rate at the start of a block.
*/
class EffectUnit
{
public:
    static constexpr int maxBlockSize = ::maxBlockSize;
    static constexpr int maxBands = maxBandsPerSlot;
    static constexpr int bandArraySize = BandPoints::arraySize;
    static constexpr int splitTransitionSamples = 256;
    static constexpr int freeRateTableLength = 44100;

    /** Applied crossovers stay inside this range (and below 0.45 × the sample rate),
        whatever was stored: the editor's own range is 20 Hz to 20 kHz. */
    static constexpr float minSplitHz = 20.0f;
    static constexpr float maxSplitFractionOfRate = 0.45f;

    EffectUnit (const ParameterArray* parameters, std::function<void (int)> retrigger);

    /** Processes the first numSamples samples of the first numChannels (1 or 2) channels
        in place. Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples, int numChannels);

    /** Recomputes the cycle length from the current tempo and rate and hands the band's
        points to its envelope (rendered on the envelope's worker). Band −1: every band in
        use. Returns the envelope's answer (for −1 the last band's). */
    bool updateEnvelopes (int band);

    /** Waits until every band in use has the table last asked for drawn, ready for the
        next block's swap, or until the millisecond counter reaches `deadline`; false when
        the time ran out first. Never the audio thread of a real-time host. */
    bool waitForEnvelopeTables (juce::uint32 deadline);

    /** Swaps in every finished table now, waiting for the envelope locks. Audio thread,
        and only when the host processes offline. */
    void swapInFinishedTables() noexcept;

    /** Stores both frequencies as given, unless either is ≤ 0; the audio thread applies them
        (clamped to a stable range) at its next block, gliding over 256 samples. */
    void setBandSplitFrequencies (float lowerHz, float upperHz);
    float getLowerSplitHz() const noexcept { return lowerSplitHz.load (std::memory_order_relaxed); }
    float getUpperSplitHz() const noexcept { return upperSplitHz.load (std::memory_order_relaxed); }

    /** Accepts 0..5 and ignores other values; band 0 renders squared tables for "Filter". */
    void setType (int type);
    int getType() const noexcept { return effectType.load (std::memory_order_relaxed); }
    bool isMultiband() const noexcept { return isMultibandType (getType()); }
    bool isPanType() const noexcept { return isPanEffectType (getType()); }

    /** Stored as given; a mode outside 0..3 runs as host synced without following the song position. */
    int getCycleMode() const noexcept { return cycleMode.load (std::memory_order_relaxed); }
    void setCycleMode (int mode) noexcept { cycleMode.store (mode, std::memory_order_relaxed); }

    float getTempoMultiplier() const noexcept { return tempoMultiplier.load (std::memory_order_relaxed); }
    void setTempoMultiplier (float multiplier) noexcept { tempoMultiplier.store (multiplier, std::memory_order_relaxed); }

    /** 0..1 through the cycle: the free phase of band 0 in free-rate mode, otherwise the
        band's position over its table length; 0 for a band outside 0..2 or without a table. */
    float getPlayPosition (int band) const;

    /** The band's read position in samples and its free-rate phase (0 for other bands). */
    int getPosition (int band) const noexcept;
    float getFreePhase (int band) const noexcept;

    /** Length of the band's current table (0 before the first render or for other bands). */
    int getTableLength (int band) const noexcept;

    /** The band point array: bands 0..2 for the multiband types, else band 0; null otherwise.
        Readers and writers on other threads than the one that owns the array use the copy
        functions below instead. */
    double* getBandArray (int band);

    /** Copies the whole band point array out, or in, under the band lock, so that a state
        save on the host's thread never sees half an edit from the editor. The audio thread
        never takes this lock. False (nothing copied) for a band the unit does not use.

        Every copy in moves the band's generation on; a copy out can give the generation of
        what it copied. An editor hands its edits in with setBandArrayIfUnchanged and the
        generation it last read or wrote, so that nothing it holds ever lands on a band that
        someone else (a state or shape load) replaced in the meantime. */
    bool copyBandArray (int band, double* destination, std::uint64_t* generation = nullptr) const;
    bool setBandArray (int band, const double* source);

    /** Copies the band in only while its generation is still `expectedGeneration`, checked
        and written under the band lock in one go; returns the new generation, or nothing
        (and nothing written) when the band was written since or the unit does not use it. */
    std::optional<std::uint64_t> setBandArrayIfUnchanged (int band, const double* source,
                                                          std::uint64_t expectedGeneration);

    /** The envelope of band 0..2 (clamped), for the views and the state format. */
    SplineEnvelope& getEnvelope (int band) noexcept { return envelopes[(size_t) juce::jlimit (0, maxBands - 1, band)]; }

    /** Sets every NaN sample of the band buffers in use to 0. Audio thread (the processor
        carries the request out at the start of a block). */
    void clearNaNSamples();

    /** Maps the band buffers' memory (zero pages until first touched) ahead of the audio
        thread, so that its first blocks take no page faults. Message thread, before
        processing starts; safe while the audio thread runs. */
    void prepareBuffers() noexcept { bandStorage.prefault(); }

    /** The Filter type's engines: both channels get the type (stored unchecked). Any thread,
        the audio thread included: the type is handed over in an atomic, and both filters
        take it together at the start of the next block, starting it from silence, unless
        it is the type they play already, which then plays on untouched however often it
        is set. Of writes from several threads the last stored wins. getFilterType gives
        the type last set, from then on. */
    int getFilterType() const noexcept { return filterType.load (std::memory_order_relaxed); }
    void setFilterType (int type) noexcept;

    /** Sets every NaN sample of the buffer (all channels, whole length) to 0. */
    static void zeroNaNSamples (juce::AudioBuffer<float>& buffer) noexcept;

private:
    using SplitFilter = Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<16>, 1, Dsp::DirectFormII>;

    int cycleLengthFor (int mode) const noexcept;
    int bandsInUse (int type) const noexcept { return bandCountOfType (type); }

    void applySplitSettings() noexcept;
    void applyFilterType() noexcept;
    void designSplitFilters (float rate) noexcept;
    void splitIntoBands (int numSamples, int numChannels) noexcept;
    static void splitAtCrossover (juce::AudioBuffer<float>& below, juce::AudioBuffer<float>& above,
                                  std::array<SplitFilter, 2>& filters, int numSamples, int numChannels) noexcept;

    void runEnvelopeSequencer (int band, int type, int mode, const juce::MidiBuffer& midi, int numSamples,
                               int tableLength, const float* table, bool transportStarted, bool playing) noexcept;
    void playPiece (int band, int type, int mode, int& pos, int offset, int count, int tableLength,
                    const float* table) noexcept;
    void processSegment (int band, int type, int offset, int count, const float* values) noexcept;
    void processConstant (int band, int type, int offset, int count, float value) noexcept;
    template <int stride>
    void applyLoFi (int offset, int count, const float* values) noexcept;

    static void readTableAtRate (const float* table, int tableLength, float& phase, float* out, int n,
                                 float increment) noexcept;

    std::array<SplineEnvelope, maxBands> envelopes;
    double bandArrays[maxBands][bandArraySize] {};
    std::uint64_t bandGenerations[maxBands] {};   // under bandLock
    mutable juce::CriticalSection bandLock;   // never taken by the audio thread
    std::atomic<float> tempoMultiplier { 1.0f };
    float gainState[maxBands][2] {};
    std::atomic<float> lowerSplitHz { 400.0f }, upperSplitHz { 4000.0f };
    std::atomic<bool> splitChanged { false };
    std::array<SplitFilter, 2> lowerSplit { SplitFilter (splitTransitionSamples), SplitFilter (splitTransitionSamples) };
    std::array<SplitFilter, 2> upperSplit { SplitFilter (splitTransitionSamples), SplitFilter (splitTransitionSamples) };
    float splitDesignRate = 0.0f;   // audio thread (and the constructor)
    std::array<std::atomic<int>, maxBands> position {};
    std::array<std::atomic<float>, maxBands> freePhase {};
    bool wasPlaying = false;
    ZeroedFloatArray bandStorage { (size_t) (maxBands * 2 * maxBlockSize) };   // the band buffers' samples
    std::array<juce::AudioBuffer<float>, maxBands> bandBuffers;
    std::atomic<int> effectType { 0 };
    bool oneShotEnded[maxBands] {};
    std::array<ResonantFilter, 2> filters;
    std::atomic<int> filterType { 0 };   // the type asked for; the filters hold the one they play
    const ParameterArray* parameters;
    std::atomic<int> cycleMode { CycleMode::hostSynced };
    std::function<void (int)> retrigger;
    float smoothedBaseCutoff = 0.0f;
    float cutoffWork[maxBlockSize];        // the Filter type's per-sample cutoffs, left
    float cutoffWorkRight[maxBlockSize];   // and right: each channel's pass ramps on its own
    float freeValues[maxBlockSize];        // scratch, written before it is read
    int holdCounter[2] {};
    float heldSample[2] {};

    JUCE_DECLARE_NON_COPYABLE (EffectUnit)
};
