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
#endif
