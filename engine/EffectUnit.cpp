#include "engine/EffectUnit.h"

#include "engine/SafeMath.h"
#include "engine/TransportGlobals.h"
#include "engine/dsp/FloatLanes.h"
#include "engine/dsp/LaneTanh.h"

#include <cmath>
#include <cstring>

using Dsp::FloatPair;

namespace
{
    // Smoothing of the amp and pan gains toward the envelope value, per sample.
    constexpr float gainSmoothing = 0.15f;

    // Pan law: gain of one side for a balance value s (0.5 is the centre).
    constexpr double panScale = 1.15, panSlope = 2.5;

    inline float panGain (double s) noexcept
    {
        return (float) (panScale * std::tanh (panSlope * s));
    }

    /** The pan law for two balance values at once, bit for bit as panGain. */
    inline Dsp::FloatPair panGains (Dsp::FloatPair balance) noexcept
    {
        return Dsp::LaneTanh::scaledTanhToFloat (Dsp::DoublePair::widen (balance), panSlope, panScale);
    }

    /** A phase in [0, 1): the fraction of a finite value, 0 for anything else. Keeps a
        hostile rate from producing a NaN phase or a read outside the table. */
    inline float wrapUnitPhase (float phase) noexcept
    {
        if (! std::isfinite (phase))
            return 0.0f;
        phase -= std::floor (phase);
        return (phase >= 0.0f && phase < 1.0f) ? phase : 0.0f;
    }

    inline bool isNoteOnWithVelocity (const juce::MidiMessageMetadata& event) noexcept
    {
        return event.data != nullptr && event.numBytes >= 3
            && (event.data[0] & 0xF0) == 0x90 && event.data[2] != 0;
    }
}

EffectUnit::EffectUnit (const ParameterArray* params, std::function<void (int)> retriggerCallback)
    : parameters (params), retrigger (std::move (retriggerCallback))
{
    // The buffers start as zero pages: nothing is written here, and a unit whose bands
    // never play never touches most of them.
    for (int b = 0; b < maxBands; ++b)
    {
        float* channels[] = { bandStorage.data() + (2 * b) * maxBlockSize, bandStorage.data() + (2 * b + 1) * maxBlockSize };
        bandBuffers[(size_t) b].setDataToReferTo (channels, 2, maxBlockSize);
    }

    for (auto& p : position)
        p.store (0);
    for (auto& phase : freePhase)
        phase.store (0.0f);

    // The first parameter set of each split filter takes effect at once.
    designSplitFilters (TransportGlobals::sampleRate.load());
}

//==============================================================================
void EffectUnit::setType (int type)
{
    if (type < 0 || type >= numEffectSlots)
        return;

    effectType.store (type, std::memory_order_relaxed);
    // The Filter slot drives its cutoff with the squared envelope.
    envelopes[0].setSquareTable (type == (int) EffectType::filter);
}

void EffectUnit::setFilterType (int type) noexcept
{
    filterType.store (type, std::memory_order_relaxed);
}

// Audio thread: the type asked for reaches both filters at once, so the two channels never
// play a block on different types, and only when it is not the type they play: a filter
// given a type starts it from silence, and a host writes its automation before every
// block, which must leave a type that plays as it is.
void EffectUnit::applyFilterType() noexcept
{
    const int type = filterType.load (std::memory_order_relaxed);
    if (filters[0].getType() != type || filters[1].getType() != type)
        for (auto& filter : filters)
            filter.setType (type);
}

void EffectUnit::setBandSplitFrequencies (float lowerHz, float upperHz)
{
    if (lowerHz <= 0.0f || upperHz <= 0.0f)
        return;

    lowerSplitHz.store (lowerHz, std::memory_order_relaxed);
    upperSplitHz.store (upperHz, std::memory_order_relaxed);
    splitChanged.store (true);
}

double* EffectUnit::getBandArray (int band)
{
    if (band == 0 || (isMultiband() && band > 0 && band < maxBands))
        return bandArrays[band];
    return nullptr;
}

bool EffectUnit::copyBandArray (int band, double* destination, std::uint64_t* generation) const
{
    const auto* points = const_cast<EffectUnit*> (this)->getBandArray (band);
    if (points == nullptr || destination == nullptr)
        return false;

    const juce::ScopedLock lock (bandLock);
    std::memcpy (destination, points, sizeof (double) * (size_t) bandArraySize);
    if (generation != nullptr)
        *generation = bandGenerations[band];
    return true;
}

