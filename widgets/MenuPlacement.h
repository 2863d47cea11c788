#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Places a menu at the mouse with its corner just below and right of the pointer, not
    under it. Menus open at a press, and JUCE chooses the item under the pointer at a
    release that comes a quarter of a second later: a slow click would otherwise choose
    whatever item opened under it. A menu that opens during a press opens beside that press,
    not where the pointer has got to since: a busy editor takes a press late, and the menu
    must still open where the user clicked. Keeps the rest of `options` (its target
    component, which gives the menu the editor's scale). Message thread only. */
inline juce::PopupMenu::Options belowTheMouse (const juce::PopupMenu::Options& options)
{
    const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto at = mouse.isDragging() ? mouse.getLastMouseDownPosition().roundToInt() : juce::Desktop::getMousePosition();
    return options.withTargetScreenArea ({ at.x, at.y, 1, 1 });
}

/** Whether the pointer, where X has it now, lies over the part of `component` that shows
    (not under another component or another window of the process); `local` gets the point
    in the component's coordinates.

    A component that lights up under the pointer asks this when the result of a menu it
    opened arrives, by a choice or a dismissal alike, and lights or goes dark accordingly.
    JUCE tells it nothing of the pointer while a menu holds the mouse: the release that ends
    the opening click still reaches it and lights it again, but the exit of a pointer that
    leaves meanwhile is swallowed by the menu's modal state, and the enter JUCE replays when
    the menu goes reaches only the component it last saw under the pointer. Message thread
    only. */
inline bool pointerIsOver (juce::Component& component, juce::Point<int>& local)
{
    const auto screen = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();   // asks X
    local = component.getLocalPoint (nullptr, screen).roundToInt();
    return component.isShowing() && component.reallyContains (local, true);
}

/** The target a component's menus are shown for: the component itself, so that a menu
    takes the editor's scale (the window's size setting) as the editor's own text does, and
    closes should the component go first. Below half size a menu's text could not be read,
    and the settings menu is the way back to a larger window: there the menu is shown at half
    size, through a stand-in target of that scale that is never shown and goes with the
    owner of this object. Message thread only. */
class MenuScale
{
public:
    static constexpr float smallest = 0.5f;

    juce::Component* targetFor (juce::Component& component)
    {
        if (! (juce::Component::getApproximateScaleFactorForComponent (&component) < smallest))
            return &component;

        standIn.setTransform (juce::AffineTransform::scale (smallest * juce::Desktop::getInstance().getGlobalScaleFactor()));
        return &standIn;
    }

private:
    juce::Component standIn;
};
