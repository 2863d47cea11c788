#include "engine/EffectUnit.h"

EffectUnit::EffectUnit (const ParameterArray* params, std::function<void (int)> retriggerCallback)
    : parameters (params), retrigger (std::move (retriggerCallback))
{
}

void EffectUnit::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&, int, int) {}
bool EffectUnit::updateEnvelopes (int) { return false; }
void EffectUnit::setBandSplitFrequencies (float lowerHz, float upperHz) { lowerSplitHz = lowerHz; upperSplitHz = upperHz; }
void EffectUnit::setType (int type) { if (type >= 0 && type < numEffectSlots) effectType = type; }
float EffectUnit::getPlayPosition (int) const { return 0.0f; }
double* EffectUnit::getBandArray (int band)
{
    if (band == 0 || (isMultiband() && band >= 0 && band < 3))
        return bandArrays[band];
    return nullptr;
}
void EffectUnit::clearNaNSamples() {}
