#pragma once

#include "widgets/Colorable.h"
#include "widgets/PresetWaveShower.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** The row inside the strip: one preview every 90 pixels, factory shapes first. A shape
    that gives no valid preview leaves its place empty. Paints nothing itself. */
class PresetPreviewsComponentInternal : public Colorable
{
public:
    static constexpr int previewWidth = 80;
    static constexpr int previewSpacing = 90;

    PresetPreviewsComponentInternal (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                                     PresetWaveShower::ShapeCallback onLoad, PresetWaveShower::ShapeCallback onDelete);
    ~PresetPreviewsComponentInternal() override;

    void paint (juce::Graphics&) override {}

    /** Replaces every preview: the factory shapes, then the given user shape paths. */
    void rebuildPreviews (const std::vector<std::string>& paths);

    /** The row and every preview keep their position and width and take this height. */
    void setPreviewHeight (int height);

    const std::vector<std::unique_ptr<PresetWaveShower>>& getPreviews() const noexcept { return previews; }

    PresetWaveShower::ShapeCallback onLoad, onDelete;

private:
    std::vector<std::unique_ptr<PresetWaveShower>> previews;

    JUCE_DECLARE_NON_COPYABLE (PresetPreviewsComponentInternal)
};

/** The strip of shape previews under the spline editor: a viewport scrolling the row
    horizontally. The main page refreshes it (`setUserPresets`) after it opens, after every
    save dialog and after every delete; it never refreshes by itself. */
class PresetPreviewsComponent : public juce::Viewport
{
public:
    PresetPreviewsComponent (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                             PresetWaveShower::ShapeCallback onLoad, PresetWaveShower::ShapeCallback onDelete);
    ~PresetPreviewsComponent() override;

    /** Rebuilds the row with the factory shapes and the given user shape paths. */
    void setUserPresets (const std::vector<std::string>& paths);

    PresetPreviewsComponentInternal& getContent() noexcept { return content; }

private:
    PresetPreviewsComponentInternal content;

    JUCE_DECLARE_NON_COPYABLE (PresetPreviewsComponent)
};
