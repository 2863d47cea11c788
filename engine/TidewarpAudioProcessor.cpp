#include "engine/TidewarpAudioProcessor.h"

#include "engine/DefaultState.h"
#include "engine/SafeMath.h"
#include "engine/TransportGlobals.h"
#include "services/CheckVersionOnlineThread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr int wetBufferScrubBit = 1 << numEffectSlots;

    /** The message thread, or a thread holding the message manager's lock. Lock-free, so
        the audio thread may ask. */
    bool onMessageThread() noexcept
    {
        return juce::MessageManager::existsAndIsLockedByCurrentThread();
    }
}

TidewarpAudioProcessor::TidewarpAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (int slot = 0; slot < numEffectSlots; ++slot)
        effects[(size_t) slot] = std::make_unique<EffectUnit> (&parameters, [this, slot] (int band) {
            notifyRetrigger (band, (EffectType) slot);
        });

    for (auto& enabled : effectEnabled)
        enabled.store (false);

    wetBuffer = std::make_shared<juce::AudioBuffer<float>> (2, maxBlockSize);
    pieceMidi.ensureSize ((size_t) maxMidiBytesPerPiece);

    const juce::ScopedLock generalGuard (generalLock);
    const juce::ScopedLock audioGuard (audioLock);

    wetBuffer->clear();
    eventAggregator = std::make_shared<EventAggregator> ("eventaggregator");

    for (int slot = 0; slot < numEffectSlots; ++slot)
        effects[(size_t) slot]->setType (slot);
    effectEnabled[0].store (true);
    effectEnabled[1].store (true);

    applyState (defaultState());

    // Idle until the editor's main page starts it.
    versionCheck = std::make_shared<CheckVersionOnlineThread> (this);

    oscilloscopeEnabled = settings.getIntValue (SettingKeys::oscilloscope, 1) != 0;

    noteRenderedTiming();
    isReady.store (true);
    startTimer (250);
}

TidewarpAudioProcessor::~TidewarpAudioProcessor()
{
    stopTimer();

    const juce::ScopedLock generalGuard (generalLock);
    isReady.store (false);

    // The check's requests time out by themselves, so waiting for it is bounded; the
    // thread is asked to stop and never killed.
    if (versionCheck != nullptr)
    {
        versionCheck->signalExit();
        versionCheck->waitForThreadToExit (-1);
        versionCheck.reset();
    }
}

//==============================================================================
void TidewarpAudioProcessor::updateGlobalSampleRate()
{
    const auto rate = (float) getSampleRate();
    if (rate > 0.0f && rate != TransportGlobals::sampleRate.load())
        TransportGlobals::setSampleRate (rate);
}

void TidewarpAudioProcessor::prepareToPlay (double sampleRate, int estimatedBlockSize)
{
    for (auto& unit : effects)
        unit->prepareBuffers();

    updateGlobalSampleRate();
    TransportGlobals::setSampleRate (sampleRate);
    if (estimatedBlockSize > 0)
        TransportGlobals::blockSize.store (estimatedBlockSize);

    // The first block after a prepare plays tables drawn for the new rate: the host may
    // start processing (or an offline export) at once. Only the slots that play are drawn
    // here (the change test draws only what a new rate changes); the first block finds the
    // others stale and the timer draws them, as after any change of rate.
    for (int slot = 0; slot < numEffectSlots; ++slot)
        if (isEffectEnabled (slot))
            effects[(size_t) slot]->updateEnvelopes (-1);
    waitForEnvelopeTables (maxRenderWaitMs);
}

