#pragma once

// Placeholder until the state format lands.

#include <juce_core/juce_core.h>

#include <string>

class TidewarpAudioProcessor;

struct PluginState
{
    static void write (TidewarpAudioProcessor& processor, juce::MemoryBlock& destData);
    static void read (TidewarpAudioProcessor& processor, const void* data, int sizeInBytes);
    static void applyDefaultState (TidewarpAudioProcessor& processor);
    static std::string getShapeXml (TidewarpAudioProcessor& processor, int effect, int band);
    static bool loadShapeXml (TidewarpAudioProcessor& processor, const std::string& shapeText, int effect, int band);
};
