#pragma once

#include "widgets/Colorable.h"

#include <functional>
#include <memory>

/** A flat, rounded, themed button that shows its component name and calls its callback on
    every press (left or middle button; the right button only repaints). As a toggle it
    flips its state before the callback. The owner may set the toggle state directly; that
    neither repaints nor calls back.

    A disabled button ignores presses and paints its face and text at alpha 0.2.
*/
class FenkTextButton : public Colorable
{
public:
    FenkTextButton (const juce::String& componentName, bool isToggle, bool drawsText, bool verticalText,
                    std::shared_ptr<juce::Font> font, std::shared_ptr<EventAggregator> aggregator,
                    std::function<void (FenkTextButton*)> onClick);
    ~FenkTextButton() override;

    bool getToggleState() const noexcept { return toggleState; }
    void setToggleState (bool on) noexcept { toggleState = on; }
    bool isToggleButton() const noexcept { return isToggle; }

    /** Shown as pressed: between a press and its release, unless the pointer left. */
    bool isShownDown() const noexcept { return isDown; }
    bool isShownHovered() const noexcept { return isHovered; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    bool isDown = false;
    bool isHovered = false;
    std::shared_ptr<juce::Font> font;
    bool isToggle;
    bool toggleState = false;
    bool drawsText;
    bool verticalText;
    std::function<void (FenkTextButton*)> onClick;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenkTextButton)
};