bool EffectUnit::setBandArray (int band, const double* source)
{
    auto* points = getBandArray (band);
    if (points == nullptr || source == nullptr)
        return false;

    const juce::ScopedLock lock (bandLock);
    std::memcpy (points, source, sizeof (double) * (size_t) bandArraySize);
    ++bandGenerations[band];
    return true;
}

std::optional<std::uint64_t> EffectUnit::setBandArrayIfUnchanged (int band, const double* source,
                                                                  std::uint64_t expectedGeneration)
{
    auto* points = getBandArray (band);
    if (points == nullptr || source == nullptr)
        return std::nullopt;

    const juce::ScopedLock lock (bandLock);
    if (bandGenerations[band] != expectedGeneration)
        return std::nullopt;

    std::memcpy (points, source, sizeof (double) * (size_t) bandArraySize);
    return ++bandGenerations[band];
}

int EffectUnit::getPosition (int band) const noexcept
{
    return (band >= 0 && band < maxBands) ? position[(size_t) band].load (std::memory_order_relaxed) : 0;
}

float EffectUnit::getFreePhase (int band) const noexcept
{
    return (band >= 0 && band < maxBands) ? freePhase[(size_t) band].load (std::memory_order_relaxed) : 0.0f;
}

int EffectUnit::getTableLength (int band) const noexcept
{
    return (band >= 0 && band < maxBands) ? envelopes[(size_t) band].getCurrentLength() : 0;
}

float EffectUnit::getPlayPosition (int band) const
{
    if (band < 0 || band >= maxBands)
        return 0.0f;

    if (getCycleMode() == CycleMode::freeRate)
        return getFreePhase (0);

    const int length = getTableLength (band);
    if (length <= 0)
        return 0.0f;
    return (float) getPosition (band) / (float) length;
}

//==============================================================================
int EffectUnit::cycleLengthFor (int mode) const noexcept
{
    if (mode == CycleMode::freeRate)
        return freeRateTableLength;

    // Read the tempo and rate as they stand now, so that a table re-rendered after the
    // host changed either follows it.
    return TransportGlobals::cycleLengthSamples (getTempoMultiplier());
}

bool EffectUnit::updateEnvelopes (int band)
{
    const int length = cycleLengthFor (getCycleMode());

    if (band == -1)
    {
        bool changed = false;
        const juce::ScopedLock lock (bandLock);
        for (int b = 0; b < bandsInUse (getType()); ++b)
            changed = envelopes[(size_t) b].update (bandArrays[b], length, true);
        return changed;
    }

    if (band < 0 || band >= maxBands)
        return false;

    const juce::ScopedLock lock (bandLock);
    return envelopes[(size_t) band].update (bandArrays[band], length, true);
}

bool EffectUnit::waitForEnvelopeTables (juce::uint32 deadline)
{
    bool settled = true;
    for (int b = 0; b < bandsInUse (getType()); ++b)
    {
        const auto left = (int) (deadline - juce::Time::getMillisecondCounter());   // wraps safely
        settled = envelopes[(size_t) b].waitUntilRendered (juce::jmax (0, left)) && settled;
    }
    return settled;
}

// Audio thread, offline only.
void EffectUnit::swapInFinishedTables() noexcept
{
    for (int b = 0; b < bandsInUse (getType()); ++b)
        if (envelopes[(size_t) b].isTableCheckSet())
            envelopes[(size_t) b].swapInNewTableWaiting();
}

//==============================================================================
void EffectUnit::designSplitFilters (float rate) noexcept
{
    // The crossovers are applied inside a range where the second-order sections stay well
    // behaved at this rate; the stored frequencies are left as they were given.
    const float highest = juce::jmax (minSplitHz, maxSplitFractionOfRate * rate);
    const float lower = clampFinite (lowerSplitHz.load (std::memory_order_relaxed), minSplitHz, highest);
    const float upper = clampFinite (upperSplitHz.load (std::memory_order_relaxed), minSplitHz, highest);

    for (int c = 0; c < 2; ++c)
    {
        Dsp::Params params;
        params[Dsp::paramSampleRate] = (double) rate;
        params[Dsp::paramOrder] = 2;

        params[Dsp::paramCutoff] = (double) lower;
        lowerSplit[(size_t) c].setParams (params);

        params[Dsp::paramCutoff] = (double) upper;
        upperSplit[(size_t) c].setParams (params);
    }

    splitDesignRate = rate;
}

