// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/HostKeyboardFocus.h"
#include "editor/XWindows.h"

#include "widgets/SplineOscillatorEditor.h"

namespace
{
    // Often enough that a need for keys that ended (a box deleted with Backspace) gives the
    // keyboard back before the user reaches for the host's shortcuts.
    constexpr int checkIntervalMs = 100;

    HostKeyboardFocus* lastPressed = nullptr;   // the guard whose window took the last press
}

bool HostKeyboardFocus::needsKeys (const juce::Component* focused)
{
    if (focused == nullptr)
        return false;
    // JUCE's drag image takes the keyboard while a shape is dragged: Escape cancels the drag.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (const_cast<juce::Component*> (focused)))
        if (container->isDragAndDropActive())
            return true;
    if (auto* text = dynamic_cast<const juce::TextEditor*> (focused))
        return ! text->isReadOnly();
    if (auto* spline = dynamic_cast<const SplineOscillatorEditor*> (focused))
        return spline->needsKeys();
    return false;
}

#if JUCE_LINUX

using juce::X11Symbols;
using namespace XWindows;

namespace
{

    /** The display and the editor's own window; false while either is missing. */
    bool findEditorWindow (juce::Component& editor, ::Display*& d, ::Window& window)
    {
        d = juceXDisplay();
        auto* peer = editor.getPeer();
        if (d == nullptr || peer == nullptr)
            return false;
        window = windowOf (*peer);
        return true;
    }

    /** The X key symbol of a key as JUCE's Linux code reported it. */
    KeySym keySymbolOf (const juce::KeyPress& key)
    {
        constexpr int extendedKey = 0x10000000;   // JUCE's mark on keys outside Latin-1 text
        const int code = key.getKeyCode();
        if ((code & extendedKey) != 0)
            return (KeySym) (0xff00 | (code & 0xff));
        if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::tabKey
            || code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey)
            return (KeySym) (0xff00 | code);
        if (code > 0 && code < 0x100)
            return (KeySym) code;
        if (code >= 0x100)
            return (KeySym) (0x1000000 | code);
        return NoSymbol;
    }

    unsigned int keyStateOf (const juce::ModifierKeys& modifiers)
    {
        unsigned int state = 0;
        if (modifiers.isShiftDown())
            state |= ShiftMask;
        if (modifiers.isCtrlDown())
            state |= ControlMask;
        if (modifiers.isAltDown())
            state |= Mod1Mask;
        return state;
    }
}

HostKeyboardFocus::HostKeyboardFocus (juce::Component& e) : editor (e)
{
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    startTimer (checkIntervalMs);
}

HostKeyboardFocus::~HostKeyboardFocus()
{
    stopTimer();
    for (auto& w : watched)
        if (w != nullptr)
            w->removeComponentListener (this);
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    if (lastPressed == this)
        lastPressed = nullptr;
}

void HostKeyboardFocus::watchWindows()
{
    // The editor's window, and the windows of the menus open now: JUCE takes the focus for
    // a window when it brings it to the front, and tells the window's component at once.
    std::vector<juce::Component*> windows { editor.getTopLevelComponent() };
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i))
            if (auto* peer = c->getPeer(); peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
                windows.push_back (c);

    watched.erase (std::remove_if (watched.begin(), watched.end(), [] (const auto& w) { return w == nullptr; }), watched.end());
    for (auto* c : windows)
        if (std::find (watched.begin(), watched.end(), c) == watched.end())
        {
            c->addComponentListener (this);
            watched.emplace_back (c);
        }
}

