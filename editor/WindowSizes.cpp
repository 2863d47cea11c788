// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/WindowSizes.h"
#include "editor/XDisplay.h"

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

#if JUCE_LINUX
namespace
{
    using juce::X11Symbols;

    /** Where an X window lies on the screen, in physical pixels; empty when it cannot be told. */
    juce::Rectangle<int> screenBoundsOf (::Display* d, ::Window window)
    {
        if (window == 0 || window == PointerRoot)
            return {};
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        ::Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (X11Symbols::getInstance()->xGetGeometry (d, window, &root, &x, &y, &width, &height, &border, &depth) == 0
            || X11Symbols::getInstance()->xTranslateCoordinates (d, window, root, 0, 0, &x, &y, &child) == 0)
            return {};
        return { x, y, (int) width, (int) height };
    }

    /** Where the component's own window lies, or, while it has none, the window with X's
        keyboard focus: the host's window from which the user asked for the editor. */
    juce::Rectangle<int> hostScreenBounds (const juce::Component& component)
    {
        auto* d = juceXDisplay();
        if (d == nullptr)
            return {};
        if (auto* peer = component.getPeer())
            return screenBoundsOf (d, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle());

        ::Window focus = 0;
        int revert = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            X11Symbols::getInstance()->xGetInputFocus (d, &focus, &revert);
        }
        return screenBoundsOf (d, focus);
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
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}
