#include "engine/TidewarpAudioProcessor.h"

#include "engine/PluginState.h"
#include "engine/SafeMath.h"
#include "engine/TransportGlobals.h"
#include "services/CheckVersionOnlineThread.h"

#include <cmath>
#include <cstdio>

namespace
{
    constexpr int allEffectsAndBands = 666;
    constexpr int wetBufferScrubBit = 1 << numEffectSlots;

    bool onMessageThread()
    {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        return manager != nullptr && manager->isThisTheMessageThread();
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

    const juce::ScopedLock generalGuard (generalLock);
    const juce::ScopedLock audioGuard (audioLock);

    wetBuffer->clear();
    eventAggregator = std::make_shared<EventAggregator> ("eventaggregator");

    for (int slot = 0; slot < numEffectSlots; ++slot)
        effects[(size_t) slot]->setType (slot);
    effectEnabled[0].store (true);
    effectEnabled[1].store (true);

    PluginState::applyDefaultState (*this);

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
    updateGlobalSampleRate();
    TransportGlobals::setSampleRate (sampleRate);
    if (estimatedBlockSize > 0)
        TransportGlobals::blockSize.store (estimatedBlockSize);
}

// Audio thread.
void TidewarpAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    if (! isReady.load() || n > maxBlockSize)
        return;

    const double mixParameter = parameters.get (ParamIndex::mix);
    if (mixParameter == 0.0)
        return;

    updateGlobalSampleRate();
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    if (getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() == 2 && buffer.getNumChannels() == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            TransportGlobals::setTempo (position->getBpm().orFallback (0.0));
            TransportGlobals::ppqPosition.store (position->getPpqPosition().orFallback (0.0));
            TransportGlobals::isPlaying.store (position->getIsPlaying());
        }
    }

    if (TransportGlobals::lengthBpm.load() != renderedBpm.load()
        || TransportGlobals::sampleRate.load() != renderedSampleRate.load())
        lengthsStale.store (true);

    int channels = buffer.getNumChannels();
    if (channels > 2)
        channels = juce::jmin (getTotalNumOutputChannels(), 2);

    const juce::ScopedLock audioGuard (audioLock);

    carryOutRequests (n);

    for (int c = 0; c < channels; ++c)
        wetBuffer->copyFrom (c, 0, buffer, c, 0, n);

    for (int slot = 0; slot < numEffectSlots; ++slot)
        if (effectEnabled[(size_t) slot].load())
            effects[(size_t) slot]->processBlock (*wetBuffer, midi, n, channels);

    const double mix = parameters.getAmount (ParamIndex::mix);
    const double makeUp = 2.0 * parameters.getAmount (ParamIndex::makeUp);

    const auto dryGain = (float) (1.0 - mix);
    if (dryGain != 1.0f)
        buffer.applyGain (0, n, dryGain);

    for (int c = 0; c < wetBuffer->getNumChannels(); ++c)
        wetBuffer->applyGain (c, 0, n, (float) makeUp);

    for (int c = 0; c < channels; ++c)
        buffer.addFrom (c, 0, *wetBuffer, c, 0, n, (float) mix);

    if (oscilloscopeEnabled && openEditors.load() > 0)
        feedScope (n, channels);
}

// Audio thread: the scrubs other threads asked for, done where nothing else reads the buffers.
void TidewarpAudioProcessor::carryOutRequests (int) noexcept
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
        case ParamIndex::makeUp: return "make up";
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
    {
        const int t = saturatingInt (v * 100.0f + 0.5f, -1);
        return (t >= 0 && t < numFilterTypes) ? juce::String (filterTypeNames[(size_t) t]) : juce::String();
    }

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

    parameters.set (index, (double) value);
    parameters.markChanged (index);

    if (index == ParamIndex::triggerChoice)
    {
        if (onMessageThread())
            updateEnvelopeTables (allEffectsAndBands, -1);
        else
            lengthsStale.store (true);
    }

    if (eventAggregator != nullptr)
        eventAggregator->post (EventIds::parameterChanged, index, true);
}

//==============================================================================
void TidewarpAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (*this, destData);
}

void TidewarpAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState::read (*this, data, sizeInBytes);
}

std::string TidewarpAudioProcessor::getShapeXml (int effect, int band)
{
    return PluginState::getShapeXml (*this, effect, band);
}

bool TidewarpAudioProcessor::loadShapeXml (const std::string& shapeText, int effect, int band)
{
    return PluginState::loadShapeXml (*this, shapeText, effect, band);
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

bool TidewarpAudioProcessor::copyBandArray (int band, int effect, double* destination) const
{
    return effect >= 0 && effect < numEffectSlots && effects[(size_t) effect]->copyBandArray (band, destination);
}

bool TidewarpAudioProcessor::setBandArray (int band, int effect, const double* source)
{
    return effect >= 0 && effect < numEffectSlots && effects[(size_t) effect]->setBandArray (band, source);
}

void TidewarpAudioProcessor::updateEnvelopeTables (int effect, int band)
{
    if (effect == allEffectsAndBands)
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

void TidewarpAudioProcessor::noteRenderedTiming() noexcept
{
    lengthsStale.store (false);
    renderedBpm.store (TransportGlobals::lengthBpm.load());
    renderedSampleRate.store (TransportGlobals::sampleRate.load());
}

void TidewarpAudioProcessor::refreshStaleEnvelopeLengths()
{
    if (lengthsStale.load())
        updateEnvelopeTables (allEffectsAndBands, -1);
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
