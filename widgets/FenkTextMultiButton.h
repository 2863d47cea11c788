#pragma once

#include "widgets/Colorable.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/** A row of equal segments, one selected at a time, each with a label and, when power
    icons are shown, an on/off icon in the first (height) pixels of the segment that is
    clicked apart from the segment itself.

    A click outside the icons selects the segment and calls onSelect; a click in an icon
    flips that segment's on/off state and calls onToggle (segment, new state). Changes made
    by the owner (selection, on/off states) are stored without repaint or callback.

    At most `maxSegments` segments: labels beyond the sixteenth are ignored. With no labels
    the control has no segments and ignores the pointer; a pointer that lies in no segment
    (the right edge) does nothing either. Before the first labels arrive it draws three
    empty segments.
*/
class FenkTextMultiButton : public Colorable
{
public:
    static constexpr int maxSegments = 16;

    FenkTextMultiButton (const juce::String& componentName, std::shared_ptr<juce::Font> font,
                         std::shared_ptr<EventAggregator> aggregator, std::function<void()> onSelect,
                         std::function<void (int, bool)> onToggle);
    ~FenkTextMultiButton() override;

    /** Replaces the labels; the segment count becomes their number (at most 16). */
    void setLabels (std::vector<std::string> newLabels);

    void setSegmentOn (int segment, bool on) noexcept;
    bool isSegmentOn (int segment) const noexcept;
    void setSelectedIndex (int index) noexcept { selectedIndex = index; }
    int getSelectedIndex() const noexcept { return selectedIndex; }
    int getSegmentCount() const noexcept { return segmentCount; }
    int getHoveredSegment() const noexcept { return hoveredSegment; }

    /** The label of a segment; the empty text outside the label list. */
    std::string getLabel (int segment) const;
    std::string getSelectedLabel() const { return getLabel (selectedIndex); }

    /** The segment under a pointer at x (in the control), or -1 when x lies in none. */
    int segmentAt (int x) const noexcept;

    /** Whether a pointer at x lies in the icon of its segment (always false without icons). */
    bool isInIcon (int x) const noexcept;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Set by the owner right after construction. */
    bool roundBottomCorners = true;
    bool showPowerIcons = false;

private:
    std::function<void()> onSelect;
    std::function<void (int, bool)> onToggle;
    int segmentCount = 3;
    std::vector<std::string> labels;
    int selectedIndex = 0;
    std::array<bool, maxSegments> segmentOn {};
    int hoveredSegment = -1;
    std::shared_ptr<juce::Font> font;

    int hoverTargetAt (int x) const noexcept;
    void paintPowerIcon (juce::Graphics&, float x0, bool on) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenkTextMultiButton)
};
