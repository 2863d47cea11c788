#pragma once

#include "widgets/Colorable.h"

#include <memory>

/** A small picture of a list of values, one per pixel column, drawn as a light curve on a
    grey field: a value of 1 just inside the top edge, 0 just inside the bottom edge. The drawing is kept in
    an image made at the first paint and the component is buffered to an image, so a strip
    of these costs nothing to repaint. Subclasses say what to draw through `getTable`. */
class SmallWaveShower : public Colorable
{
public:
    SmallWaveShower (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator);
    ~SmallWaveShower() override;

    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics&) override;

    /** The values to draw, one per pixel column, or null while there are none. */
    virtual const float* getTable() = 0;

    /** How many values `getTable` holds; no column past them is drawn. */
    int getTableSize() const noexcept { return tableSize; }

protected:
    void setTableSize (int size) noexcept { tableSize = size; }

    bool dirty = true;
    juce::Image image;

private:
    int tableSize = 80;

    JUCE_DECLARE_NON_COPYABLE (SmallWaveShower)
};
