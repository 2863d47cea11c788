#pragma once

#include "editor/XDisplay.h"

#include <vector>

#if JUCE_LINUX
/** What the editor reads of X's windows: their properties, their place in the window tree,
    where they lie, which holds the focus, and which of them are JUCE's own popups.

    Every function takes JUCE's connection (juceXDisplay) and asks the server at once; the
    caller holds JUCE's X lock (juce::XWindowSystemUtilities::ScopedXLock, which nests).
    Message thread only. */
namespace XWindows
{
    /** The 32-bit items (windows, cardinals) of a window's property of that type; none when
        the window has no such property, or one of another type or format. */
    std::vector<unsigned long> propertyItems (::Display* d, ::Window window, const char* name, Atom type);

    /** Whether the window has the property, of any type. */
    bool hasProperty (::Display* d, ::Window window, const char* name);

    /** The root window of JUCE's screen. */
    ::Window rootWindow (::Display* d);

    /** The window's root and parent; false when the window is gone. */
    bool parentOf (::Display* d, ::Window window, ::Window& root, ::Window& parent);

    /** Whether `window` is `ancestor` or lies inside it. */
    bool isInside (::Display* d, ::Window window, ::Window ancestor);

    /** The child of the root window that holds `window` (a top-level, or the frame a window
        manager put around it), or 0. */
    ::Window topLevelOf (::Display* d, ::Window window);

    /** The top-level window that holds `window`, as its program made it: the one a window
        manager marked as its client (WM_STATE) rather than the frame it put around it, or
        without a window manager the child of the root window. */
    ::Window clientWindowOf (::Display* d, ::Window window);

    /** Whether the window and all its ancestors are mapped. */
    bool isViewable (::Display* d, ::Window window);

    /** The X server's time now, as a user's action that asked for something is stamped
        with: a property change on a window of its own brings an event with the time (a
        round trip to the server). CurrentTime (0) when the server gives none. */
    ::Time serverTime (::Display* d);

    /** Whether a window manager runs on JUCE's screen: one holds the screen's manager
        selection (WM_S0), which a window manager that has gone no longer does. */
    bool hasWindowManager (::Display* d);

    /** The window manager's work area on the current desktop, in root pixels: the part of
        the screen it leaves to windows, without the panels' edges (_NET_WORKAREA, one
        rectangle a desktop across all monitors, on _NET_CURRENT_DESKTOP); empty where no
        window manager runs or it publishes none. */
    juce::Rectangle<int> workArea (::Display* d);

    /** The window the window manager names active (the root's _NET_ACTIVE_WINDOW), 0 for
        none or without a window manager that says. */
    ::Window activeWindow (::Display* d);

    /** The window with X's input focus, 0 for none or the pointer's. */
    ::Window focusWindow (::Display* d);

    /** Where the window lies on the screen, in physical pixels; empty when it cannot be told. */
    juce::Rectangle<int> boundsOnScreen (::Display* d, ::Window window);

    /** The X window of a JUCE peer. */
    ::Window windowOf (const juce::ComponentPeer& peer);

    /** Whether the window is one of JUCE's popups (menus, tooltips) in this process. */
    bool isJucePopup (::Window window);

    /** The window of the first of JUCE's popup menus open now (a sub-menu's parent), or 0.
        JUCE's open menus are modal components with windows of their own. */
    ::Window openJuceMenu();
}
#endif
