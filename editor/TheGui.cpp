#include "editor/TheGui.h"

#include "engine/TidewarpAudioProcessor.h"
#include "widgets/VessoraLookAndFeel.h"

TheGui::TheGui (TidewarpAudioProcessor* owner, std::shared_ptr<juce::Font> label, std::shared_ptr<juce::Font> heading,
                std::shared_ptr<EventAggregator> sharedAggregator, SkinImages* images,
                const juce::String& componentName, ParameterArray*)
    : Colorable (componentName, std::move (sharedAggregator)),
      processor (owner),
      labelFont (std::move (label)),
      headingFont (std::move (heading)),
      skinImages (images)
{
}

TheGui::~TheGui()
{
    const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
    unsubscribeAll();
}

void TheGui::paint (juce::Graphics& g)
{
    g.fillAll (getColours()[ColourSet::background]);
}
