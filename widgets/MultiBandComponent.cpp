/*
 * Maps the two crossover frequencies to handle positions and back through a power-law scale, and
 * lets the pointer drag the handles within the margins and the minimum spacing. Paint places the
 * handles from the frequencies the first time both are known. From then on the handles lead: each
 * drag step turns their positions back into lowHz and highHz before the change callback runs.
 * Painting draws four sloped band edges, a one-pixel line at each crossover and a rounded square
 * handle on each.
 */
#include "widgets/MultiBandComponent.h"

#include "engine/SafeMath.h"

#include <cmath>

namespace
{
    // The scale's exponent and its inverse: positions spread the decades the way the ear
    // hears them, with most of the width for the lower few kilohertz.
    constexpr float positionExponent = 3.5f;
    // The inverse exponent is 1/3.5. Example: at width 400, x 200 gives 0.5^3.5 ≈ 0.088 of the
    // span, about 1786 Hz; 1000 Hz maps back to (980/19980)^(2/7) ≈ 0.42 of the width, about 169
    // pixels.
    constexpr float frequencyExponent = 2.0f / 7.0f;

    // 0 stands for "not known yet" (the handles wait for both); anything else is clamped
    // into the scale, so a hostile value can neither reach the power nor stick.
    float sanitisedFrequency (float hz) noexcept
    {
        return hz == 0.0f ? 0.0f : clampFinite (hz, MultiBandComponent::lowestHz, MultiBandComponent::highestHz);
    }

    float usableWidth (float width) noexcept
    {
        // NaN, infinite and non-positive widths become 0, which the callers turn into the left
        // edge.
        return std::isfinite (width) && width > 0.0f ? width : 0.0f;
    }
}

MultiBandComponent::MultiBandComponent (const juce::String& viewName, std::shared_ptr<EventAggregator> sharedAggregator,
                                        float lowerHz, float upperHz, std::function<void()> changeCallback)
    : Colorable (viewName, std::move (sharedAggregator)),
      lowHz (sanitisedFrequency (lowerHz)),
      highHz (sanitisedFrequency (upperHz)),
      onChange (std::move (changeCallback))
{
}

float MultiBandComponent::positionToFrequency (float x, float width) noexcept
{
    const float w = usableWidth (width);
    // A zero width skips the division and gives 20 Hz.
    const float proportion = w > 0.0f ? clampFinite (x / w, 0.0f, 1.0f) : 0.0f;
    return lowestHz + (highestHz - lowestHz) * std::pow (proportion, positionExponent);
}

float MultiBandComponent::frequencyToPosition (float hz, float width) noexcept
{
    const float proportion = (clampFinite (hz, lowestHz, highestHz) - lowestHz) / (highestHz - lowestHz);
    // The power runs in double; a proportion of 0 yields 0 and a proportion of 1 yields the full
    // width.
    return (float) (usableWidth (width) * std::pow ((double) proportion, (double) frequencyExponent));
}

void MultiBandComponent::placeHandles()
{
    // Until both frequencies are nonzero positionsSet stays false, so every paint tries again.
    if (lowHz == 0.0f || highHz == 0.0f)
        return;

    const auto width = (float) getWidth();
    handles[0].x = frequencyToPosition (lowHz, width);
    handles[1].x = frequencyToPosition (highHz, width);
    // y serves only for grabbing; drawHandle centres the squares on half the height itself.
    handles[0].y = handles[1].y = (float) getHeight() * 0.5f;
    positionsSet = true;
}

void MultiBandComponent::updateFrequencies()
{
    const auto width = (float) getWidth();
    // Frequencies come back from the positions, so a handle held 15 pixels from the left of a
    // 400-pixel component reports about 20.2 Hz.
    lowHz = positionToFrequency (handles[0].x, width);
    highHz = positionToFrequency (handles[1].x, width);

    if (onChange)
        onChange();
}

void MultiBandComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto pointer = event.getPosition().toFloat();   // whole pixels

    for (auto& handle : handles)
        handle.grabbed = std::abs (pointer.x - handle.x) < grabDistance && std::abs (pointer.y - handle.y) < grabDistance;

    repaint();
}