// Audio thread.
void TidewarpAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    if (! isReady.load())
        return;

    const double mixParameter = parameters.get (ParamIndex::mix);
    if (mixParameter == 0.0)
        return;

    updateGlobalSampleRate();
    // Denormals off for this block only: the host's thread gets its own mode back.
    const juce::ScopedNoDenormals noDenormals;

    if (getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() == 2 && buffer.getNumChannels() == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    // What a host giving a long block in pieces would report at the start of each piece.
    double startPpq = 0.0, beatsPerSample = 0.0;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            const double bpm = position->getBpm().orFallback (0.0);
            startPpq = position->getPpqPosition().orFallback (0.0);
            TransportGlobals::setTempo (bpm);
            TransportGlobals::ppqPosition.store (startPpq);
            TransportGlobals::isPlaying.store (position->getIsPlaying());

            const double rate = (double) TransportGlobals::sampleRate.load();
            if (position->getIsPlaying() && std::isfinite (bpm) && bpm > 0.0 && rate > 0.0)
                beatsPerSample = bpm / (60.0 * rate);
        }
    }

    if (TransportGlobals::lengthBpm.load() != renderedBpm.load()
        || TransportGlobals::sampleRate.load() != renderedSampleRate.load())
        lengthsStale.store (true);

    if (isNonRealtime())
        settleTablesForOfflineBlock();

    int channels = buffer.getNumChannels();
    if (channels > 2)
        channels = juce::jmin (getTotalNumOutputChannels(), 2);

    if (n <= maxBlockSize)
    {
        processPiece (buffer, 0, n, midi, channels);
        return;
    }

    // Longer than the wet buffer: the same as the host handing the block over piece by piece.
    for (int start = 0; start < n; start += maxBlockSize)
    {
        const int count = juce::jmin (maxBlockSize, n - start);
        if (start > 0 && beatsPerSample > 0.0)
            TransportGlobals::ppqPosition.store (startPpq + (double) start * beatsPerSample);

        collectPieceMidi (midi, start, count, n);
        processPiece (buffer, start, count, pieceMidi, channels);
    }
}

// Audio thread of an offline host, which may wait: the block plays no table that is still
// being drawn, so an offline render comes out the same every time. What the message
// thread's timer would re-render later in real time (a new tempo or rate, a trigger mode
// set from a host thread) is rendered here, before the block.
void TidewarpAudioProcessor::settleTablesForOfflineBlock()
{
    if (lengthsStale.load())
        updateEnvelopeTables (allEffectSlots, -1);

    waitForEnvelopeTables (offlineRenderWaitMs);
    for (auto& unit : effects)
        unit->swapInFinishedTables();
}

// Audio thread: samples start .. start + n - 1 of the host buffer, n <= maxBlockSize.
void TidewarpAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, int start, int n, juce::MidiBuffer& midi,
                                           int channels) noexcept
{
    const juce::ScopedLock audioGuard (audioLock);

    carryOutRequests();

    for (int c = 0; c < channels; ++c)
        wetBuffer->copyFrom (c, 0, buffer, c, start, n);

    for (int slot = 0; slot < numEffectSlots; ++slot)
        if (effectEnabled[(size_t) slot].load())
            effects[(size_t) slot]->processBlock (*wetBuffer, midi, n, channels);

    const double mix = parameters.getAmount (ParamIndex::mix);
    const double makeUp = 2.0 * parameters.getAmount (ParamIndex::makeUp);

    const auto dryGain = (float) (1.0 - mix);
    if (dryGain != 1.0f)
        buffer.applyGain (start, n, dryGain);

    for (int c = 0; c < wetBuffer->getNumChannels(); ++c)
        wetBuffer->applyGain (c, 0, n, (float) makeUp);

    for (int c = 0; c < channels; ++c)
        buffer.addFrom (c, start, *wetBuffer, c, 0, n, (float) mix);

    if (oscilloscopeEnabled && openEditors.load() > 0)
        feedScope (n, channels);
}

// Audio thread: the events of one piece, moved to its start. Events before the block go
// to the first piece and events after it to the last, where a single block would have
// met them; the piece buffer was reserved up front, so nothing is allocated here.
void TidewarpAudioProcessor::collectPieceMidi (const juce::MidiBuffer& midi, int start, int n, int total) noexcept
{
    pieceMidi.clear();
    const bool first = start == 0;
    const bool last = start + n >= total;
    int bytes = 0;

    for (const auto event : midi)
    {
        const int position = event.samplePosition;
        if ((position < start && ! first) || (position >= start + n && ! last))
            continue;

        bytes += (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + event.numBytes;
        if (bytes > maxMidiBytesPerPiece)
            break;

        pieceMidi.addEvent (event.data, event.numBytes, position - start);
    }
}

// Audio thread: the scrubs other threads asked for, done where nothing else reads the buffers.
void TidewarpAudioProcessor::carryOutRequests() noexcept
{
    const int requests = nanScrubRequests.exchange (0);
    if (requests == 0)
        return;

    if ((requests & wetBufferScrubBit) != 0)
        for (int c = 0; c < wetBuffer->getNumChannels(); ++c)
        {
            auto* samples = wetBuffer->getWritePointer (c);
            for (int i = 0; i < wetBuffer->getNumSamples(); ++i)
                if (std::isnan (samples[i]))
                    samples[i] = 0.0f;
        }

    for (int slot = 0; slot < numEffectSlots; ++slot)
        if ((requests & (1 << slot)) != 0)
            effects[(size_t) slot]->clearNaNSamples();
}

// Audio thread.
void TidewarpAudioProcessor::feedScope (int numSamples, int numChannels) noexcept
{
    for (int c = 0; c < juce::jmin (numChannels, 2); ++c)
        scopeRings[(size_t) c].write (wetBuffer->getReadPointer (c), numSamples);
}

//==============================================================================
// createEditor lives with the editor, so that the engine never includes an editor header.

bool TidewarpAudioProcessor::hasEditor() const
{
    return true;
}

bool TidewarpAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    if (input == output)
        return true;

    return input == juce::AudioChannelSet::mono() && output == juce::AudioChannelSet::stereo();
}

