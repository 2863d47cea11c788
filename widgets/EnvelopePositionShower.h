#pragma once

#include "services/ComponentRepaintTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** A transparent overlay on the spline editor: a grid of 8 by 4 cells, an outline and a
    3-pixel bar at the play position of the shown envelope, bright at the position and
    fading towards earlier ones.

    It lies over the editor, so it accepts every drag (and ignores it) and the page makes
    it ignore the mouse, letting clicks and drops reach the editor beneath. A position that
    is not a number draws no bar; others are limited to 0..1.
*/
class EnvelopePositionShower : public juce::Component,
                               public juce::DragAndDropTarget,
                               public ComponentRepaintTimer::FrameRepainter
{
public:
    explicit EnvelopePositionShower (std::function<float()> position);
    ~EnvelopePositionShower() override;

    void setShowGrid (bool shouldShow) noexcept { showGrid = shouldShow; }
    bool isShowingGrid() const noexcept { return showGrid; }

    /** Joins the page's shared repaint timer; the overlay leaves it when it is destroyed. */
    void joinRepaintTimer (const std::shared_ptr<ComponentRepaintTimer>& timer);

    void paint (juce::Graphics& g) override;

    /** One frame of the repaint timer: asks for the play position and repaints the bar
        where it was and where it is now, or nothing when it has not moved. */
    void repaintNextFrame() override;

    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void itemDragEnter (const SourceDetails&) override {}
    void itemDropped (const SourceDetails&) override {}

    static constexpr int barWidth = 3;

private:
    bool showGrid = false;
    std::function<float()> position;
    std::weak_ptr<ComponentRepaintTimer> repaintTimer;
    float framePosition = 0.0f;        // 0..1 or NaN (no bar), as the last frame read it
    bool hasFramePosition = false;

    float readPosition() const;
    juce::Rectangle<int> barArea (float position) const;

    JUCE_DECLARE_NON_COPYABLE (EnvelopePositionShower)
};