void HostKeyboardFocus::update (bool pressedHere)
{
    watchWindows();
    if (lastPressed == this && getTimerInterval() != MenuWatch::lookIntervalMs && openJuceMenu() != 0)
        startTimer (MenuWatch::lookIntervalMs);   // a menu has just opened: look for the user turning away

    ::Display* d = nullptr;
    ::Window window = 0;
    if (! findEditorWindow (editor, d, window))
        return;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    ::Window root = 0, parent = 0;
    if (window == 0 || ! parentOf (d, window, root, parent) || parent == root)
        return;   // a window of its own: the keyboard is the editor's to have

    const ::Window focus = focusWindow (d);
    const bool focusIsOurs = focus != 0 && isInside (d, focus, window);
    const bool focusInOurPopup = ! focusIsOurs && lastPressed == this && focus != 0 && isJucePopup (focus);
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool wanted = focused != nullptr && editor.isParentOf (focused) && needsKeys (focused);
    // An open menu (and any other modal component of JUCE's) closes itself as soon as JUCE
    // sees a window of its own that it knows to hold the focus lose it. While one is open the
    // editor's window takes no focus for a need that begins at a press (a press opens the
    // menu), and a focus it has held stays until the menu has closed. Moving the focus from
    // the menu's own window, which JUCE took it for just now, stays safe.
    const bool menuOpen = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    const bool keep = wanted && (focusIsOurs || focusInOurPopup || (pressedHere && ! menuOpen));
    const bool holdForMenu = ! keep && focusIsOurs && holding && menuOpen;
    // Otherwise a menu this editor opened takes the keyboard while it is open, as a menu
    // does: Escape, the arrows and Return reach it, and a click that gives another window
    // the focus closes it. It takes the focus from the editor's window or another menu's
    // whenever JUCE has moved it there, and from the host's window that holds the editor
    // when it opens; never from another window the user has turned to.
    const ::Window menu = ! keep && ! holdForMenu && lastPressed == this ? openJuceMenu() : 0;
    const bool menuTakesFocus = menu != 0 && focus != menu && isViewable (d, menu)
                                && (focusIsOurs || focusInOurPopup
                                    || (menu != menuSeen && focus != 0 && topLevelOf (d, focus) == topLevelOf (d, window)));
    // Once it has gone, the focus it held goes back to the host, unless the user gave it to
    // another window meanwhile.
    const bool menuFocusGone = menu == 0 && menuFocus != 0 && (focus == 0 || focus == root || focus == menuFocus);
    // After a press elsewhere closed a menu, the focus is the pressed window's to take, until
    // someone has taken it or the user presses into the editor again.
    if (pressedHere || focusIsOurs || ! (focusInOurPopup || focus == 0 || focus == root))
        leaveFocus = false;

    if (keep != keysSelected)
    {
        XWindowAttributes attributes {};
        if (X11Symbols::getInstance()->xGetWindowAttributes (d, window, &attributes) != 0)
        {
            const long keyMasks = KeyPressMask | KeyReleaseMask;
            X11Symbols::getInstance()->xSelectInput (d, window, keep ? (attributes.your_event_mask | keyMasks)
                                                                     : (attributes.your_event_mask & ~keyMasks));
            keysSelected = keep;
        }
    }

    holding = keep || holdForMenu;
    menuSeen = menu;
    if (menu == 0)
        menuFocus = 0;
    else if (menuTakesFocus || focus == menu)
        menuFocus = menu;

    if (keep && ! focusIsOurs)
        X11Symbols::getInstance()->xSetInputFocus (d, window, RevertToParent, CurrentTime);
    else if (menuTakesFocus)
        X11Symbols::getInstance()->xSetInputFocus (d, menu, RevertToParent, CurrentTime);
    else if (! keep && ! holdForMenu && ! leaveFocus && focus != menu && (focusIsOurs || focusInOurPopup || menuFocusGone))
    {
        const ::Window target = hostFocus != 0 && isViewable (d, hostFocus) ? hostFocus : clientWindowOf (d, window);
        if (target != 0 && isViewable (d, target))
            X11Symbols::getInstance()->xSetInputFocus (d, target, RevertToParent, CurrentTime);
    }
    X11Symbols::getInstance()->xFlush (d);
}

void HostKeyboardFocus::rememberHostFocus()
{
    ::Display* d = nullptr;
    ::Window window = 0;
    if (! findEditorWindow (editor, d, window))
        return;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    const ::Window focus = focusWindow (d);
    // Only a window of the host's that holds the editor (or a window beside it in the same
    // top-level, such as a toolkit's focus proxy), never one of ours or of another program.
    if (focus == 0 || isInside (d, focus, window) || isJucePopup (focus))
        return;
    const ::Window top = topLevelOf (d, window);
    if (top != 0 && topLevelOf (d, focus) == top)
        hostFocus = focus;
}

bool HostKeyboardFocus::passToHost (const juce::KeyPress& key)
{
    ::Display* d = nullptr;
    ::Window window = 0;
    if (! findEditorWindow (editor, d, window))
        return false;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    ::Window root = 0, parent = 0;
    if (window == 0 || ! parentOf (d, window, root, parent) || parent == root)
        return false;
    const ::Window target = hostFocus != 0 && isViewable (d, hostFocus) ? hostFocus : clientWindowOf (d, window);
    const KeySym symbol = keySymbolOf (key);
    const auto keyCode = symbol != NoSymbol ? X11Symbols::getInstance()->xKeysymToKeycode (d, symbol) : (KeyCode) 0;
    if (target == 0 || keyCode == 0)
        return false;

    XEvent event {};
    event.xkey.type = 2;   // KeyPress, a name JUCE's headers take back for their own class
    event.xkey.display = d;
    event.xkey.window = target;
    event.xkey.root = root;
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.x = event.xkey.y = event.xkey.x_root = event.xkey.y_root = 1;
    event.xkey.state = keyStateOf (key.getModifiers());
    event.xkey.keycode = keyCode;
    event.xkey.same_screen = True;
    bool sent = X11Symbols::getInstance()->xSendEvent (d, target, True, KeyPressMask, &event) != 0;
    event.xkey.type = KeyRelease;
    sent = X11Symbols::getInstance()->xSendEvent (d, target, True, KeyReleaseMask, &event) != 0 && sent;
    X11Symbols::getInstance()->xFlush (d);
    return sent;
}

