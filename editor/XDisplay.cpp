// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/XDisplay.h"

#if JUCE_LINUX
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

void handQueuedXEventsToJuce()
{
    auto* d = juceXDisplay();
    if (d == nullptr)
        return;
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        // QueuedAlready counts only what Xlib has already read ahead, without touching the socket;
        // an empty queue leaves nothing for JUCE to miss.
        if (juce::X11Symbols::getInstance()->xEventsQueued (d, QueuedAlready) <= 0)
            return;
        connection = juce::X11Symbols::getInstance()->xConnectionNumber (d);
    }
    // Runs the callback JUCE registered for the connection's socket, as when the socket becomes
    // readable, with the X lock already released.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
}
#endif