// Audio thread: new split frequencies glide in; a new sample rate redesigns the crossovers
// so that they stay at the same frequencies in Hz.
void EffectUnit::applySplitSettings() noexcept
{
    const float rate = TransportGlobals::sampleRate.load();
    const bool changed = splitChanged.exchange (false);
    if (changed || rate != splitDesignRate)
        designSplitFilters (rate);
}

// Audio thread: `below` keeps what lies under the crossover, `above` receives the rest.
void EffectUnit::splitAtCrossover (juce::AudioBuffer<float>& below, juce::AudioBuffer<float>& above,
                                   std::array<SplitFilter, 2>& filters, int n, int numChannels) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        above.copyFrom (c, 0, below, c, 0, n);

    if (numChannels == 2)
    {
        SplitFilter::processPair (filters[0], below.getWritePointer (0), filters[1], below.getWritePointer (1), n);
    }
    else
    {
        float* channel[] = { below.getWritePointer (0) };
        filters[0].process (n, channel);
    }

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::subtract (above.getWritePointer (c), below.getReadPointer (c), n);
}

// Audio thread.
void EffectUnit::splitIntoBands (int n, int numChannels) noexcept
{
    using Stepper = SplitFilter::PairStepper;

    if (numChannels == 2 && Stepper::canStep (lowerSplit[0], &lowerSplit[1]) && Stepper::canStep (upperSplit[0], &upperSplit[1]))
    {
        // Both channels and both crossovers in one pass: each sample is split at the lower
        // crossover and its rest at the upper one, the four filters' chains side by side.
        Stepper lower (lowerSplit[0], &lowerSplit[1]);
        Stepper upper (upperSplit[0], &upperSplit[1]);
        float* low[] = { bandBuffers[0].getWritePointer (0), bandBuffers[0].getWritePointer (1) };
        float* mid[] = { bandBuffers[1].getWritePointer (0), bandBuffers[1].getWritePointer (1) };
        float* high[] = { bandBuffers[2].getWritePointer (0), bandBuffers[2].getWritePointer (1) };

        for (int i = 0; i < n; ++i)
        {
            const auto in = Dsp::FloatPair::loadLanes (low[0] + i, low[1] + i);
            const auto below = lower.step (Dsp::DoublePair::widen (in));
            const auto rest = in - below;
            const auto middle = upper.step (Dsp::DoublePair::widen (rest));
            below.storeLanes (low[0] + i, low[1] + i);
            middle.storeLanes (mid[0] + i, mid[1] + i);
            (rest - middle).storeLanes (high[0] + i, high[1] + i);
        }

        lower.finish();
        upper.finish();
        return;
    }

    splitAtCrossover (bandBuffers[0], bandBuffers[1], lowerSplit, n, numChannels);
    splitAtCrossover (bandBuffers[1], bandBuffers[2], upperSplit, n, numChannels);
}

//==============================================================================
// Audio thread.
void EffectUnit::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples, int numChannels)
{
    if (numSamples > maxBlockSize || numSamples < 0)
        return;

    const int type = getType();
    numChannels = juce::jmin (numChannels, 2, buffer.getNumChannels());
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());
    if (numChannels < 1 || (isPanEffectType (type) && numChannels < 2))
        return;

    applySplitSettings();
    applyFilterType();

    const bool multiband = isMultibandType (type);
    const int bands = bandsInUse (type);

    if (multiband)
    {
        // The three bands always run in step.
        const int p0 = position[0].load (std::memory_order_relaxed);
        if (position[1].load (std::memory_order_relaxed) != p0 || position[2].load (std::memory_order_relaxed) != p0)
        {
            position[1].store (p0, std::memory_order_relaxed);
            position[2].store (p0, std::memory_order_relaxed);
        }
    }

    for (int c = 0; c < numChannels; ++c)
        bandBuffers[0].copyFrom (c, 0, buffer, c, 0, numSamples);

    if (multiband)
        splitIntoBands (numSamples, numChannels);

    const int mode = getCycleMode();
    const bool playing = TransportGlobals::isPlaying.load();
    const bool transportStarted = playing && ! wasPlaying;

    for (int b = 0; b < bands; ++b)
    {
        auto& envelope = envelopes[(size_t) b];
        if (envelope.isTableCheckSet())
            envelope.swapInNewTable();

        const int length = envelope.getCurrentLength();
        if (length > 0)
            runEnvelopeSequencer (b, type, mode, midi, numSamples, length, envelope.getTable(),
                                  transportStarted, playing);
    }

    if (multiband)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, numSamples);

        for (int b = 0; b < bands; ++b)
            for (int c = 0; c < numChannels; ++c)
                buffer.addFrom (c, 0, bandBuffers[(size_t) b], c, 0, numSamples);
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, bandBuffers[0], c, 0, numSamples);
    }

    wasPlaying = playing;
}

