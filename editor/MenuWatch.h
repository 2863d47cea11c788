#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Looks, while a menu the editor opened is open, for the user turning away from it in a
    way JUCE does not see.

    JUCE closes its open menus when a press lands on one of its own windows outside them,
    and when it sees its own window with the focus lose it; a click into another program's
    window, the host's included, reaches it only through that focus. Two ways of turning
    away move no focus of JUCE's: the host hiding the window that holds the editor without
    closing the editor, and a press into a window that takes no focus at a click, or on the
    desktop. The watch sees both: the editor's window no longer viewable, and a pointer
    button gone down outside the editor and JUCE's popups since the last look. It looks at
    the buttons, so it sees a press held longer than the time between its looks, as a
    person's is. What to do then is its owner's (`HostKeyboardFocus`, which closes the menu).

    Linux only (elsewhere it sees nothing). Message thread only. */
class MenuWatch
{
public:
    /** How often the owner looks while a menu is open: a press outside the editor and its
        menus held about this long is seen (a host's idle calls, every 20-50 ms, pace it
        further). */
    static constexpr int lookIntervalMs = 20;

    enum class TurnedAway
    {
        no,
        windowHidden,       // the host hid the window that holds the editor
        pressedElsewhere    // a button went down outside the editor and its menus
    };

    /** Watches for the window of `editor`'s top-level component. */
    explicit MenuWatch (juce::Component& editorToWatch) : editor (editorToWatch) {}

    /** Whether the user turned away since the last look. Call it every lookIntervalMs while
        a menu is open; the first look after `menuGone` only takes in the buttons down. */
    TurnedAway look();

    /** No menu is open: the next look starts afresh. */
    void menuGone() noexcept { buttons = -1; }

private:
    juce::Component& editor;
    int buttons = -1;   // the pointer's buttons down at the last look, -1 before the first

    JUCE_DECLARE_NON_COPYABLE (MenuWatch)
};
