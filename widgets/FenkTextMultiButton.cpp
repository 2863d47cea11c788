/*
 * A segmented selector: a row of equal-width labelled segments, each with an optional power icon
 * at its left that switches the segment on or off. segmentAt maps a mouse x to a segment. isInIcon
 * tells whether x falls in the square at that segment's left, which is as wide as the control is
 * high. A press in the icon flips segmentOn and calls onToggle with the segment and its new state;
 * a press elsewhere sets selectedIndex and calls onSelect. Paint fills each segment in the active,
 * hover or control colour, rounds the outer corners of the end segments, then draws icons and
 * labels.
 */
#include "widgets/FenkTextMultiButton.h"

#include <cmath>

FenkTextMultiButton::FenkTextMultiButton (const juce::String& name, std::shared_ptr<juce::Font> sharedFont,
                                          std::shared_ptr<EventAggregator> sharedAggregator,
                                          std::function<void()> selectCallback,
                                          std::function<void (int, bool)> toggleCallback)
    : Colorable (name, std::move (sharedAggregator)),
      onSelect (std::move (selectCallback)),
      onToggle (std::move (toggleCallback)),
      font (std::move (sharedFont))
{
    // Segment 0 starts switched on.
    segmentOn[0] = true;
}

FenkTextMultiButton::~FenkTextMultiButton()
{
    font.reset();
    labels.clear();
    onSelect = nullptr;
    onToggle = nullptr;
}

void FenkTextMultiButton::setLabels (std::vector<std::string> newLabels)
{
    // The on/off states hold sixteen segments; further labels have nowhere to go.
    if (newLabels.size() > (size_t) maxSegments)
        newLabels.resize ((size_t) maxSegments);

    labels = std::move (newLabels);
    // segmentCount follows the labels. The on/off states are left as they were when the labels
    // change.
    segmentCount = (int) labels.size();
}

void FenkTextMultiButton::setSegmentOn (int segment, bool on) noexcept
{
    // A segment outside the stored range is ignored rather than reported.
    if (segment >= 0 && segment < maxSegments)
        segmentOn[(size_t) segment] = on;
}

bool FenkTextMultiButton::isSegmentOn (int segment) const noexcept
{
    return segment >= 0 && segment < maxSegments && segmentOn[(size_t) segment];
}

std::string FenkTextMultiButton::getLabel (int segment) const
{
    if (segment < 0 || (size_t) segment >= labels.size())
        return {};
    return labels[(size_t) segment];
}

int FenkTextMultiButton::segmentAt (int x) const noexcept
{
    const int width = getWidth();
    if (segmentCount <= 0 || width <= 0 || x < 0)
        return -1;

    // Integer division floors the mapping. With width 300 and 3 segments, x = 150 gives 1, x = 299
    // gives 2, and x = 300 gives 3, which is rejected below.
    const int segment = x * segmentCount / width;
    return segment < segmentCount ? segment : -1;   // x at the right edge lies past the last one
}

bool FenkTextMultiButton::isInIcon (int x) const noexcept
{
    const int segment = segmentAt (x);
    if (! showPowerIcons || segment < 0)
        return false;

    // With width 300, 3 segments and height 20: x = 110 lies 10 pixels into segment 1, so it is in
    // the icon; x = 125 lies 25 pixels in, so it is on the label.
    const double segmentStart = (double) segment / (double) segmentCount * (double) getWidth();
    return (int) ((double) x - segmentStart) < getHeight();
}

int FenkTextMultiButton::hoverTargetAt (int x) const noexcept
{
    // Over an icon no segment is highlighted, so hover lights only a segment's label part.
    return isInIcon (x) ? -1 : segmentAt (x);
}

//==============================================================================
void FenkTextMultiButton::mouseEnter (const juce::MouseEvent& e)
{
    hoveredSegment = hoverTargetAt (e.x);
}

void FenkTextMultiButton::mouseMove (const juce::MouseEvent& e)
{
    repaint();
    hoveredSegment = hoverTargetAt (e.x);
}

void FenkTextMultiButton::mouseExit (const juce::MouseEvent&)
{
    hoveredSegment = -1;
    repaint();
}

void FenkTextMultiButton::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    // A press drops the hover highlight until the pointer moves again.
    hoveredSegment = -1;
    const int segment = segmentAt (e.x);
    if (segment < 0)
        return;

    // The callbacks may rebuild the page and delete this control: they run last, from a copy.
    if (isInIcon (e.x))
    {
        // segment is below segmentCount, which setLabels keeps within maxSegments, so the index is
        // in range.
        const bool on = ! segmentOn[(size_t) segment];
        segmentOn[(size_t) segment] = on;
        if (auto callback = onToggle)
            callback (segment, on);
        return;
    }

    selectedIndex = segment;
    if (auto callback = onSelect)
        callback();
}

void FenkTextMultiButton::mouseUp (const juce::MouseEvent&)
{
    repaint();
}

