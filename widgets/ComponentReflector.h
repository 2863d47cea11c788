#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows the left or the right part of another component at 1:1, as wide as itself.

    The main page puts two of these, half transparent, beside the spline editor, showing
    its right end to its left and its left start to its right, so the cycle is seen to
    continue on both sides. A picture of the target is taken at every paint; the owner
    repaints the reflector when the target changes. The target is watched, not owned:
    once it is gone the reflector shows nothing.
*/
class ComponentReflector : public juce::Component
{
public:
    explicit ComponentReflector (juce::Component* target);

    /** true: show the target's left part; false: its right part. */
    void setFromLeft (bool showLeftPart) noexcept { fromLeft = showLeftPart; }
    bool isFromLeft() const noexcept { return fromLeft; }

    void paint (juce::Graphics& g) override;

private:
    bool fromLeft = true;
    juce::Component::SafePointer<juce::Component> target;
    juce::Image snapshot;

    JUCE_DECLARE_NON_COPYABLE (ComponentReflector)
};