//==============================================================================
const juce::String TidewarpAudioProcessor::getParameterName (int index)
{
    switch (index)
    {
        case ParamIndex::mix: return "mix";
        case ParamIndex::resonance: return "resonance";
        case ParamIndex::filterTypeChoice: return "filter type";
        case ParamIndex::drive: return "drive";
        case ParamIndex::makeUp: return "make up";
        case ParamIndex::baseCutoff: return "base cutoff";
        case ParamIndex::bitCrush: return "bit crush";
        case ParamIndex::rateReduction: return "rate reduction";
        case ParamIndex::freeRate: return "free tempo";
        default: return "not used";
    }
}

float TidewarpAudioProcessor::getParameter (int index)
{
    return (float) parameters.get (index);
}

juce::String TidewarpAudioProcessor::parameterTextFor (int index, float v)
{
    if (index == ParamIndex::mix)
    {
        const float x = v * 100.0f;
        const int w = saturatingInt (x);
        if (w == 100)
            return "wet";
        if (w == 0)
            return "off";
        return juce::String (w) + "/" + juce::String (100 - (juce::int64) w) + "  wet/dry ";
    }

    if (index == ParamIndex::filterTypeChoice)
        return filterTypeNames[(size_t) filterTypeOfValue (v)];   // the type that plays

    if (index == ParamIndex::makeUp)
        return juce::String ((juce::int64) saturatingInt (std::trunc (200.0 * (double) v)) - 100) + "%";

    char text[64];
    std::snprintf (text, sizeof (text), "%.3f", (double) v);
    return text;
}

const juce::String TidewarpAudioProcessor::getParameterText (int index)
{
    if (! ParameterArray::isValidIndex (index))
        return {};
    return parameterTextFor (index, (float) parameters.get (index));
}

juce::String TidewarpAudioProcessor::getParameterText (int index, int maximumLength)
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    return getParameterText (index).substring (0, juce::jmax (0, maximumLength));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

void TidewarpAudioProcessor::setParameter (int index, float value)
{
    if (! ParameterArray::isValidIndex (index) || ! std::isfinite (value))
        return;

    storeParameter (index, (double) value);
}

void TidewarpAudioProcessor::storeParameter (int index, double value)
{
    parameters.set (index, value);
    parameters.markChanged (index);

    // The filter type plays as the editor's choice would set it, whoever sets it: the type
    // is handed to the audio thread in an atomic, so this may run on any thread. The tempo
    // and trigger choices stand for the shown slot's own settings, which one value cannot
    // carry for six slots: their values are stored and saved, and nothing plays them.
    if (index == ParamIndex::filterTypeChoice)
        setFilterType (filterTypeOfValue (value));

    if (index == ParamIndex::triggerChoice)
    {
        if (onMessageThread())
            updateEnvelopeTables (allEffectSlots, -1);
        else
            lengthsStale.store (true);
    }

    if (eventAggregator != nullptr)
        eventAggregator->post (EventIds::parameterChanged, index, true);
}

void TidewarpAudioProcessor::setParameterFromEditor (int index, double value)
{
    if (! ParameterArray::isValidIndex (index) || ! std::isfinite (value))
        return;

    const auto asFloat = (float) value;
    if (! std::isfinite (asFloat))
        return;

    const bool ownGesture = ! isEditorGestureHeld (index);
    if (ownGesture)
        beginEditorGesture (index);

    // A new value is stored as the host holds it; the value already held stays as it is.
    storeParameter (index, value == parameters.get (index) ? value : (double) asFloat);
    sendParamChangeMessageToListeners (index, asFloat);

    if (ownGesture)
        endEditorGesture (index);
}

