#pragma once

#include "widgets/Colorable.h"

#include <array>
#include <functional>

/** The band-split editor of a multiband slot: three bands drawn as outlines with sloped
    edges and two square handles, one at each crossover. Dragging a handle moves its
    crossover along a power-law scale from 20 Hz at the left edge towards 20000 Hz at the
    right edge; the handles keep 15 pixels inside the edges and 75 pixels apart.

    The owner gives the slot's current crossovers and a change callback, which runs on
    the message thread after every drag step; inside it the owner reads `getLowHz` and
    `getHighHz`. Frequencies and positions are clamped into the scale and the component
    before they are used, so no input (below 20 Hz, NaN, infinite, a zero-width
    component) yields a position or frequency that is not a finite number.
*/
class MultiBandComponent : public Colorable
{
public:
    struct BandHandle
    {
        float x = 0.0f;        // centre, pixels from the left edge
        float y = 0.0f;        // centre, pixels from the top (for grabbing)
        bool grabbed = false;  // follows the pointer
    };

    MultiBandComponent (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                        float lowerHz, float upperHz, std::function<void()> changeCallback);

    float getLowHz() const noexcept { return lowHz; }
    float getHighHz() const noexcept { return highHz; }

    /** Handle 0 is the lower crossover, 1 the upper one. */
    const BandHandle& getHandle (int index) const noexcept { return handles[(size_t) juce::jlimit (0, 1, index)]; }

    /** The scale: a position in a component of the given width to its frequency and back.
        Positions outside 0..width and frequencies outside 20..20000 Hz (NaN included) are
        clamped; a width that is not positive maps everything to the left edge. */
    static float positionToFrequency (float x, float width) noexcept;
    static float frequencyToPosition (float hz, float width) noexcept;

    static constexpr float lowestHz = 20.0f;
    static constexpr float highestHz = 20000.0f;
    static constexpr float edgeMargin = 15.0f;      // a handle keeps this far inside either edge
    static constexpr float minimumSpacing = 75.0f;  // and this far from the other handle
    static constexpr float grabDistance = 7.5f;     // a press closer than this (both ways) grabs
    static constexpr float handleSize = 15.0f;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

private:
    float lowHz;
    float highHz;
    std::function<void()> onChange;
    bool positionsSet = false;
    float edgeWidth = 20.0f;
    std::array<BandHandle, 2> handles;

    void placeHandles();
    void updateFrequencies();
    void drawBandEdge (juce::Graphics& g, float startX, float splitX, bool runningRight) const;
    void drawHandle (juce::Graphics& g, const BandHandle& handle, const ColourSet& colours) const;

    JUCE_DECLARE_NON_COPYABLE (MultiBandComponent)
};
