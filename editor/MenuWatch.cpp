// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/MenuWatch.h"
#include "editor/XWindows.h"

#if JUCE_LINUX

MenuWatch::TurnedAway MenuWatch::look()
{
    auto* d = juceXDisplay();
    auto* peer = editor.getPeer();
    if (d == nullptr || peer == nullptr)
        return TurnedAway::no;
    const ::Window window = XWindows::windowOf (*peer);

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    // The host hid the window that holds the editor (without closing the editor).
    if (! XWindows::isViewable (d, window) || ! editor.isShowing())
        return TurnedAway::windowHidden;

    // A button pressed since the last look, outside the editor's window and JUCE's popups: a
    // press into another window, the host's or the desktop. JUCE sees presses into its own
    // windows itself, and one into another program's window only through a focus that moves.
    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0, top = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    if (! XWindows::parentOf (d, window, root, parent)
        || x->xQueryPointer (d, root, &root, &top, &rootX, &rootY, &windowX, &windowY, &mask) == 0)
        return TurnedAway::no;
    const int down = (int) (mask & (Button1Mask | Button2Mask | Button3Mask));
    const bool newPress = buttons >= 0 && (down & ~buttons) != 0;
    buttons = down;
    if (! newPress || (top != 0 && XWindows::isJucePopup (top)))
        return TurnedAway::no;

    ::Window child = 0;
    XWindowAttributes attributes {};
    const bool overEditor = top == XWindows::topLevelOf (d, window)
                            && x->xTranslateCoordinates (d, root, window, rootX, rootY, &windowX, &windowY, &child) != 0
                            && x->xGetWindowAttributes (d, window, &attributes) != 0
                            && windowX >= 0 && windowY >= 0 && windowX < attributes.width && windowY < attributes.height;
    return overEditor ? TurnedAway::no : TurnedAway::pressedElsewhere;
}

#else

MenuWatch::TurnedAway MenuWatch::look() { juce::ignoreUnused (buttons); return TurnedAway::no; }

#endif
