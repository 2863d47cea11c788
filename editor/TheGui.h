#pragma once

#include "widgets/Colorable.h"

#include <memory>

class ParameterArray;
class TidewarpAudioProcessor;
class SkinImages;

/** The editor's main page. For now a plain page in the background colour of the current
    scheme, with the constructor the full page will take. */
class TheGui : public Colorable
{
public:
    TheGui (TidewarpAudioProcessor* processor, std::shared_ptr<juce::Font> labelFont,
            std::shared_ptr<juce::Font> headingFont, std::shared_ptr<EventAggregator> aggregator,
            SkinImages* skinImages, const juce::String& componentName, ParameterArray* parameters);
    ~TheGui() override;

    void paint (juce::Graphics&) override;

private:
    TidewarpAudioProcessor* processor;
    std::shared_ptr<juce::Font> labelFont, headingFont;
    SkinImages* skinImages;

    JUCE_DECLARE_NON_COPYABLE (TheGui)
};
