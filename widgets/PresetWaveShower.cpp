/*
 * Shows one stored shape as a small preview table and lets the user load or delete it. A shape is
 * rendered either here on construction or elsewhere and passed in as a table, and renderShape is
 * the one path both use. A double click loads the shape. A right click or a modifier click opens a
 * menu whose result arrives later, through a safe pointer. A drag hands the preview to the nearest
 * drag container.
 */
#include "widgets/PresetWaveShower.h"

#include "engine/SplineEnvelope.h"
#include "widgets/MenuPlacement.h"
#include "widgets/ShapeLibrary.h"

#include <algorithm>
#include <cmath>

PresetWaveShower::PresetWaveShower (const juce::String& name, std::shared_ptr<EventAggregator> sharedAggregator,
                                    std::string id, ShapeCallback load, ShapeCallback remove)
    : SmallWaveShower (name, std::move (sharedAggregator)),
      shapeId (std::move (id)),
      onLoad (std::move (load)),
      onDelete (std::move (remove))
{
    setTableSize (previewLength);
    // Until a shape renders, the table stays zeroed and valid stays false, so getTable returns
    // null and the row leaves this place empty.
    values.clear();

    Table table {};
    if (renderShape (shapeId, table))
    {
        values.copyFrom (0, 0, table.data(), previewLength);
        valid = true;
    }
}

// The table was already checked by renderShape elsewhere, so it is taken as valid without reading
// the file again.
PresetWaveShower::PresetWaveShower (const juce::String& name, std::shared_ptr<EventAggregator> sharedAggregator,
                                    std::string id, const Table& rendered, ShapeCallback load, ShapeCallback remove)
    : SmallWaveShower (name, std::move (sharedAggregator)),
      valid (true),
      shapeId (std::move (id)),
      onLoad (std::move (load)),
      onDelete (std::move (remove))
{
    setTableSize (previewLength);
    values.copyFrom (0, 0, rendered.data(), previewLength);
}

PresetWaveShower::~PresetWaveShower() = default;

bool PresetWaveShower::renderShape (const std::string& id, Table& table, ShapeLibrary::FileStamp* stamp)
{
    // Zeroed first, so a failed render leaves zeros rather than an earlier shape's values.
    table.fill (0.0f);
    std::string text;
    ShapeLibrary::Points points {};

    // Factory ids are read as built-in text and user ids from a file, which also fills the stamp
    // when one is asked for.
    const bool read = isFactoryShape (id) ? ShapeLibrary::readShapeText (id, text) : ShapeLibrary::readShapeFile (id, text, stamp);
    if (! read || text.empty() || ! ShapeLibrary::parseShapeText (text, points))
        return false;

    // A renderer of its own, rendering at once on this thread; its worker never starts.
    SplineEnvelope envelope;
    // A failed update or a table of any other length rejects the shape.
    if (! envelope.update (points.data(), previewLength, false) || envelope.getCurrentLength() != previewLength)
        return false;

    const float* rendered = envelope.getTable();
    // Every sample must be finite and within 0 to 1; a single NaN rejects the whole shape.
    for (int i = 0; i < previewLength; ++i)
        if (! std::isfinite (rendered[i]) || rendered[i] < 0.0f || rendered[i] > 1.0f)
            return false;

    std::copy (rendered, rendered + previewLength, table.begin());
    return true;
}

const float* PresetWaveShower::getTable()
{
    return valid ? values.getReadPointer (0) : nullptr;
}

juce::String PresetWaveShower::getTooltip()
{
    return juce::String::fromUTF8 (getDisplayName().c_str());
}

std::string PresetWaveShower::getDisplayName() const
{
    return ShapeLibrary::getDisplayName (shapeId);
}

void PresetWaveShower::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;
    const SafePointer<PresetWaveShower> self (this);

    if (e.getNumberOfClicks() == 2 && onLoad)
    {
        // Copies: loading may rebuild what owns this preview.
        auto load = onLoad;
        load (shapeId);
        // The load may have destroyed this preview, so no member may be touched after it.
        if (self == nullptr)
            return;
    }

    const auto& mods = e.mods;
    // This can also follow a double click's load, as long as the preview still exists.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isCommandDown() || mods.isAltDown() || mods.isRightButtonDown())
        showPresetMenu();
}

juce::PopupMenu PresetWaveShower::createPresetMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addSectionHeader (juce::String::fromUTF8 (getDisplayName().c_str()));
    menu.addItem (1, "load", true);
    // Factory shapes show the delete entry disabled.
    menu.addItem (2, "delete", ! isFactoryShape (shapeId));
    return menu;
}

void PresetWaveShower::showPresetMenu()
{
    const SafePointer<PresetWaveShower> self (this);
    createPresetMenu().showMenuAsync (belowTheMouse (juce::PopupMenu::Options().withTargetComponent (menuScale.targetFor (*this))),
                                      [self] (int result) { menuFinished (result, self); });
}

void PresetWaveShower::menuFinished (int result, juce::Component::SafePointer<PresetWaveShower> preview)
{
    if (preview == nullptr)
        return;

    // Copied before the callback runs, since that callback may destroy the preview; a result of 0
    // means dismissed and matches neither entry.
    const auto id = preview->shapeId;
    if (result == 1 && preview->onLoad)
    {
        auto load = preview->onLoad;
        load (id);
    }
    else if (result == 2 && preview->onDelete)
    {
        auto remove = preview->onDelete;
        remove (id);
    }
}

void PresetWaveShower::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || (getParentComponent() != nullptr && ! getParentComponent()->isEnabled()))
        return;
    // dragStarted is reset on each mouseDown, so each press starts at most one drag.
    if (! e.mouseWasDraggedSinceMouseDown() || dragStarted)
        return;

    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;

    dragStarted = true;
    container->startDragging (juce::var(), this, juce::ScaledImage(), false);
}