//==============================================================================
void FenkTextMultiButton::paintPowerIcon (juce::Graphics& g, float x0, bool on) const
{
    const auto height = (float) getHeight();
    const float d = height * 0.1f;
    // A height of 25 gives radius 5. A height of 15 or less gives 0, an arc of no size.
    const float radius = juce::jmax (0.0f, (float) (getHeight() - 15) * 0.5f);

    // The box is inset by a tenth of the height on each side. For a height of 20, d = 2, and the
    // box starts at x0 + 2, 2 and is 15 by 15.
    const juce::Rectangle<float> box (x0 + d, d, height - 2.0f * d - 1.0f, height - 2.0f * d - 1.0f);
    g.setColour (juce::Colour (on ? 0xff606060 : 0xff303030));
    g.fillRoundedRectangle (box, 5.4f);
    g.setColour (juce::Colour (0xff101010));
    g.drawRoundedRectangle (box, 5.4f, 2.0f);

    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour (juce::Colour (on ? 0xff80b480 : 0xff783c3c));

    juce::Path arc;
    // JUCE measures arc angles clockwise from twelve o'clock. Going from π/6 to 11π/6 leaves a gap
    // of π/3 at the top, which the vertical bar drawn next fills.
    arc.addCentredArc (x0 + 7.0f + radius, 7.0f + radius, radius, radius, 0.0f,
                       juce::MathConstants<float>::pi / 6.0f, 11.0f * juce::MathConstants<float>::pi / 6.0f, true);
    g.strokePath (arc, stroke);

    juce::Path bar;
    bar.startNewSubPath (x0 + height * 0.5f, 6.0f);
    bar.lineTo (x0 + height * 0.5f, 15.0f);
    g.strokePath (bar, stroke);
}

void FenkTextMultiButton::paint (juce::Graphics& g)
{
    const auto& colours = getColours();
    const int n = segmentCount;
    if (n <= 0)
        return;

    const int widthPx = getWidth();
    const int heightPx = getHeight();
    const auto width = (float) widthPx;
    const auto bottom = (float) (heightPx - 1);
    const float segW = width / (float) n;
    // Corner radii are capped at 6 pixels and at half the segment width or height. For a height of
    // 9, bottom is 8 and q is 4.
    const float r = juce::jmin (segW * 0.5f, 6.0f);
    const float q = juce::jmin (bottom * 0.5f, 6.0f);
    // Control points at 0.45 of the radius from the corner leave handles 0.55 long, close to the
    // usual cubic approximation of a quarter circle.
    constexpr float c = 0.45f;

    for (int i = 0; i < n; ++i)
    {
        // Every segment is shifted one pixel right of its exact share of the width.
        const float x0 = width * (float) i / (float) n + 1.0f;
        const float x1 = x0 + segW;

        g.setColour (i == selectedIndex ? colours[ColourSet::active]
                                        : (i == hoveredSegment ? colours[ColourSet::hover] : colours[ColourSet::control]));

        if (i == 0)
        {
            juce::Path p;
            p.startNewSubPath (x0, q);
            p.cubicTo (x0, c * q, x0 + c * r, 0.0f, x0 + r, 0.0f);
            p.lineTo (x1, 0.0f);
            p.lineTo (x1, bottom);
            if (roundBottomCorners)
            {
                p.lineTo (x0 + r, bottom);
                p.cubicTo (x0 + c * r, bottom, x0, bottom - c * q, x0, bottom - q);
            }
            else
            {
                p.lineTo (x0, bottom);
            }
            p.closeSubPath();
            g.fillPath (p);
        }
        else
        {
            if (i == n - 1)
            {
                juce::Path p;
                p.startNewSubPath (x0, 0.0f);
                p.lineTo (x1 - r, 0.0f);
                p.cubicTo (x1 - c * r, 0.0f, x1, c * q, x1, q);
                if (roundBottomCorners)
                {
                    p.lineTo (x1, bottom - q);
                    p.cubicTo (x1, bottom - c * q, x1 - c * r, bottom, x1 - r, bottom);
                }
                else
                {
                    p.lineTo (x1, bottom);
                }
                p.lineTo (x0, bottom);
                p.closeSubPath();
                g.fillPath (p);
            }
            else
            {
                // Middle segments are drawn one pixel wider, overlapping the next segment, which
                // is painted afterwards over the overlap.
                g.fillRect (x0, 0.0f, segW + 1.0f, bottom);
            }

            // The divider is drawn in the outline colour after the fill, on each segment's left
            // edge except the first.
            g.setColour (colours[ColourSet::outline]);
            g.drawLine (x0, 0.0f, x0, bottom, 1.0f);
        }

        if (showPowerIcons)
            paintPowerIcon (g, x0, segmentOn[(size_t) i]);
    }

    if (labels.empty())
        return;

    g.setColour (isEnabled() ? colours[ColourSet::text] : colours[ColourSet::text].withAlpha (0.2f));
    g.setFont (font != nullptr ? *font : juce::Font());

    for (int i = 0; i < n; ++i)
    {
        // Labels use integer layout. With width 300, n = 3, height 20 and icons shown, segment 1's
        // text starts at 121 and is 78 wide.
        int x = widthPx * i / n + 1;
        int w = widthPx / n - 2;
        if (showPowerIcons)
        {
            x += heightPx;
            w -= heightPx;
        }
        // labels.size() equals segmentCount here, so the modulo leaves the index unchanged. The
        // stored std::string is read as UTF-8.
        g.drawFittedText (juce::String::fromUTF8 (labels[(size_t) i % labels.size()].c_str()), x, 1, w,
                          heightPx - 2, juce::Justification::centred, 1);
    }
}