void MultiBandComponent::mouseDrag (const juce::MouseEvent& event)
{
    const auto width = (float) getWidth();
    const float pointerX = (float) event.getPosition().x;

    // Limits from the positions before this step.
    const float lowerHandleLimit = handles[1].x - minimumSpacing;
    const float upperHandleLimit = handles[0].x + minimumSpacing;
    const float rightLimit = width - edgeMargin;

    // Both handles are clamped on every step, grabbed or not, so even a drag that grabbed nothing
    // pulls them back into the rules and calls onChange. Example at width 400: the lower handle
    // stays within 15..(upper − 75) and the upper within (lower + 75)..385, each limit taken from
    // the other handle's position before this step.
    auto& lower = handles[0];
    if (lower.grabbed)
        lower.x = pointerX;
    if (lower.x < edgeMargin)
        lower.x = edgeMargin;
    else if (lower.x > lowerHandleLimit)
        lower.x = lowerHandleLimit;

    auto& upper = handles[1];
    if (upper.grabbed)
        upper.x = pointerX;
    if (upper.x < upperHandleLimit)
        upper.x = upperHandleLimit;
    else if (upper.x > rightLimit)
        upper.x = rightLimit;

    // On a component too narrow for both margins and the spacing the rules above cannot all
    // hold; the handles still stay on the component.
    for (auto& handle : handles)
        handle.x = clampFinite (handle.x, 0.0f, juce::jmax (0.0f, width));

    updateFrequencies();
    repaint();
}

void MultiBandComponent::mouseUp (const juce::MouseEvent&)
{
    for (auto& handle : handles)
        handle.grabbed = false;
    repaint();
}

void MultiBandComponent::drawBandEdge (juce::Graphics& g, float startX, float splitX, bool runningRight) const
{
    const auto height = (float) getHeight();
    // paint sets edgeWidth from the current width before any edge is drawn.
    const float e = edgeWidth;

    juce::Path edge;
    // Each edge runs along y = 1 to within e of the split, then curves down to the bottom e/2
    // beyond the split on the far side.
    edge.startNewSubPath (startX, 1.0f);
    edge.lineTo (runningRight ? splitX - e : splitX + e, 1.0f);
    edge.cubicTo (splitX, 1.0f, splitX, 1.0f, runningRight ? splitX + e * 0.5f : splitX - e * 0.5f, height);

    g.strokePath (edge, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void MultiBandComponent::drawHandle (juce::Graphics& g, const BandHandle& handle, const ColourSet& colours) const
{
    const float left = handle.x - handleSize * 0.5f;
    const float top = (float) (getHeight() / 2) - handleSize * 0.5f;
    const float right = left + handleSize;
    const float bottom = top + handleSize;
    constexpr float r = 2.0f;    // corner radius
    constexpr float c = 0.9f;    // control points this far from the corner

    juce::Path square;
    // Four cubic corners of radius 2 join the straight sides.
    square.startNewSubPath (left, top + r);
    square.cubicTo (left, top + c, left + c, top, left + r, top);
    square.lineTo (right - r, top);
    square.cubicTo (right - c, top, right, top + c, right, top + r);
    square.lineTo (right, bottom - r);
    square.cubicTo (right, bottom - c, right - c, bottom, right - r, bottom);
    square.lineTo (left + r, bottom);
    square.cubicTo (left + c, bottom, left, bottom - c, left, bottom - r);
    square.closeSubPath();

    // A grabbed handle is filled in the active colour, any other in the hover colour.
    g.setColour (colours[handle.grabbed ? ColourSet::active : ColourSet::hover]);
    g.fillPath (square);
    g.setColour (colours[ColourSet::pointer]);
    g.strokePath (square, juce::PathStrokeType (1.0f));
}

void MultiBandComponent::paint (juce::Graphics& g)
{
    if (! positionsSet)
        placeHandles();

    const auto width = (float) getWidth();
    // Each edge reaches a tenth of the width either side of its split.
    edgeWidth = width / 10.0f;

    const auto& colours = getColours();
    g.setColour (colours[ColourSet::pointer]);

    const float lowerX = handles[0].x;
    const float upperX = handles[1].x;
    const float middle = (lowerX + upperX) * 0.5f;
    // The middle band's two edges both start halfway between the crossovers.
    drawBandEdge (g, 0.0f, lowerX, true);
    drawBandEdge (g, middle, lowerX, false);
    drawBandEdge (g, middle, upperX, true);
    drawBandEdge (g, width, upperX, false);

    if (getHeight() > 0)
        for (const auto& handle : handles)
            g.fillRect (saturatingInt (handle.x), 0, 1, getHeight());

    for (const auto& handle : handles)
        drawHandle (g, handle, colours);
}