// The parameters are the processor's own (JUCE's legacy interface), so JUCE's parameter
// objects exist only inside the wrapper: the calls by index reach the same listeners as a
// parameter object's beginChangeGesture and endChangeGesture, and JUCE's VST 2 wrapper
// hands them to the host as audioMasterBeginEdit and audioMasterEndEdit.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

void TidewarpAudioProcessor::beginEditorGesture (int index)
{
    if (! ParameterArray::isValidIndex (index) || editorGestures[(size_t) index])
        return;
    editorGestures[(size_t) index] = true;
    beginParameterChangeGesture (index);
}

void TidewarpAudioProcessor::endEditorGesture (int index)
{
    if (! isEditorGestureHeld (index))
        return;
    editorGestures[(size_t) index] = false;
    endParameterChangeGesture (index);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void TidewarpAudioProcessor::endEditorGestures()
{
    for (int index = 0; index < numParameters; ++index)
        endEditorGesture (index);
}

bool TidewarpAudioProcessor::isEditorGestureHeld (int index) const noexcept
{
    return ParameterArray::isValidIndex (index) && editorGestures[(size_t) index];
}

//==============================================================================
void TidewarpAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto text = writeStateXml (captureState());
    destData.replaceAll (text.data(), text.size());
}

void TidewarpAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The whole document is read before anything changes: a text that does not parse
    // changes nothing, and the audio thread never sees a state half read.
    if (const auto state = readStateXml (data, sizeInBytes))
    {
        applyState (*state);

        // The next block plays the loaded state: a host may render at once (an export
        // right after opening a project).
        waitForEnvelopeTables (maxRenderWaitMs);
    }
}

PluginState TidewarpAudioProcessor::captureState() const
{
    PluginState state;

    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        const auto& unit = *effects[(size_t) slot];
        auto& stored = state.slots[(size_t) slot];

        for (int band = 0; band < bandCountOfType (unit.getType()); ++band)
        {
            PluginState::BandValues points ((size_t) BandPoints::arraySize, 0.0);
            if (unit.copyBandArray (band, points.data()))
                stored.bands[(size_t) band] = std::move (points);
        }

        stored.tempoIndex = getTempoIndex (slot);
        stored.cycleMode = unit.getCycleMode();
        stored.enabled = isEffectEnabled (slot);
        stored.lowerSplitHz = unit.getLowerSplitHz();
        stored.upperSplitHz = unit.getUpperSplitHz();
    }

    state.filterType = getFilterType();
    state.tempoIsGlobal = isTempoGlobal();
    state.cycleModeIsGlobal = isCycleModeGlobal();

    auto& values = state.parameters.emplace();
    for (int i = 0; i < numParameters; ++i)
        values[(size_t) i] = parameters.get (i);

    // Saved as the type it plays (a host's value and the editor's pick at the same moment
    // may leave them apart), so that a state reads back as it was written.
    if (const auto value = filterTypeParameterFor (values[(size_t) ParamIndex::filterTypeChoice]))
        values[(size_t) ParamIndex::filterTypeChoice] = *value;

    return state;
}

