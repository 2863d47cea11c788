#include "widgets/MultiChoice.h"

#include "engine/ParameterArray.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    const std::vector<std::string> shortForms { "Host synced", "Note trig. loop", "Note trig. once", "Free" };
    const std::vector<std::string> longForms { "Host synced", "Note triggered loop", "Note triggered one shot", "Free running" };

    /** Plays the main page's part: on event 1001 it writes the control's value into the
        parameters. Everything it and the control's callback see goes into one log. */
    struct MainPageStandIn : EventListener
    {
        MainPageStandIn (std::shared_ptr<EventAggregator> a, ParameterArray& p, std::vector<std::string>& l)
            : EventListener (std::move (a)), parameters (p), log (l)
        {
            subscribe (EventIds::choiceChanged);
        }
        ~MainPageStandIn() override { unsubscribeAll(); }

        void onEvent (int, int controlId) override
        {
            log.push_back ("event " + std::to_string (controlId));
            if (choice != nullptr)
                parameters.set (controlId, choice->getValue());
        }

        ParameterArray& parameters;
        std::vector<std::string>& log;
        MultiChoice* choice = nullptr;
    };

    /** The trigger-mode choice of the main page, bound to parameter 2, 120 x 20 in a window. */
    struct ChoiceTest : ::testing::Test
    {
        ChoiceTest()
        {
            page.choice = &choice;
            choice.setParameterArray (&parameters);
            choice.setItems (shortForms);
            choice.setPopupItems (longForms);
            choice.setOnChange ([this] (MultiChoice* c)
            {
                // What the page has written by the time the callback runs.
                log.push_back ("change " + std::to_string (c->getSelectedIndex()) + " sees "
                               + std::to_string (MultiChoice::indexOfValue (parameters.get (2))));
            });
        }

        static MultiChoice& sized (MultiChoice& c)
        {
            c.setBounds (0, 0, 120, 20);
            return c;
        }

        void startAt (double value)
        {
            choice.setValue (value);
            parameters.set (2, value);
            log.clear();
        }

        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("test");
        ParameterArray parameters;
        std::vector<std::string> log;
        MainPageStandIn page { aggregator, parameters, log };
        MultiChoice choice { "MultiChoice_2", 2, std::make_shared<juce::Font> (14.0f), aggregator };
        guitest::TestWindow window { sized (choice) };
        guitest::Mouse mouse { window };
    };

    std::vector<std::string> announcedOnce (int index)
    {
        return { "event 2", "change " + std::to_string (index) + " sees " + std::to_string (index) };
    }
}

TEST (MultiChoiceValues, IndexAndValueMeetInSinglePrecision)
{
    EXPECT_EQ (MultiChoice::valueOfIndex (3), 0.029999999329447746);
    EXPECT_EQ (MultiChoice::valueOfIndex (3), (double) 0.03f);
    for (int index = 0; index < 100; ++index)
        EXPECT_EQ (MultiChoice::indexOfValue (MultiChoice::valueOfIndex (index)), index);

    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double value; int index; };
    for (const auto c : { Case { 0.03, 3 }, Case { 0.0249, 2 }, Case { 0.025, 3 }, Case { -0.004, 0 }, Case { -0.02, -1 },
                          Case { std::nan (""), -1 }, Case { inf, std::numeric_limits<int>::max() },
                          Case { -inf, std::numeric_limits<int>::min() }, Case { 1.0e300, std::numeric_limits<int>::max() } })
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (MultiChoice::indexOfValue (c.value), c.index);
    }
}

