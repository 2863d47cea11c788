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