void TidewarpAudioProcessor::applyState (const PluginState& state)
{
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        auto& unit = *effects[(size_t) slot];
        const auto& stored = state.slots[(size_t) slot];

        for (int band = 0; band < maxBandsPerSlot; ++band)
        {
            const auto& points = stored.bands[(size_t) band];
            if (! points.has_value() || points->size() != (size_t) BandPoints::arraySize)
                continue;

            // A point value that is not finite would reach the envelope's segment counts:
            // it goes in as 0, as the state reader reads it.
            const double* source = points->data();
            std::array<double, BandPoints::arraySize> finitePoints;
            if (! std::all_of (points->begin(), points->end(), [] (double v) { return std::isfinite (v); }))
            {
                std::transform (points->begin(), points->end(), finitePoints.begin(),
                                [] (double v) { return std::isfinite (v) ? v : 0.0; });
                source = finitePoints.data();
            }
            unit.setBandArray (band, source);
        }

        // Each slot gets its own stored tempo and cycle mode whatever the global flags are:
        // the state holds every slot's own settings, and its flags are applied after them.
        if (stored.tempoIndex && *stored.tempoIndex >= 0 && *stored.tempoIndex < numTempoMultipliers)
            unit.setTempoMultiplier (tempoMultipliers[(size_t) *stored.tempoIndex]);

        if (stored.cycleMode)
            unit.setCycleMode (*stored.cycleMode);

        if (stored.enabled)
            setEffectEnabled (slot, *stored.enabled);

        if (isMultibandType (slot) && stored.lowerSplitHz && stored.upperSplitHz
            && std::isfinite (*stored.lowerSplitHz) && std::isfinite (*stored.upperSplitHz))
            unit.setBandSplitFrequencies (*stored.lowerSplitHz, *stored.upperSplitHz);
    }

    // The filter type comes from its own attribute, whatever the state's parameter 5 says.
    if (state.filterType)
        setFilterType (*state.filterType);
    if (state.tempoIsGlobal)
        setTempoGlobal (*state.tempoIsGlobal);
    if (state.cycleModeIsGlobal)
        setCycleModeGlobal (*state.cycleModeIsGlobal);

    if (state.parameters)
    {
        // Stored as given, so that whatever the processor holds comes back exactly; the
        // engine clamps each value where it uses it. A value that is not a number (which
        // no host call can store) goes in as 0.
        for (int i = 0; i < numParameters; ++i)
        {
            const double value = (*state.parameters)[(size_t) i];
            parameters.set (i, std::isfinite (value) ? value : 0.0);
            parameters.markChanged (i);
        }
    }

    // ... and parameter 5 then reads as the type that plays, so the host shows it.
    if (state.filterType || state.parameters)
        if (const auto value = filterTypeParameterFor (parameters.get (ParamIndex::filterTypeChoice)))
        {
            parameters.set (ParamIndex::filterTypeChoice, *value);
            parameters.markChanged (ParamIndex::filterTypeChoice);
        }

    updateEnvelopeTables (allEffectSlots, -1);
    stateLoads.fetch_add (1);
}

std::string TidewarpAudioProcessor::getShapeXml (int effect, int band)
{
    PluginState::BandValues points ((size_t) BandPoints::arraySize, 0.0);
    return writeShapeXml (copyBandArray (band, effect, points.data()) ? &points : nullptr);
}

bool TidewarpAudioProcessor::loadShapeXml (const std::string& shapeText, int effect, int band)
{
    if (getBandArray (band, effect) == nullptr)
        return false;

    const auto points = readShapeXml (shapeText);
    return points.has_value() && setBandArray (band, effect, points->data());
}

//==============================================================================
int TidewarpAudioProcessor::getCycleMode (int effect) const
{
    return getEffectUnit (effect).getCycleMode();
}

void TidewarpAudioProcessor::setCycleMode (int effect, int mode)
{
    if (cycleModeIsGlobal.load())
    {
        for (auto& unit : effects)
            unit->setCycleMode (mode);
    }
    else if (effect >= 0 && effect < numEffectSlots)
    {
        effects[(size_t) effect]->setCycleMode (mode);
    }
}

std::optional<double> TidewarpAudioProcessor::filterTypeParameterFor (double value) const noexcept
{
    // A type no choice has (only a hand-made state holds one) leaves the parameter alone.
    const int type = getFilterType();
    if (type < 0 || type >= numFilterTypes || filterTypeOfValue (value) == type)
        return std::nullopt;
    return choiceValueOfIndex (type);
}

int TidewarpAudioProcessor::getFilterType() const
{
    return getEffectUnit ((int) EffectType::filter).getFilterType();
}

void TidewarpAudioProcessor::setFilterType (int type)
{
    getEffectUnit ((int) EffectType::filter).setFilterType (type);
}

int TidewarpAudioProcessor::getTempoIndex (int effect) const
{
    const float multiplier = getEffectUnit (effect).getTempoMultiplier();
    for (int i = 0; i < numTempoMultipliers; ++i)
        if (tempoMultipliers[(size_t) i] == multiplier)
            return i;
    return 0;
}

void TidewarpAudioProcessor::setTempo (int tempoIndex, int effect)
{
    if (tempoIndex < 0 || tempoIndex >= numTempoMultipliers)
        return;

    const float multiplier = tempoMultipliers[(size_t) tempoIndex];
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        if (tempoIsGlobal.load() || slot == effect)
        {
            effects[(size_t) slot]->setTempoMultiplier (multiplier);
            effects[(size_t) slot]->updateEnvelopes (-1);
        }
    }
}

