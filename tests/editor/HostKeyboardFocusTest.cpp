// Which components keep the keyboard from the host: driven through a real window with real
// mouse events, as the editor's window under a host meets them.

#include "editor/HostKeyboardFocus.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE (guitest::pumpUntil ([&] { return ! page.isDragAndDropActive(); }));
    EXPECT_FALSE (HostKeyboardFocus::needsKeys (&page.target));
}

} // namespace
