#include "widgets/PresetPreviewsComponent.h"

#include "widgets/ShapeLibrary.h"

PresetPreviewsComponentInternal::PresetPreviewsComponentInternal (const juce::String& name,
                                                                  std::shared_ptr<EventAggregator> sharedAggregator,
                                                                  PresetWaveShower::ShapeCallback load,
                                                                  PresetWaveShower::ShapeCallback remove)
    : Colorable (name, std::move (sharedAggregator)),
      onLoad (std::move (load)),
      onDelete (std::move (remove))
{
}

PresetPreviewsComponentInternal::~PresetPreviewsComponentInternal()
{
    previews.clear();
}

void PresetPreviewsComponentInternal::rebuildPreviews (const std::vector<std::string>& paths)
{
    previews.clear();   // each preview leaves the row as it goes

    std::vector<std::string> ids;
    for (const auto& name : ShapeLibrary::factoryShapeNames())
        ids.push_back (ShapeLibrary::factoryPrefix + name);
    ids.insert (ids.end(), paths.begin(), paths.end());

    const int count = (int) ids.size();
    for (int i = 0; i < count; ++i)
    {
        const auto& id = ids[(size_t) i];
        auto preview = std::make_unique<PresetWaveShower> (juce::String::fromUTF8 (id.c_str()), aggregator, id,
                                                           onLoad, onDelete);
        if (! preview->isValid())
            continue;   // its place stays empty

        addAndMakeVisible (*preview);
        preview->setBounds (i * previewSpacing, 0, previewWidth, getHeight());
        previews.push_back (std::move (preview));
    }

    setSize (count * previewSpacing, getHeight());
}

void PresetPreviewsComponentInternal::setPreviewHeight (int height)
{
    setSize (getWidth(), height);
    for (auto& preview : previews)
        preview->setSize (preview->getWidth(), height);
}

//==============================================================================
PresetPreviewsComponent::PresetPreviewsComponent (const juce::String& name,
                                                  std::shared_ptr<EventAggregator> aggregator,
                                                  PresetWaveShower::ShapeCallback onLoad,
                                                  PresetWaveShower::ShapeCallback onDelete)
    : juce::Viewport (name + "viewport"),
      content (name, std::move (aggregator), std::move (onLoad), std::move (onDelete))
{
    setScrollBarsShown (false, true);
    setViewedComponent (&content, false);
}

PresetPreviewsComponent::~PresetPreviewsComponent()
{
    setViewedComponent (nullptr, false);
}

void PresetPreviewsComponent::setUserPresets (const std::vector<std::string>& paths)
{
    content.setBounds (0, 0, getWidth(), getHeight());
    content.rebuildPreviews (paths);

    if (getViewHeight() != getHeight())
        content.setPreviewHeight (getViewHeight());
}
