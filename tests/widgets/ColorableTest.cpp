#include "widgets/Colorable.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    /** Counts the colour events that reach an aggregator, and their values. */
    struct ColourEventCounter : EventListener
    {
        explicit ColourEventCounter (std::shared_ptr<EventAggregator> a) : EventListener (std::move (a))
        {
            subscribe (EventIds::coloursChanged);
        }
        ~ColourEventCounter() override { unsubscribeAll(); }
        void onEvent (int, int value) override { (value == 0 ? refreshes : changes)++; }
        int refreshes = 0, changes = 0;
    };

    /** Counts the repaints asked of the component it is installed on (JUCE hands every
        repaint request to a component's cached image first), with no window involved. */
    struct RepaintCounter : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
        void releaseResources() override {}
        int count = 0;
    };

    struct Themed : Colorable
    {
        Themed (const juce::String& name, std::shared_ptr<EventAggregator> a) : Colorable (name, std::move (a))
        {
            setSize (40, 30);
            setVisible (true);   // JUCE repaints only what is visible
            setCachedComponentImage (counter = new RepaintCounter());
            counter->count = 0;   // installing it counts as one
        }
        int repaints() const { return counter->count; }
        RepaintCounter* counter;
    };

    struct ColorableTest : ::testing::Test
    {
        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("test");
        ColourEventCounter counter { aggregator };
    };
}

TEST_F (ColorableTest, OutsideOurLookAndFeelPaintsTheFirstSchemeAndSaysSoOnce)
{
    Themed themed ("themed", aggregator);
    juce::LookAndFeel_V4 other;
    themed.setLookAndFeel (&other);

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (themed.getColours()[ColourSet::background].getARGB(), 0xff5a788cu);
    EXPECT_EQ (counter.refreshes, 1);   // not once per lookup: a repaint must not announce again

    // A new look-and-feel may be ours, so the next lookup tries (and announces) again.
    juce::LookAndFeel_V3 another;
    themed.setLookAndFeel (&another);
    themed.getColours();
    EXPECT_EQ (counter.refreshes, 2);
    themed.setLookAndFeel (nullptr);
}

TEST_F (ColorableTest, FindsItsOwnEditorsSchemeAndDropsItWhenTheLookAndFeelGoes)
{
    guitest::EditorLook first, second;
    first.lookAndFeel.colourSet.select (3);
    second.lookAndFeel.colourSet.select (6);

    juce::Component parent;
    Themed themed ("themed", aggregator);
    parent.addChildComponent (themed);

    parent.setLookAndFeel (&first.lookAndFeel);
    EXPECT_EQ (&themed.getColours(), &first.lookAndFeel.colourSet);
    EXPECT_EQ (themed.getVessoraLookAndFeel(), &first.lookAndFeel);

    // Scheme changes on the look-and-feel show without a new lookup.
    first.lookAndFeel.colourSet.select (4);
    EXPECT_EQ (themed.getColours()[ColourSet::pointer].getARGB(), 0xffff8282u);

    parent.setLookAndFeel (&second.lookAndFeel);
    EXPECT_EQ (&themed.getColours(), &second.lookAndFeel.colourSet);

    // Moved under another parent: looks up again.
    juce::Component otherParent;
    otherParent.setLookAndFeel (&first.lookAndFeel);
    otherParent.addChildComponent (themed);
    EXPECT_EQ (&themed.getColours(), &first.lookAndFeel.colourSet);

    otherParent.removeChildComponent (&themed);
    otherParent.setLookAndFeel (nullptr);
    parent.setLookAndFeel (nullptr);
    EXPECT_EQ (counter.refreshes, 0);
}

TEST_F (ColorableTest, RepaintsOnSchemeChangesButNotOnRefreshAnnouncements)
{
    Themed themed ("themed", aggregator);

    aggregator->post (EventIds::coloursChanged, 0, false);
    EXPECT_EQ (themed.repaints(), 0);

    aggregator->post (EventIds::coloursChanged, 1, false);
    EXPECT_EQ (themed.repaints(), 1);
    aggregator->post (EventIds::coloursChanged, 7, false);
    EXPECT_EQ (themed.repaints(), 2);
    EXPECT_FALSE (themed.isRepaintPending());
}

TEST_F (ColorableTest, AnotherThreadOnlyMarksTheRepaint)
{
    Themed themed ("themed", aggregator);

    std::thread worker ([&] { aggregator->post (EventIds::coloursChanged, 1, false); });
    worker.join();
    EXPECT_TRUE (themed.isRepaintPending());
    EXPECT_EQ (themed.repaints(), 0);

    themed.repaintIfPending();
    EXPECT_FALSE (themed.isRepaintPending());
    EXPECT_EQ (themed.repaints(), 1);
    themed.repaintIfPending();
    EXPECT_EQ (themed.repaints(), 1);
}

TEST_F (ColorableTest, NoEventReachesADestroyedComponent)
{
    {
        Themed themed ("themed", aggregator);
    }
    aggregator->post (EventIds::coloursChanged, 1, false);   // would reach freed memory
    EXPECT_EQ (counter.changes, 1);
}
