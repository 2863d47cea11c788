// Which components keep the keyboard from the host: driven through a real window with real
// mouse events, as the editor's window under a host meets them.

// Before Xlib's macros (None, Status), which clash with its names.
#include <gtest/gtest.h>

// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/HostKeyboardFocus.h"

#include "support/GuiTestSupport.h"

namespace
{

// A page that starts a drag from its source as the shape strip does, with text fields.
struct DragPage : juce::Component, juce::DragAndDropContainer
{
    struct Source : juce::Component
    {
        void mouseDrag (const juce::MouseEvent&) override
        {
            auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
            if (container != nullptr && ! container->isDragAndDropActive())
                container->startDragging ({}, this, juce::ScaledImage (juce::Image (juce::Image::ARGB, 20, 20, true)));
        }
    };

    DragPage()
    {
        source.setBounds (10, 10, 50, 50);
        target.setBounds (200, 10, 50, 50);
        text.setBounds (10, 100, 150, 24);
        readOnly.setBounds (10, 140, 150, 24);
        readOnly.setReadOnly (true);
        for (auto* c : { (juce::Component*) &source, (juce::Component*) &target, (juce::Component*) &text, (juce::Component*) &readOnly })
            addAndMakeVisible (c);
    }

    Source source;
    juce::Component target;
    juce::TextEditor text, readOnly;
};

TEST (HostKeyboardFocusTest, OnlyAnEditableTextFieldOrADragInProgressNeedsKeys)
{
    DragPage page;
    guitest::TestWindow window (page, 300, 200);
    guitest::Mouse mouse (window);

    EXPECT_FALSE (HostKeyboardFocus::needsKeys (nullptr));
    EXPECT_FALSE (HostKeyboardFocus::needsKeys (&page.target));

    struct Case
    {
        juce::TextEditor* field;
        bool needs;
    };
    for (const auto& c : { Case { &page.text, true }, Case { &page.readOnly, false } })
    {
        mouse.click ({ 40.0f, (float) c.field->getBounds().getCentreY() });
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), c.field);
        EXPECT_EQ (HostKeyboardFocus::needsKeys (c.field), c.needs);
    }

    // While a drag is on, whatever has the keyboard in the page keeps it (the drag image
    // takes it: Escape cancels the drag); after the drop the keys go back.
    mouse.move ({ 30.0f, 30.0f });
    mouse.down ({ 30.0f, 30.0f });
    for (int i = 1; i <= 6; ++i)
        mouse.drag ({ 30.0f + 35.0f * (float) i, 30.0f });
    ASSERT_TRUE (page.isDragAndDropActive());
    EXPECT_TRUE (HostKeyboardFocus::needsKeys (&page.target));
    mouse.up ({ 240.0f, 30.0f });
    ASSERT_TRUE (guitest::pumpUntil ([&] { return ! page.isDragAndDropActive(); })) << "the drag never ended";
    EXPECT_FALSE (HostKeyboardFocus::needsKeys (&page.target));
}

#if JUCE_LINUX
// A click that Xlib read ahead into its queue while it waited for a reply (the editor asks X
// where the focus is, a menu where the pointer is) reaches the editor all the same, with no
// later event to wake JUCE's window code: a click on a menu's item did nothing until the
// mouse moved.
TEST (HostKeyboardFocusTest, AClickXlibReadAheadStillReachesTheEditor)
{
    struct Pressed : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    };
    Pressed pressed;
    pressed.setSize (100, 100);
    guitest::TestWindow window (pressed);
    const HostKeyboardFocus guard (pressed);
    guitest::pump (200);

    auto* d = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const auto target = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        XEvent event {};
        event.xbutton.type = ButtonPress;
        event.xbutton.display = d;
        event.xbutton.window = target;
        event.xbutton.root = x->xRootWindow (d, x->xDefaultScreen (d));
        event.xbutton.x = event.xbutton.y = 10;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        x->xSendEvent (d, target, False, ButtonPressMask, &event);
        event.xbutton.type = ButtonRelease;
        event.xbutton.state = Button1Mask;
        x->xSendEvent (d, target, False, ButtonReleaseMask, &event);
        x->xSync (d, False);   // a reply awaited: both events are read into Xlib's queue
        ASSERT_GE (x->xEventsQueued (d, QueuedAlready), 2);
    }

    EXPECT_TRUE (guitest::pumpUntil ([&] { return pressed.presses > 0; })) << "the press Xlib read ahead never reached the component";
    EXPECT_EQ (pressed.presses, 1);
}
#endif

} // namespace
