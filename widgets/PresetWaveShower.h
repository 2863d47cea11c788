#pragma once

#include "widgets/MenuPlacement.h"
#include "widgets/ShapeLibrary.h"
#include "widgets/SmallWaveShower.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

/** The preview of one shape in the strip: its envelope rendered over 80 columns.

    The shape is read and rendered once, in the constructor or beforehand by `renderShape`
    on another thread, through a private envelope renderer; a shape that cannot be read, is not a shape text, or renders outside 0..1 (or
    not to finite values) leaves the preview invalid, and the strip drops it. A double click
    loads the shape; a modifier click or the right button opens the "load"/"delete" menu;
    dragging starts a drag with an empty description and this preview as source, whose
    component name is the shape id, so that a drop target reads the id from the name. */
class PresetWaveShower : public SmallWaveShower,
                         public juce::TooltipClient
{
public:
    using ShapeCallback = std::function<void (std::string)>;

    static constexpr int previewLength = 80;
    using Table = std::array<float, (size_t) previewLength>;

    /** Reads and renders the shape at once, on this thread. */
    PresetWaveShower (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                      std::string shapeId, ShapeCallback onLoad, ShapeCallback onDelete);

    /** A valid preview of a table that `renderShape` made. */
    PresetWaveShower (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                      std::string shapeId, const Table& rendered, ShapeCallback onLoad, ShapeCallback onDelete);

    /** What the first constructor does with a shape, without a component, so that any thread
        may do it: reads the shape (a user file's stamp goes to stamp, see
        ShapeLibrary::readShapeFile), renders it with a renderer of its own and checks the
        table. False when it gives no valid preview. */
    static bool renderShape (const std::string& shapeId, Table& table, ShapeLibrary::FileStamp* stamp = nullptr);
    ~PresetWaveShower() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    const float* getTable() override;
    juce::String getTooltip() override;

    std::string getDisplayName() const;
    const std::string& getShapeId() const noexcept { return shapeId; }
    bool isValid() const noexcept { return valid; }

    /** Opens the preview's menu without blocking. */
    void showPresetMenu();

    /** The menu: the display name as a header, 1 "load", 2 "delete" (only for user shapes). */
    juce::PopupMenu createPresetMenu();

    /** What a closed menu does: 1 loads, 2 deletes, anything else (or a preview that has gone
        meanwhile) nothing. */
    static void menuFinished (int result, juce::Component::SafePointer<PresetWaveShower> preview);

private:
    bool valid = false;
    std::string shapeId;
    juce::AudioBuffer<float> values { 1, previewLength };
    ShapeCallback onLoad, onDelete;
    bool dragStarted = false;
    MenuScale menuScale;

    JUCE_DECLARE_NON_COPYABLE (PresetWaveShower)
};
