#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Places a menu at the mouse with its corner just below and right of the pointer, not
    under it. Menus open at a press, and JUCE chooses the item under the pointer at a
    release that comes a quarter of a second later: a slow click would otherwise choose
    whatever item opened under it. Keeps the rest of `options` (its target component, which
    gives the menu the editor's scale). Message thread only. */
inline juce::PopupMenu::Options belowTheMouse (const juce::PopupMenu::Options& options)
{
    const auto mouse = juce::Desktop::getMousePosition();
    return options.withTargetScreenArea ({ mouse.x, mouse.y, 1, 1 });
}
