#pragma once

#include "editor/MenuWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Leaves the keyboard with the host while nothing in the editor needs keys.

    On Linux JUCE's window code gives an embedded editor's window X's input focus at every
    mouse press, and that window selects every key event: keys that no component uses go
    nowhere, so the host's shortcuts (space for play and stop) die at the first click into
    the editor. This keeps the editor's window out of the host's keyboard:
    - while no component needs keys, the window selects no key events, so X passes a key
      typed with the pointer over the editor on to the host's window, as if the editor were
      not there;
    - after every press it gives X's focus back to the host's window that had it, unless
      the component with the keyboard focus needs keys right now (`needsKeys`): an editable
      text field, the spline editor while a rubber-band box it has drawn exists (Backspace
      and Delete delete its selection), or a shape being dragged (Escape cancels the
      drag). Then the window keeps the focus and selects keys until the need ends, and
      every key that reaches the editor unused goes on to the host (`passToHost`).

    JUCE's popup menus stay open only while JUCE believes the process is active, which its
    window code notes when it takes the focus and forgets when it sees its own focus go. The
    focus goes back as JUCE brings the window that took it to the front, in the same call
    and before JUCE handles the focus arriving, so JUCE never sees it leave and the menus and
    choice boxes keep working. That covers every way JUCE takes it: a press into the editor
    or one of its menus, also one JUCE takes in late after it has already seen the button go
    down, and a menu that closes and brings the editor back to the front. A press into the
    editor takes the focus back for a component that needs keys after it. While a menu is
    open the focus stays where JUCE last saw it: the window takes none at a press (the press
    opened the menu), and a focus it has held is given back only once the menu has gone,
    since JUCE closes its menus the moment it sees its own focused window lose the focus.

    That same rule lets a menu go when the user turns away from it. A menu the editor opens
    takes X's focus from the host's window for as long as it is open, as a menu does: Escape,
    the arrows and Return work in it, and a click that gives another window the focus closes
    it. A press JUCE takes into the editor's window or a sub-menu's while a menu is open
    moves the focus back to the first menu's window in the same call. Once the menu has gone
    the focus returns to the host's window, unless the user gave it to another window. While
    a menu is open a check every 20 ms closes it, choosing nothing, when the host has hidden
    the window that holds the editor or a button went down outside the editor and its menus
    (a window that takes no focus at a click, the desktop), as its `MenuWatch` sees them.
    The same check hands JUCE the X events Xlib has read ahead (`handQueuedXEventsToJuce`).

    Does nothing outside Linux, or where the editor's window is not embedded in a host's.
    Message thread only. */
class HostKeyboardFocus : private juce::MouseListener,
                          private juce::ComponentListener,
                          private juce::Timer
{
public:
    /** Works on the window of `editor`'s top-level component (the host's wrapper of it). */
    explicit HostKeyboardFocus (juce::Component& editor);
    ~HostKeyboardFocus() override;

    /** Gives X's focus and the key events to whoever needs the keys now. `pressedHere`: the
        user is pressing or releasing in the editor's window, so the editor may take the
        focus from the host for a component that needs keys. */
    void update (bool pressedHere = false);

    /** A key that reached the editor without being used: sends it to the host's window, as a
        press and a release. False when it could not be sent. */
    bool passToHost (const juce::KeyPress& key);

    /** Whether `focused` needs keys now: an editable text field, a spline editor with a
        rubber-band box, or JUCE's drag image while a shape is dragged (Escape cancels). */
    static bool needsKeys (const juce::Component* focused);

    /** The X window of the host's top-level window that holds `component`'s window (the
        window a window manager manages, not the frame it put around it), or that window
        itself when it is a top-level of its own; 0 without a window. The host's dialogs
        belong over it. */
    static unsigned long topLevelWindowOf (const juce::Component& component);

    /** Whether the editor's window selects key events now (tests look at it). */
    bool keepsKeys() const noexcept { return keysSelected; }

private:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void timerCallback() override;

    bool isOwnEvent (const juce::MouseEvent&) const;
    void rememberHostFocus();
    void watchWindows();

    juce::Component& editor;
    MenuWatch menuWatch { editor };
    std::vector<juce::Component::SafePointer<juce::Component>> watched;   // windows whose coming to the front returns the focus
    unsigned long hostFocus = 0;   // the window of the host's that had the focus before ours took it
    bool holding = false;          // the editor's window has kept the focus past JUCE's taking it: JUCE has seen it
    bool keysSelected = true;      // JUCE's window selects key events when it is made
    unsigned long menuSeen = 0;    // the window of the menu open at the last update
    unsigned long menuFocus = 0;   // that menu's window holds the focus, given it here
    bool leaveFocus = false;       // a press elsewhere closed the menu: the focus is not ours to move

    JUCE_DECLARE_NON_COPYABLE (HostKeyboardFocus)
};
