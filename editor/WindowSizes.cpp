// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/WindowSizes.h"
#include "editor/XWindows.h"

#include <algorithm>

bool WindowSizes::isApplicable (int percent) noexcept
{
    // The scale as the window applies it, in single precision: 10 to 299 percent.
    const float s = (float) percent / 100.0f;
    return s > 0.1 && s < 3.0;
}

juce::Point<int> WindowSizes::windowSizeFor (int percent) noexcept
{
    const float s = (float) percent / 100.0f;
    if (std::abs (s - 1.0f) < 0.01f)
        return { designWidth, designHeight };
    return { (int) ((float) designWidth * s), (int) ((float) designHeight * s) };
}

bool WindowSizes::fits (int percent, juce::Rectangle<int> screenArea) noexcept
{
    if (screenArea.isEmpty())
        return true;
    const auto size = windowSizeFor (percent);
    return size.x <= screenArea.getWidth() - hostMarginX && size.y <= screenArea.getHeight() - hostMarginY;
}

int WindowSizes::fittingSize (int chosen, juce::Rectangle<int> screenArea) noexcept
{
    if (fits (chosen, screenArea))
        return chosen;
    int best = 0;
    for (int percent : menuSizes)
        if (percent < chosen && percent > best && fits (percent, screenArea))
            best = percent;
    return best > 0 ? best : std::min (chosen, (int) smallestMenuSize);
}

juce::Rectangle<int> WindowSizes::usableArea (juce::Rectangle<int> monitor, juce::Rectangle<int> workArea) noexcept
{
    const auto usable = monitor.getIntersection (workArea);
    return usable.isEmpty() ? monitor : usable;
}

#if JUCE_LINUX
namespace
{
    /** Where the component's own window lies, or, while it has none, the window with X's
        keyboard focus: the host's window from which the user asked for the editor. */
    juce::Rectangle<int> hostScreenBounds (const juce::Component& component)
    {
        auto* d = juceXDisplay();
        if (d == nullptr)
            return {};
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        if (auto* peer = component.getPeer())
            return XWindows::boundsOnScreen (d, XWindows::windowOf (*peer));
        return XWindows::boundsOnScreen (d, XWindows::focusWindow (d));
    }

    /** The window manager's work area, in physical pixels; empty where none is published. */
    juce::Rectangle<int> workArea()
    {
        auto* d = juceXDisplay();
        if (d == nullptr)
            return {};
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        return XWindows::workArea (d);
    }
}
#endif

juce::Rectangle<int> WindowSizes::screenAreaFor (const juce::Component& component)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
   #if JUCE_LINUX
    // An embedded window's own idea of where it lies is JUCE's one for all windows of the
    // process: ask the X server.
    if (const auto bounds = hostScreenBounds (component); ! bounds.isEmpty())
        display = displays.getDisplayForRect (bounds, true);
   #else
    if (component.isOnDesktop() || component.isShowing())
        display = displays.getDisplayForRect (component.getScreenBounds());
   #endif
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return {};
   #if JUCE_LINUX
    // The work area is in the X server's pixels, the display in JUCE's logical ones.
    if (const auto work = workArea(); ! work.isEmpty())
        return displays.physicalToLogical (usableArea (displays.logicalToPhysical (display->userArea, display), work), display);
   #endif
    return display->userArea;
}
