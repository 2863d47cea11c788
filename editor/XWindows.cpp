// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/XWindows.h"

#include <string>

#if JUCE_LINUX

using juce::X11Symbols;

// Reads up to 4096 32-bit items of the named property. It is empty when the atom was never
// interned, the window is 0, the read fails, or the property has another type or format.
std::vector<unsigned long> XWindows::propertyItems (::Display* d, ::Window window, const char* name, Atom type)
{
    std::vector<unsigned long> items;
    auto* x = X11Symbols::getInstance();
    const Atom property = x->xInternAtom (d, name, True);
    if (property == None || window == 0)
        return items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (x->xGetWindowProperty (d, window, property, 0, 4096, False, type, &actualType, &format, &count, &remaining, &data) == Success
        && data != nullptr && actualType == type && format == 32)
    {
        const auto* values = reinterpret_cast<const unsigned long*> (data);   // Xlib hands 32-bit items out as longs
        // The count is in items, not bytes, so exactly `count` longs are copied.
        items.assign (values, values + count);
    }
    // The buffer is freed whatever the outcome, including when a type mismatch made the items
    // unusable.
    if (data != nullptr)
        x->xFree (data);
    return items;
}

// Only one item is asked for, because only existence matters. A missing property comes back with
// type None even though the call succeeds.
bool XWindows::hasProperty (::Display* d, ::Window window, const char* name)
{
    auto* x = X11Symbols::getInstance();
    const Atom property = x->xInternAtom (d, name, True);
    if (property == None || window == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const bool read = x->xGetWindowProperty (d, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                             &remaining, &data) == Success;
    if (data != nullptr)
        x->xFree (data);
    return read && type != None;
}

::Window XWindows::rootWindow (::Display* d)
{
    auto* x = X11Symbols::getInstance();
    return x->xRootWindow (d, x->xDefaultScreen (d));
}

// A zero from XQueryTree means the query failed, for example because the window is gone. The list
// of children is only freed, since just root and parent are used.
bool XWindows::parentOf (::Display* d, ::Window window, ::Window& root, ::Window& parent)
{
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (X11Symbols::getInstance()->xQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        X11Symbols::getInstance()->xFree (children);
    return true;
}

// The walk checks the window itself first and then each ancestor. It stops after checking the
// top-level window, so passing the root as `ancestor` never matches.
bool XWindows::isInside (::Display* d, ::Window window, ::Window ancestor)
{
    for (::Window w = window, root = 0, parent = 0; w != 0 && parentOf (d, w, root, parent); w = parent)
    {
        if (w == ancestor)
            return true;
        if (parent == root)
            break;
    }
    return false;
}

::Window XWindows::topLevelOf (::Display* d, ::Window window)
{
    // Yields the root's child that contains `window`. It yields 0 for the root itself, whose
    // parent is 0, or when a query fails on the way up.
    for (::Window w = window, root = 0, parent = 0; w != 0 && parentOf (d, w, root, parent); w = parent)
        if (parent == root)
            return w;
    return 0;
}

::Window XWindows::clientWindowOf (::Display* d, ::Window window)
{
    // WM_STATE is set by a window manager on client windows. If the atom does not exist, no window
    // carries it. The check starts at the parent, so `window` itself is never returned here.
    if (X11Symbols::getInstance()->xInternAtom (d, "WM_STATE", True) != None)
        for (::Window w = window, root = 0, parent = 0; w != 0 && parentOf (d, w, root, parent) && parent != root; w = parent)
            if (parent != 0 && hasProperty (d, parent, "WM_STATE"))
                return parent;
    // With no WM_STATE found, the top-level window stands in as the client.
    return topLevelOf (d, window);
}

// IsViewable requires the window and all of its ancestors to be mapped, not just the window
// itself.
bool XWindows::isViewable (::Display* d, ::Window window)
{
    XWindowAttributes attributes {};
    return window != 0 && X11Symbols::getInstance()->xGetWindowAttributes (d, window, &attributes) != 0
           && attributes.map_state == IsViewable;
}

::Time XWindows::serverTime (::Display* d)
{
    // An unmapped window nobody else knows of: the only property event it brings is ours,
    // and appending nothing to its property changes nothing else.
    auto* x = X11Symbols::getInstance();
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    const ::Window stamp = x->xCreateWindow (d, rootWindow (d), -1, -1, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &attributes);
    if (stamp == 0)
        return CurrentTime;
    const Atom property = x->xInternAtom (d, "_TIDEWARP_TIME_STAMP", False);
    x->xChangeProperty (d, stamp, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    x->xSync (d, False);   // the event is read into Xlib's queue before the reply
    XEvent event {};
    // This check does not wait. If the event has not arrived, the result is CurrentTime.
    const bool stamped = x->xCheckTypedWindowEvent (d, stamp, PropertyNotify, &event) != 0;
    x->xDestroyWindow (d, stamp);
    return stamped ? event.xproperty.time : CurrentTime;
}

// A running window manager owns the selection WM_S followed by the screen number, so "WM_S0" is
// checked on screen 0.
bool XWindows::hasWindowManager (::Display* d)
{
    auto* x = X11Symbols::getInstance();
    const auto selection = "WM_S" + std::to_string (x->xDefaultScreen (d));
    const Atom manager = x->xInternAtom (d, selection.c_str(), True);
    return manager != None && x->xGetSelectionOwner (d, manager) != None;
}

juce::Rectangle<int> XWindows::workArea (::Display* d)
{
    // A window manager that has gone leaves its last work area on the root.
    if (! hasWindowManager (d))
        return {};
    const auto root = rootWindow (d);
    const auto areas = propertyItems (d, root, "_NET_WORKAREA", XA_CARDINAL);
    const auto desktops = propertyItems (d, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // If the current-desktop index is out of range, the first area is used. For example, 8 items
    // make 2 areas, so desktop 3 falls back to 0.
    std::size_t desktop = desktops.empty() ? 0 : (std::size_t) desktops.front();
    if (desktop >= areas.size() / 4)
        desktop = 0;
    // Fewer than 4 items cannot hold even one area.
    if (areas.size() < 4)
        return {};
    // Cardinals, coordinates of the root: anything beyond a screen's range is no area.
    constexpr unsigned long largest = 1u << 20;
    // Each area is four cardinals in the order x, y, width, height.
    const auto* area = areas.data() + desktop * 4;
    // 1u << 20 is 1048576, and any value at or above it is rejected before the cast to int.
    if (area[0] >= largest || area[1] >= largest || area[2] >= largest || area[3] >= largest)
        return {};
    return { (int) area[0], (int) area[1], (int) area[2], (int) area[3] };
}

::Window XWindows::activeWindow (::Display* d)
{
    const auto active = propertyItems (d, rootWindow (d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : (::Window) active.front();
}

::Window XWindows::focusWindow (::Display* d)
{
    ::Window focus = 0;
    int revert = 0;
    X11Symbols::getInstance()->xGetInputFocus (d, &focus, &revert);
    // PointerRoot means focus follows the pointer, so no single window holds it. A focus of None
    // is already 0.
    return focus == PointerRoot ? 0 : focus;
}

juce::Rectangle<int> XWindows::boundsOnScreen (::Display* d, ::Window window)
{
    if (window == 0 || window == PointerRoot)
        return {};
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // Both calls must succeed. The geometry's x and y are relative to the parent, so they are
    // overwritten by the origin translated into root coordinates. The border width is not
    // included.
    if (X11Symbols::getInstance()->xGetGeometry (d, window, &root, &x, &y, &width, &height, &border, &depth) == 0
        || X11Symbols::getInstance()->xTranslateCoordinates (d, window, root, 0, 0, &x, &y, &child) == 0)
        return {};
    return { x, y, (int) width, (int) height };
}

::Window XWindows::windowOf (const juce::ComponentPeer& peer)
{
    // On Linux, the peer's native handle is its X window id.
    return (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
}

bool XWindows::isJucePopup (::Window window)
{
    // The first peer whose window matches decides the result. A peer is a popup only if it has the
    // temporary-window style.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if (windowOf (*peer) == window)
                return (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0;
    return false;
}

::Window XWindows::openJuceMenu()
{
    // Modal components are searched from the most recent, so the newest open menu window wins.
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* c = modal.getModalComponent (i))
            if (auto* peer = c->getPeer(); peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
                return windowOf (*peer);
    return 0;
}

#endif