// Audio thread.
void EffectUnit::runEnvelopeSequencer (int b, int type, int mode, const juce::MidiBuffer& midi, int n,
                                       int length, const float* table, bool transportStarted, bool playing) noexcept
{
    const bool noteMode = mode == CycleMode::noteLoop || mode == CycleMode::noteOneShot;
    int pos = position[(size_t) b].load (std::memory_order_relaxed);

    if (playing && (mode == CycleMode::hostSynced || (noteMode && transportStarted)))
    {
        float multiplier = getTempoMultiplier();
        if (multiplier <= 0.0f)
        {
            multiplier = 1.0f;
            setTempoMultiplier (1.0f);
        }

        double phase = std::fmod (TransportGlobals::ppqPosition.load(), (double) multiplier) / (double) multiplier;
        while (phase < 0.0)
            phase += 1.0;
        pos = saturatingInt ((double) length * phase);
    }

    pos %= length;
    if (pos < 0)
    {
        pos = 0;
        if (noteMode)
            retrigger (b);
    }

    float phase = wrapUnitPhase (freePhase[(size_t) b].load (std::memory_order_relaxed));

    if (mode != CycleMode::noteOneShot)
        oneShotEnded[b] = false;

    if (mode == CycleMode::freeRate)
    {
        // The rate is p² × 100 Hz. Only the fraction of a cycle per sample matters, so the
        // increment is reduced to [0, 1): a huge or non-finite rate then cannot run away.
        const auto p = (float) parameters->get (ParamIndex::freeRate);
        const float increment = wrapUnitPhase (p * p * 100.0f / TransportGlobals::sampleRate.load());

        readTableAtRate (table, length, phase, freeValues, n, increment);
        processSegment (b, type, 0, n, freeValues);

        freePhase[(size_t) b].store (phase, std::memory_order_relaxed);
        position[(size_t) b].store (pos, std::memory_order_relaxed);
        return;
    }

    // Walk the block in pieces split at the MIDI events. Offsets outside the block are
    // clamped into it, so every piece lies inside the block and the walk always advances.
    auto event = midi.cbegin();
    const auto end = midi.cend();
    int done = 0;
    int remaining = n;

    while (remaining > 0)
    {
        int piece = remaining;
        bool restart = false;

        if (event != end)
        {
            const auto metadata = *event;
            ++event;
            piece = juce::jlimit (done, n, metadata.samplePosition) - done;
            restart = noteMode && isNoteOnWithVelocity (metadata);
        }

        playPiece (b, type, mode, pos, done, piece, length, table);

        if (restart)
        {
            pos = 0;
            oneShotEnded[b] = false;
            retrigger (b);
        }

        remaining -= piece;
        done += piece;
    }

    position[(size_t) b].store (pos, std::memory_order_relaxed);
    freePhase[(size_t) b].store (phase, std::memory_order_relaxed);
}

// Audio thread: plays `count` samples of the band from table position `pos`.
void EffectUnit::playPiece (int b, int type, int mode, int& pos, int offset, int count, int length,
                            const float* table) noexcept
{
    if (count <= 0)
        return;

    if (pos + count >= length && ! oneShotEnded[b])
    {
        for (;;)
        {
            const int toEnd = length - pos;
            processSegment (b, type, offset, toEnd, table + pos);
            offset += toEnd;
            count -= toEnd;
            pos = 0;

            if (mode == CycleMode::noteOneShot)
            {
                oneShotEnded[b] = true;
                break;
            }
            if (count < length)
                break;
        }
    }

    if (count <= 0)
        return;

    if (! oneShotEnded[b])
    {
        processSegment (b, type, offset, count, table + pos);
        pos += count;
    }
    else
    {
        // The one shot holds its last value until the next note.
        const auto& envelope = envelopes[(size_t) b];
        const int currentLength = envelope.getCurrentLength();
        if (currentLength > 0)
            processConstant (b, type, offset, count, envelope.getTable()[currentLength - 1]);
    }
}