unsigned long HostKeyboardFocus::topLevelWindowOf (const juce::Component& component)
{
    auto* d = juceXDisplay();
    auto* peer = component.getPeer();
    if (d == nullptr || peer == nullptr)
        return 0;
    const auto window = windowOf (*peer);

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    if (window == 0 || hasProperty (d, window, "WM_STATE"))
        return window;
    return clientWindowOf (d, window);
}

bool HostKeyboardFocus::isOwnEvent (const juce::MouseEvent& e) const
{
    auto* peer = editor.getPeer();
    return peer != nullptr && e.eventComponent != nullptr && e.eventComponent->getPeer() == peer;
}

void HostKeyboardFocus::mouseEnter (const juce::MouseEvent& e)
{
    if (isOwnEvent (e))
        rememberHostFocus();
}

void HostKeyboardFocus::mouseDown (const juce::MouseEvent& e)
{
    // The component under the press has had its own mouse-down (a box started, a menu
    // shown) by now.
    const bool own = isOwnEvent (e);
    if (own)
        lastPressed = this;
    update (own);
}

void HostKeyboardFocus::mouseUp (const juce::MouseEvent& e)
{
    // A release can start a need (a rubber-band box drawn) or end one (a box of fewer than
    // two positions goes).
    update (isOwnEvent (e));
}

void HostKeyboardFocus::componentBroughtToFront (juce::Component&)
{
    update();
}

void HostKeyboardFocus::componentVisibilityChanged (juce::Component&)
{
    // A menu hidden as it closes (Escape, a click elsewhere) gives its focus back at once:
    // a key typed next belongs to the host.
    update();
}

void HostKeyboardFocus::componentBeingDeleted (juce::Component& c)
{
    // A menu whose item was chosen goes without being hidden first.
    if (&c != editor.getTopLevelComponent())
        update();
}

void HostKeyboardFocus::timerCallback()
{
    update();

    // While a menu this editor opened is open, look often for the user turning away from it.
    const bool menuOpen = lastPressed == this && openJuceMenu() != 0;
    if (! menuOpen)
        menuWatch.menuGone();
    else if (const auto turn = menuWatch.look(); turn != MenuWatch::TurnedAway::no)
    {
        // None acts. After a press elsewhere neither the menu nor JUCE (which brings the
        // window of the component with the keyboard focus to the front as a menu closes)
        // may move the focus: the press gives it to its own window, and a window manager or
        // toolkit does that in its own time and refuses it once the focus has changed after
        // the press.
        const bool pressedElsewhere = turn == MenuWatch::TurnedAway::pressedElsewhere;
        menuFocus = 0;
        leaveFocus = pressedElsewhere;
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
            pressedElsewhere && (focused == &editor || editor.isParentOf (focused)))
            focused->giveAwayKeyboardFocus();
        juce::PopupMenu::dismissAllActiveMenus();
    }
    const int interval = menuOpen ? MenuWatch::lookIntervalMs : checkIntervalMs;
    if (getTimerInterval() != interval)
        startTimer (interval);

    handQueuedXEventsToJuce();   // last: what it hands on may close the editor
}

#else

HostKeyboardFocus::HostKeyboardFocus (juce::Component& e) : editor (e) { juce::ignoreUnused (lastPressed); }
HostKeyboardFocus::~HostKeyboardFocus() = default;
void HostKeyboardFocus::update (bool) {}
void HostKeyboardFocus::watchWindows() {}
bool HostKeyboardFocus::passToHost (const juce::KeyPress&) { return false; }
unsigned long HostKeyboardFocus::topLevelWindowOf (const juce::Component&) { return 0; }
bool HostKeyboardFocus::isOwnEvent (const juce::MouseEvent&) const { return false; }
void HostKeyboardFocus::rememberHostFocus() {}
void HostKeyboardFocus::mouseEnter (const juce::MouseEvent&) {}
void HostKeyboardFocus::mouseDown (const juce::MouseEvent&) {}
void HostKeyboardFocus::mouseUp (const juce::MouseEvent&) {}
void HostKeyboardFocus::componentBroughtToFront (juce::Component&) {}
void HostKeyboardFocus::componentVisibilityChanged (juce::Component&) {}
void HostKeyboardFocus::componentBeingDeleted (juce::Component&) {}
void HostKeyboardFocus::timerCallback() {}

#endif
