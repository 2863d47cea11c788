#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The sizes the editor's window takes, and which of them fit the screen it is on.

    The window is the design size (800 x 670) scaled by the "gui_size" setting, 10 to 299
    percent. The settings file keeps the size the user chose; the window shows it only where
    it fits the screen, and otherwise the largest of the menu's sizes below it that does
    (25 % always), so that the row with the "Menu" button, the way back to another size,
    never lies off the screen, and a larger screen brings the chosen size back.

    The screen's area is the part of the monitor that the window manager leaves to windows:
    the monitor within its work area, without the desktop's panels (JUCE takes the whole
    monitor on Linux), or the whole monitor where no work area is published. A host puts its
    own things around the editor: a toolbar above it and the window manager's title bar and
    borders (one Linux DAW's plug-in window under a plain window manager is 71 pixels taller
    and 2 wider than the editor: a 46-pixel toolbar, a 25-pixel frame). The screen's area is
    reduced by `hostMarginX` and `hostMarginY` for them. 72 pixels leave 100 % (670) on a
    768-pixel laptop screen and 150 % (1005) on a 1080-pixel one, and keep 175 % (1172) off
    a 1200-pixel one, where the host's window would reach below the screen; with panels of
    48 pixels above and below, the 768-pixel screen leaves 672 rows and 75 % fits. The
    host's window keeps its top left corner as the editor grows: only a window placed low
    can still reach below the screen. */
struct WindowSizes
{
    static constexpr int designWidth = 800;
    static constexpr int designHeight = 670;

    /** The sizes the settings menu offers, in menu order. */
    static constexpr int menuSizes[] = { 100, 75, 50, 25, 125, 150, 175, 200 };
    /** The menu's smallest size, offered whatever the screen. */
    static constexpr int smallestMenuSize = 25;

    static constexpr int hostMarginX = 16;
    static constexpr int hostMarginY = 72;

    /** Whether the window applies a stored size (10 to 299 percent); others leave it as it is. */
    static bool isApplicable (int percent) noexcept;

    /** The window's size at a percent: the design size within 1 % of 100, else the scaled
        design size truncated (150 gives 1200 x 1005). */
    static juce::Point<int> windowSizeFor (int percent) noexcept;

    /** Whether the window at `percent`, with what a host adds around it, fits `screenArea`.
        Everything fits an empty area (no screen known). */
    static bool fits (int percent, juce::Rectangle<int> screenArea) noexcept;

    /** The size the window shows for the chosen one: the chosen size where it fits, else the
        largest menu size below it that fits, else the smallest menu size (or the chosen one
        when that is smaller still). */
    static int fittingSize (int chosen, juce::Rectangle<int> screenArea) noexcept;

    /** The part of `monitor` that windows may take: where it lies within `workArea`, or the
        whole monitor where there is no work area or it leaves none of this monitor (one
        published for another monitor's panels only). Both in the same coordinates. */
    static juce::Rectangle<int> usableArea (juce::Rectangle<int> monitor, juce::Rectangle<int> workArea) noexcept;

    /** The area (in logical pixels) of the screen that `component`'s window is on, without
        what the window manager keeps for the desktop's panels (`usableArea` of the monitor
        and its work area). Embedded in a host's window, the screen is where the window lies;
        a component not on the screen yet (an editor while the host asks for its size, before
        it gives the editor a window) goes where the host's window with the keyboard focus
        is, or else on the main screen. Message thread. */
    static juce::Rectangle<int> screenAreaFor (const juce::Component& component);
};