// Audio thread: free-rate playback, linear interpolation between table values.
void EffectUnit::readTableAtRate (const float* table, int length, float& phase, float* out, int n,
                                  float increment) noexcept
{
    for (int s = 0; s < n; ++s)
    {
        phase += increment;
        if (phase >= 1.0f)
            phase = wrapUnitPhase (phase - 1.0f);

        const float x = (float) length * phase;
        const int i = juce::jmin (saturatingInt (x), length - 1);
        const float f = x - (float) i;
        const int j = i + 1 == length ? 0 : i + 1;
        out[s] = (1.0f - f) * table[i] + f * table[j];
    }
}

//==============================================================================
// Audio thread: the effect on `count` samples of the band buffer from `offset`, one
// envelope value per sample.
void EffectUnit::processSegment (int b, int type, int offset, int count, const float* v) noexcept
{
    if (count <= 0)
        return;

    auto& band = bandBuffers[(size_t) b];

    switch ((EffectType) type)
    {
        case EffectType::amp:
        case EffectType::multibandAmp:
        {
            // Both channels side by side: each channel's smoothing is a chain of dependent
            // operations, and two chains in step cost about what one costs.
            float* left = band.getWritePointer (0, offset);
            float* right = band.getWritePointer (1, offset);
            FloatPair s (gainState[b][0], gainState[b][1]);
            for (int j = 0; j < count; ++j)
            {
                s = (FloatPair (v[j]) - s) * gainSmoothing + s;
                (FloatPair::loadLanes (left + j, right + j) * s).storeLanes (left + j, right + j);
            }
            gainState[b][0] = s.lane (0);
            gainState[b][1] = s.lane (1);
            break;
        }

        case EffectType::pan:
        case EffectType::multibandPan:
        {
            // The smoothed balance of both channels, then their gains two at a time (the
            // pan law's tanh is most of the work), then the samples.
            float* left = band.getWritePointer (0, offset);
            float* right = band.getWritePointer (1, offset);
            FloatPair s (gainState[b][0], gainState[b][1]);
            constexpr int batch = 64;
            float balance[2 * batch], gains[2 * batch];

            for (int done = 0; done < count; done += batch)
            {
                const int n = juce::jmin (batch, count - done);
                for (int j = 0; j < n; ++j)
                {
                    s = (FloatPair (v[done + j]) - s) * gainSmoothing + s;
                    firstLaneThen (s, 1.0f - s).store (balance + 2 * j);   // left s, right 1 - s
                }
                for (int j = 0; j < n; ++j)
                    panGains (FloatPair::load (balance + 2 * j)).store (gains + 2 * j);
                for (int j = 0; j < n; ++j)
                {
                    left[done + j] *= gains[2 * j];
                    right[done + j] *= gains[2 * j + 1];
                }
            }
            gainState[b][0] = s.lane (0);
            gainState[b][1] = s.lane (1);
            break;
        }

        case EffectType::filter:
        {
            const auto base = (float) parameters->getAmount (ParamIndex::baseCutoff);
            const auto resonance = (float) parameters->getAmount (ParamIndex::resonance);
            const auto drive = (float) parameters->getAmount (ParamIndex::drive);
            float* left = band.getWritePointer (0, offset);
            float* right = band.getWritePointer (1, offset);

            if (base > 0.0f)
            {
                // The smoothed base cutoff moves once per channel pass; inside a pass the
                // cutoff ramps from where the previous pass left it to the new smoothed value,
                // so consecutive passes join up without a step.
                for (float* work : { cutoffWork, cutoffWorkRight })
                {
                    const float previous = smoothedBaseCutoff;
                    const auto smoothed = (float) (base * 0.1 + previous * 0.9);
                    const float step = (smoothed - previous) / (float) count;
                    smoothedBaseCutoff = smoothed;

                    float ramp = previous;
                    for (int j = 0; j < count; ++j)
                    {
                        work[j] = v[j] + ramp;
                        ramp += step;
                    }
                    juce::FloatVectorOperations::clip (work, work, 0.0f, 1.0f, count);
                }
                ResonantFilter::processStereo (filters[0], filters[1], left, right, count, cutoffWork, cutoffWorkRight,
                                               resonance, drive);
            }
            else
            {
                ResonantFilter::processStereo (filters[0], filters[1], left, right, count, v, v, resonance, drive);
            }
            break;
        }

        case EffectType::loFi:
            applyLoFi<1> (offset, count, v);
            break;
    }
}

