#pragma once

// Placeholder until the effect unit lands: passes audio through unchanged.

#include "engine/EffectTypes.h"
#include "engine/ParameterArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

class EffectUnit
{
public:
    EffectUnit (const ParameterArray* parameters, std::function<void (int)> retrigger);

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples, int numChannels);
    bool updateEnvelopes (int band);
    void setBandSplitFrequencies (float lowerHz, float upperHz);
    void setType (int type);
    int getType() const noexcept { return effectType; }
    bool isMultiband() const noexcept { return isMultibandType (effectType); }
    bool isPanType() const noexcept { return isPanEffectType (effectType); }
    int getCycleMode() const noexcept { return cycleMode; }
    void setCycleMode (int mode) noexcept { cycleMode = mode; }
    float getTempoMultiplier() const noexcept { return tempoMultiplier; }
    void setTempoMultiplier (float multiplier) noexcept { tempoMultiplier = multiplier; }
    float getPlayPosition (int band) const;
    double* getBandArray (int band);
    void clearNaNSamples();
    int getFilterType() const noexcept { return filterType; }
    void setFilterType (int type) noexcept { filterType = type; }
    float getLowerSplitHz() const noexcept { return lowerSplitHz; }
    float getUpperSplitHz() const noexcept { return upperSplitHz; }

private:
    const ParameterArray* parameters;
    std::function<void (int)> retrigger;
    double bandArrays[3][1024] {};
    float tempoMultiplier = 1.0f;
    float lowerSplitHz = 400.0f, upperSplitHz = 4000.0f;
    int effectType = 0;
    int cycleMode = 0;
    int filterType = 0;
};
