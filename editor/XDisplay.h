#pragma once

// Xlib's declarations come with JUCE's own window-system classes, for a file that asks for
// them before it includes any JUCE header.
#if ! defined (JUCE_GUI_BASICS_INCLUDE_XHEADERS)
 #error "define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 before the first JUCE header"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
/** JUCE's connection to the X server, or nullptr while JUCE has none. Message thread. */
inline ::Display* juceXDisplay() noexcept
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

/** Hands JUCE's window code the X events that Xlib has read ahead into its own queue.

    Xlib reads all the events waiting on the connection into its queue whenever a call waits
    for the server's reply (the editor's own, and JUCE's: a menu asks where the pointer is
    twenty times a second), and JUCE's window code takes events in only when the
    connection's socket has data. A press and its release read in that way would wait,
    unseen, until some later event arrived: a click on a menu's item did nothing until the
    mouse moved. Call it from a timer of the message thread, not from within JUCE's handling
    of events, and with no X lock held; what it hands on may close the editor. */
void handQueuedXEventsToJuce();
#endif