// Audio thread: the effect with one envelope value for all `count` samples (a one shot
// that has ended).
void EffectUnit::processConstant (int b, int type, int offset, int count, float value) noexcept
{
    if (count <= 0)
        return;

    auto& band = bandBuffers[(size_t) b];

    switch ((EffectType) type)
    {
        case EffectType::amp:
        case EffectType::multibandAmp:
        {
            const float g = gainState[b][0];
            if (g != value)
                band.applyGainRamp (offset, count, g, value);
            else
                band.applyGain (offset, count, value);
            gainState[b][0] = value;
            break;
        }

        case EffectType::pan:
        case EffectType::multibandPan:
        {
            const float g = gainState[b][0];
            const float left = panGain ((double) value), right = panGain ((double) (1.0f - value));
            if (g != value)
            {
                band.applyGainRamp (0, offset, count, panGain ((double) g), left);
                band.applyGainRamp (1, offset, count, panGain ((double) (1.0f - g)), right);
            }
            else
            {
                band.applyGain (0, offset, count, left);
                band.applyGain (1, offset, count, right);
            }
            gainState[b][0] = value;
            break;
        }

        case EffectType::filter:
        {
            const auto resonance = (float) parameters->getAmount (ParamIndex::resonance);
            const auto drive = (float) parameters->getAmount (ParamIndex::drive);

            float cutoffs[2];
            for (float& cutoff : cutoffs)
            {
                smoothedBaseCutoff = (float) ((float) parameters->getAmount (ParamIndex::baseCutoff) * 0.1
                                              + smoothedBaseCutoff * 0.9);
                cutoff = juce::jmin (smoothedBaseCutoff + value, 1.0f);
            }
            ResonantFilter::processStereoFixedCutoff (filters[0], filters[1], band.getWritePointer (0, offset),
                                                      band.getWritePointer (1, offset), count, resonance, drive,
                                                      cutoffs[0], cutoffs[1]);
            break;
        }

        case EffectType::loFi:
            applyLoFi<0> (offset, count, &value);
            break;
    }
}

// Audio thread: sample-and-hold by the rate reduction, then bit reduction, both deepening
// as the envelope value falls. `stride` 0 reads one value for all samples.
template <int stride>
void EffectUnit::applyLoFi (int offset, int count, const float* v) noexcept
{
    const auto crush = (float) parameters->getAmount (ParamIndex::bitCrush);
    const double rateReduction = parameters->getAmount (ParamIndex::rateReduction);
    const auto r2 = (float) (rateReduction * rateReduction);
    const float h = 512.0f * TransportGlobals::sampleRateRatio.load();
    const float depth = 15.0f - 14.0f * crush;

    auto& band = bandBuffers[0];

    const bool hold = r2 > 0.0f;
    const bool reduceBits = crush > 0.0f;
    if (! hold && ! reduceBits)
        return;

    // One pass does both steps: the hold of sample j reads the input before its bits are
    // reduced, exactly as two passes in a row would.
    for (int c = 0; c < 2; ++c)
    {
        float* x = band.getWritePointer (c, offset);

        for (int j = 0; j < count; ++j)
        {
            const float value = v[j * stride];

            if (hold)
            {
                const float d = 1.0f - value;
                const int period = saturatingInt (d * d * r2 * h + 1.0f);
                if (holdCounter[c] >= period)
                {
                    holdCounter[c] = 0;
                    heldSample[c] = x[j];
                }
                holdCounter[c] += 1;
                x[j] = heldSample[c];
            }

            if (reduceBits)
            {
                const auto q = (float) (powf (2.0f, value * value * (16.0f - depth) + depth) * 0.5);
                // saturatingInt keeps a huge product defined where a plain cast would not be.
                x[j] = (float) saturatingInt (q * x[j]) * (1.0f / q);
            }
        }
    }
}

//==============================================================================
void EffectUnit::clearNaNSamples()
{
    for (int b = 0; b < bandsInUse (getType()); ++b)
        zeroNaNSamples (bandBuffers[(size_t) b]);
}

void EffectUnit::zeroNaNSamples (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::isnan (samples[i]))
                samples[i] = 0.0f;
    }
}