void TidewarpAudioProcessor::setEffectEnabled (int effect, bool on)
{
    if (effect < 0 || effect >= numEffectSlots)
        return;

    effectEnabled[(size_t) effect].store (on);
    nanScrubRequests.fetch_or (wetBufferScrubBit | (on ? (1 << effect) : 0));
}

bool TidewarpAudioProcessor::isEffectEnabled (int effect) const
{
    return effect >= 0 && effect < numEffectSlots && effectEnabled[(size_t) effect].load();
}

float TidewarpAudioProcessor::getPlayPosition (int band, int effect) const
{
    if (band < 0 || band > 2)
        return 0.0f;
    return getEffectUnit (effect).getPlayPosition (band);
}

double* TidewarpAudioProcessor::getBandArray (int band, int effect)
{
    if (effect < 0 || effect >= numEffectSlots)
        return nullptr;
    return effects[(size_t) effect]->getBandArray (band);
}

bool TidewarpAudioProcessor::copyBandArray (int band, int effect, double* destination, std::uint64_t* generation) const
{
    return effect >= 0 && effect < numEffectSlots
        && effects[(size_t) effect]->copyBandArray (band, destination, generation);
}

std::optional<std::uint64_t> TidewarpAudioProcessor::setBandArrayIfUnchanged (int band, int effect, const double* source,
                                                                              std::uint64_t expectedGeneration)
{
    if (effect < 0 || effect >= numEffectSlots)
        return std::nullopt;
    return effects[(size_t) effect]->setBandArrayIfUnchanged (band, source, expectedGeneration);
}

bool TidewarpAudioProcessor::setBandArray (int band, int effect, const double* source)
{
    return effect >= 0 && effect < numEffectSlots && effects[(size_t) effect]->setBandArray (band, source);
}

void TidewarpAudioProcessor::updateEnvelopeTables (int effect, int band)
{
    if (effect == allEffectSlots)
    {
        noteRenderedTiming();
        for (auto& unit : effects)
            unit->updateEnvelopes (-1);
    }
    else if (effect >= 0 && effect < numEffectSlots)
    {
        effects[(size_t) effect]->updateEnvelopes (band);
    }
}

bool TidewarpAudioProcessor::waitForEnvelopeTables (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    bool settled = true;
    for (int slot = 0; slot < numEffectSlots; ++slot)
        if (isEffectEnabled (slot))
            settled = effects[(size_t) slot]->waitForEnvelopeTables (deadline) && settled;
    return settled;
}

void TidewarpAudioProcessor::noteRenderedTiming() noexcept
{
    lengthsStale.store (false);
    renderedBpm.store (TransportGlobals::lengthBpm.load());
    renderedSampleRate.store (TransportGlobals::sampleRate.load());
}

void TidewarpAudioProcessor::refreshStaleEnvelopeLengths()
{
    if (lengthsStale.load())
        updateEnvelopeTables (allEffectSlots, -1);
}

void TidewarpAudioProcessor::timerCallback()
{
    refreshStaleEnvelopeLengths();
}

void TidewarpAudioProcessor::clearScopeBuffers()
{
    if (oscilloscopeEnabled)
        for (auto& ring : scopeRings)
            ring.clear();
}

void TidewarpAudioProcessor::setOscilloscopeEnabled (bool on)
{
    clearScopeBuffers();
    settings.setValue (SettingKeys::oscilloscope, on);
}

void TidewarpAudioProcessor::setRetriggerCallback (std::function<void (int, EffectType)> callback)
{
    const juce::ScopedLock generalGuard (generalLock);
    retriggerCallback = std::move (callback);
}

// Audio thread: never waits for the editor; a retrigger that finds the lock busy is skipped.
void TidewarpAudioProcessor::notifyRetrigger (int band, EffectType effect)
{
    const juce::ScopedTryLock generalGuard (generalLock);
    if (generalGuard.isLocked() && retriggerCallback)
        retriggerCallback (band, effect);
}

void TidewarpAudioProcessor::setEditorActive (bool active) noexcept
{
    if (active && oscilloscopeEnabled)
        for (auto& ring : scopeRings)
            ring.prepareForWriting();

    // Counted: a host may build the next editor before it deletes the last one.
    if (active)
        openEditors.fetch_add (1);
    else if (openEditors.fetch_sub (1) <= 0)
        openEditors.store (0);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TidewarpAudioProcessor();
}