TEST_F (ChoiceTest, ClicksStepThroughTheItemsAndWrapAround)
{
    struct Case { int from; float x; int to; };
    for (const auto c : { Case { 0, 10.0f, 3 },     // left half: previous, wrapping to the last
                          Case { 3, 110.0f, 0 },    // right half: next, wrapping to the first
                          Case { 1, 60.0f, 0 },     // x = width / 2 is the left half
                          Case { 1, 61.0f, 2 },
                          Case { 2, 0.0f, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " at x " << c.x);
        startAt (MultiChoice::valueOfIndex (c.from));

        mouse.click ({ c.x, 10.0f });

        EXPECT_EQ (choice.getSelectedIndex(), c.to);
        EXPECT_EQ (choice.getValue(), MultiChoice::valueOfIndex (c.to));
        EXPECT_EQ (log, announcedOnce (c.to));   // the event first, then the callback
        EXPECT_EQ (choice.getDisplayText(), juce::String (shortForms[(size_t) c.to]));
    }

    // What reaches the parameters is the single-precision value.
    startAt (0.0);
    mouse.click ({ 10.0f, 10.0f });
    EXPECT_EQ (parameters.get (2), 0.029999999329447746);
}

TEST_F (ChoiceTest, HostWrittenValuesThatNameNoItemShowEmptyAndFallBackSilently)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (const double written : { 0.5, -0.02, std::nan (""), inf, -inf, 1.0e300, -1.0e300 })
    {
        SCOPED_TRACE (written);
        parameters.set (2, written);
        choice.updateFromParameter();
        log.clear();

        EXPECT_EQ (choice.getSelectedText(), "");
        EXPECT_EQ (choice.getDisplayText(), "");
        EXPECT_EQ (choice.getValue(), 0.0);   // falls back to the first item ...
        EXPECT_EQ (choice.getDisplayText(), "Host synced");
        EXPECT_TRUE (log.empty());             // ... without telling anyone
        if (written == written)   // the parameter keeps what the host wrote
        {
            EXPECT_EQ (parameters.get (2), written);
        }
    }

    // Stepping from such a value lands on an item.
    for (const double written : { 0.5, 0.51, std::nan (""), inf, -inf, 1.0e300 })
        for (const float x : { 10.0f, 110.0f })
        {
            SCOPED_TRACE (testing::Message() << written << " at x " << x);
            choice.setValue (written);
            mouse.click ({ x, 10.0f });
            EXPECT_GE (choice.getSelectedIndex(), 0);
            EXPECT_LT (choice.getSelectedIndex(), 4);
        }

    // From beyond the list, stepping continues from the remainder: 50 + 1 -> 51 % 4 = 3.
    choice.setValue (0.5);
    mouse.click ({ 110.0f, 10.0f });
    EXPECT_EQ (choice.getSelectedIndex(), 3);
}

TEST_F (ChoiceTest, TheParameterIsTakenOnlyOnceBothListsAreThere)
{
    MultiChoice fresh ("MultiChoice_2", 2, nullptr, aggregator);
    parameters.set (2, MultiChoice::valueOfIndex (2));
    fresh.setParameterArray (&parameters);
    fresh.setItems (shortForms);
    EXPECT_EQ (fresh.getValue(), 0.0);
    fresh.setPopupItems (longForms);
    EXPECT_EQ (fresh.getSelectedIndex(), 2);
    EXPECT_EQ (fresh.getSelectedText(), "Note triggered one shot");

    // Without a control id there is no parameter to take and no event, but the callback runs.
    MultiChoice unbound ("unbound", -1, nullptr, aggregator);
    int changes = 0;
    unbound.setOnChange ([&] (MultiChoice*) { ++changes; });
    unbound.setValue (MultiChoice::valueOfIndex (1));
    unbound.setParameterArray (&parameters);
    unbound.setItems (shortForms);
    unbound.setPopupItems (longForms);
    EXPECT_EQ (unbound.getSelectedIndex(), 1);
    log.clear();
    unbound.valueChangedByUser();
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (log.empty());
}

TEST_F (ChoiceTest, ThePopupTicksTheEntryOfTheItemShownWhateverItsText)
{
    const auto ticked = [] (MultiChoice& c)
    {
        std::vector<int> ids;
        const auto menu = c.buildPopupMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isTicked)
                ids.push_back (it.getItem().itemID);
        return ids;
    };

    // Each item, whether its entry reads as it does ("Host synced") or not ("Note trig.
    // loop" is "Note triggered loop"); a value that names no item ticks none.
    for (int index = 0; index < 4; ++index)
    {
        startAt (MultiChoice::valueOfIndex (index));
        EXPECT_EQ (ticked (choice), std::vector<int> { index + 1 }) << index;
    }
    for (const double value : { 0.5, -0.05, std::numeric_limits<double>::quiet_NaN() })
    {
        startAt (value);
        EXPECT_TRUE (ticked (choice).empty()) << value;
    }

    // An entry that reads like the item shown is not ticked for it when it belongs to
    // another item.
    MultiChoice swapped ("swapped", -1, nullptr, aggregator);
    swapped.setItems ({ "up", "down" });
    swapped.setPopupItems ({ "down", "up" });
    swapped.setSelectedIndex (0);
    EXPECT_EQ (ticked (swapped), std::vector<int> { 1 });
}

