#include "engine/PluginState.h"
#include "engine/TidewarpAudioProcessor.h"

void PluginState::write (TidewarpAudioProcessor&, juce::MemoryBlock&) {}
void PluginState::read (TidewarpAudioProcessor&, const void*, int) {}

void PluginState::applyDefaultState (TidewarpAudioProcessor& processor)
{
    for (int slot = 0; slot < numEffectSlots; ++slot)
        processor.setEffectEnabled (slot, slot == 0);
    processor.getParameters().set (ParamIndex::mix, 1.0);
    processor.getParameters().set (ParamIndex::makeUp, 0.5);
}

std::string PluginState::getShapeXml (TidewarpAudioProcessor&, int, int) { return {}; }
bool PluginState::loadShapeXml (TidewarpAudioProcessor&, const std::string&, int, int) { return false; }