TEST_F (ChoiceTest, ARightClickOpensThePopupWhoseResultIsAnnouncedLikeAClick)
{
    // A menu closes at once when no window of ours has the focus (the user went to another
    // application); a bare X server gives the test window none by itself.
    window.setWantsKeyboardFocus (true);
    window.grabKeyboardFocus();

    startAt (MultiChoice::valueOfIndex (1));
    // The pointer has moved on from the press by the time the editor takes it, as it has
    // when the editor is busy.
    const juce::Point<int> pointer (300, 200);
    juce::Desktop::setMousePosition (pointer);
    guitest::pumpUntil ([&] { return juce::Desktop::getMousePosition() == pointer; });
    mouse.rightClick ({ 110.0f, 10.0f });
    guitest::pump (50);
    EXPECT_FALSE (choice.isPressed());
    EXPECT_EQ (choice.getSelectedIndex(), 1);

    // It opens at the press with its corner just beside it, not under it: JUCE chooses the
    // entry under the pointer at a release that comes late, so a slow click would choose.
    // Near the screen's left edge it opens to the right of the press.
    const auto press = window.localPointToGlobal (juce::Point<int> (110, 10));
    const juce::Component* popup = nullptr;
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &window && c->isShowing())
            popup = c;
    ASSERT_NE (popup, nullptr);
    const auto bounds = popup->getScreenBounds();
    EXPECT_FALSE (bounds.contains (press)) << bounds.toString() << " " << press.toString();
    EXPECT_TRUE (bounds.expanded (2).contains (press)) << bounds.toString() << " " << press.toString();
    EXPECT_FALSE (bounds.expanded (2).contains (pointer)) << bounds.toString() << " " << pointer.toString();

    // Dismissed: nothing changes and nothing is sent.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    guitest::pump (50);
    EXPECT_EQ (choice.getSelectedIndex(), 1);
    EXPECT_TRUE (log.empty());

    // Entry 3 chosen: index 2, the event, then the callback.
    MultiChoice::popupFinished (3, &choice);
    EXPECT_EQ (choice.getSelectedIndex(), 2);
    EXPECT_EQ (log, announcedOnce (2));

    log.clear();
    MultiChoice::popupFinished (0, &choice);
    EXPECT_EQ (choice.getSelectedIndex(), 2);
    EXPECT_TRUE (log.empty());

    // A result for a control that has gone reaches nothing.
    juce::Component::SafePointer<MultiChoice> gone;
    {
        MultiChoice shortLived ("MultiChoice_5", 5, nullptr, aggregator);
        shortLived.setItems (shortForms);
        gone = &shortLived;
    }
    MultiChoice::popupFinished (2, gone);
    EXPECT_TRUE (log.empty());
}

TEST_F (ChoiceTest, OnceThePopupHasGoneTheHalfUnderThePointerIsLitOrNone)
{
    // The popup holds the mouse while it is open: the pointer's exit on the way elsewhere
    // never reaches the control. Whatever closes the popup, the control then lights where
    // the pointer really is (the window lies at the screen's top left).
    struct Case
    {
        const char* where;
        juce::Point<int> pointer;   // on the screen, once the popup is open
        int result;                 // 0: dismissed
        bool left, right;
    };
    const Case cases[] = {
        { "outside the window, dismissed", { 400, 300 }, 0, false, false },
        { "outside the window, an entry chosen", { 400, 300 }, 2, false, false },
        { "over the left half", { 20, 10 }, 0, true, false },
        { "over the right half", { 100, 10 }, 0, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        startAt (MultiChoice::valueOfIndex (0));
        mouse.move ({ 110.0f, 10.0f });
        mouse.rightClick ({ 110.0f, 10.0f });
        juce::Desktop::setMousePosition (c.pointer);
        ASSERT_TRUE (guitest::pumpUntil ([&] { return juce::Desktop::getMousePosition() == c.pointer; }));
        guitest::closeMenus();
        MultiChoice::popupFinished (c.result, &choice);
        EXPECT_EQ (choice.isHoveringLeft(), c.left);
        EXPECT_EQ (choice.isHoveringRight(), c.right);
        EXPECT_FALSE (choice.isPressed());
        mouse.leave();
    }
}

TEST_F (ChoiceTest, TheHalvesLightUnderThePointerAndWhenPressed)
{
    const auto& colours = window.look.lookAndFeel.colourSet;
    const auto halves = [this]
    {
        const auto painted = guitest::paintToImage (choice);
        return std::make_pair (painted.getPixelAt (3, 3), painted.getPixelAt (115, 3));
    };
    const auto idle = colours[ColourSet::control], hover = colours[ColourSet::hover], active = colours[ColourSet::active];

    mouse.move ({ 10.0f, 10.0f });
    auto [left, right] = halves();
    EXPECT_TRUE (guitest::near (left, hover) && guitest::near (right, idle));

    mouse.move ({ 110.0f, 10.0f });
    std::tie (left, right) = halves();
    EXPECT_TRUE (guitest::near (left, idle) && guitest::near (right, hover));

    mouse.down ({ 110.0f, 10.0f });
    EXPECT_TRUE (choice.isPressed());
    std::tie (left, right) = halves();
    EXPECT_TRUE (guitest::near (left, idle) && guitest::near (right, active));

    mouse.up ({ 110.0f, 10.0f });
    mouse.leave();
    EXPECT_FALSE (choice.isPressed());
    std::tie (left, right) = halves();
    EXPECT_TRUE (guitest::near (left, idle) && guitest::near (right, idle));
}
