/*
 * Tests of the editor page's settings and size menus, its controls and its drawing, each on a
 * fresh processor and settings folder. The fixture deletes the stored settings, installs the look
 * and feel, then builds a processor; makePage builds a 400 by 300 page on that processor's
 * aggregator and parameters. HostEars listens to the processor the way a host would, and EventLog
 * to the aggregator, so a test can check what each side heard. The page must go before the
 * processor and the look and feel, which the fixture's destructor keeps.
 */
#include "editor/GuiPage.h"

#include "engine/PluginState.h"
#include "engine/TidewarpAudioProcessor.h"
#include "services/NetworkEndpoints.h"
#include "widgets/FenkJuceKnob.h"
#include "widgets/MultiChoice.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // The settings file the processor reads; the fixture deletes its whole folder before and after
    // each test, so every test starts as a new user would.
    juce::File settingsFile() { return PropertyProxy::settingsFileFor ("Tidewarp"); }

    /** What the host hears from the processor: the values, and the values with the begins
        and ends of the gestures around them ("begin 1", "change 1", "end 1"; a run of
        changes of one parameter counts once). */
    struct HostEars : juce::AudioProcessorListener
    {
        // Every value the host is told of goes into heard, each time, and also into the gesture
        // log.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            heard.emplace_back (index, value);
            note ("change", index);
        }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { note ("begin", index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { note ("end", index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        // Entries read "begin 1", "change 1" or "end 1"; begins and ends are always kept.
        void note (const char* what, int index)
        {
            const auto entry = what + (" " + std::to_string (index));
            // A change is dropped only when the last entry is the same change, so begin, change,
            // change, change, end is logged as begin, change, end.
            if (entry.rfind ("change", 0) != 0 || gestures.empty() || gestures.back() != entry)
                gestures.push_back (entry);
        }

        // heard keeps each notification in order, runs included; gestures is the collapsed log
        // above.
        std::vector<std::pair<int, float>> heard;
        std::vector<std::string> gestures;
    };

    /** Every event of the given ids that reaches the aggregator, with its value. */
    struct EventLog : EventListener
    {
        // Subscribes to each id given, so only those events are logged.
        EventLog (std::shared_ptr<EventAggregator> a, std::initializer_list<int> ids) : EventListener (std::move (a))
        {
            for (int id : ids)
                subscribe (id);
        }
        // Drops its subscriptions before it goes, so the aggregator keeps no pointer to it.
        ~EventLog() override { unsubscribeAll(); }
        void onEvent (int id, int value) override { events.emplace_back (id, value); }
        int count (int id, int value) const
        {
            // Counts only the events whose id and value both match.
            return (int) std::count (events.begin(), events.end(), std::make_pair (id, value));
        }
        std::vector<std::pair<int, int>> events;
    };

    struct TestPage : GuiPage
    {
        using GuiPage::GuiPage;
        // Fills the whole page with the scheme's background colour.
        void paint (juce::Graphics& g) override { g.fillAll (getColours()[ColourSet::background]); }
    };

    struct GuiPageTest : ::testing::Test
    {
        GuiPageTest()
        {
            // Deleting the settings before the processor exists means the processor starts with no
            // stored settings.
            settingsFile().getParentDirectory().deleteRecursively();
            // The default look and feel is set before any page is made, so the page takes its
            // colours from it.
            juce::Desktop::getInstance().setDefaultLookAndFeel (&look.lookAndFeel);
            processor = std::make_unique<TidewarpAudioProcessor>();
        }

        ~GuiPageTest() override
        {
            // The page was built on the processor's aggregator and parameters, so it is destroyed
            // first.
            page.reset();
            processor.reset();
            // Cleared here, before the member holding this look and feel is destroyed.
            juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
            settingsFile().getParentDirectory().deleteRecursively();
        }

        TestPage& makePage()
        {
            // Two fonts, the processor's aggregator, the skin images and the processor's
            // parameters are handed to the page.
            page = std::make_unique<TestPage> (processor.get(), std::make_shared<juce::Font> (14.0f),
                                               std::make_shared<juce::Font> (21.0f), processor->getEventAggregator(),
                                               &look.skinImages, "page", &processor->getParameters());
            // The tests' click positions and drawing checks assume this fixed size; 200, 150 is
            // its centre.
            page->setBounds (0, 0, 400, 300);
            return *page;
        }

        /** The item with the id anywhere in the menu, its sub-menus included. */
        static const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, int id)
        {
            // The second argument makes the iterator walk into sub-menus as well.
            for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
                if (it.getItem().itemID == id)
                    return &it.getItem();
            return nullptr;
        }

        guitest::EditorLook look;
        std::unique_ptr<TidewarpAudioProcessor> processor;
        std::unique_ptr<TestPage> page;
    };
}

TEST_F (GuiPageTest, FreshSettingsGiveTheSchemeAndTicksOfANewUser)
{
    auto& p = makePage();
    // A new user gets colour scheme 8, and its menu item is 108, ticked below.
    EXPECT_EQ (look.lookAndFeel.colourSet.index, 8);
    EXPECT_TRUE (processor->getSettings().containsKey (SettingKeys::knobVelocitySensitive));
    // The fallback of 7 tells a stored 0 apart from a missing key.
    EXPECT_EQ (processor->getSettings().getIntValue (SettingKeys::knobVelocitySensitive, 7), 0);

    const auto menu = p.buildSettingsMenu();
    struct Tick
    {
        int id;
        bool ticked;
    };
    // Items 375 and 325 belong to the size sub-menu, whose ids are 300 plus the percentage.
    for (const auto& t : { Tick { GuiPage::velocityItem, false }, Tick { 108, true }, Tick { 100, false },
                           Tick { 103, false }, Tick { GuiPage::oscilloscopeItem, true }, Tick { 400, true },
                           Tick { 375, false }, Tick { 500, false }, Tick { GuiPage::websiteItem, false } })
    {
        const auto* item = findItem (menu, t.id);
        ASSERT_NE (item, nullptr) << t.id;
        EXPECT_EQ (item->isTicked, t.ticked) << t.id;
        EXPECT_TRUE (item->isEnabled) << t.id;
    }
    // Every listed item was found above, so this lookup is not null.
    EXPECT_EQ (findItem (menu, 108)->text, "Modern retro");
    EXPECT_EQ (findItem (menu, 325)->text, "25%");
    EXPECT_TRUE (findItem (menu, GuiPage::websiteItem)->text.startsWith ("Visit "));
}

// The "Gui size" sub-menu on screens of a few sizes: what does not fit (with what a host puts
// around the window) is greyed, 25 % always remains, and the tick is on the window's size.
TEST (GuiPageSizeMenu, GreysTheSizesThatDoNotFitTheScreenAndTicksTheWindowsSize)
{
    struct Case
    {
        int screenWidth, screenHeight;
        juce::Point<int> window;
        std::vector<int> enabled;   // in menu order
        // The expected tick; 0 stands for no item ticked.
        int ticked;                 // 0: none
    };
    // The size at 100 % is 800 by 670, so 150 % is 1200 by 1005. On a 1920 by 1080 screen, 175 %
    // needs a height of 1172.5 and is greyed. On a 320 by 200 screen only 25 %, 200 by 167, is
    // left.
    const Case cases[] = {
        { 1366, 768, { 800, 670 }, { 100, 75, 50, 25 }, 100 },
        { 1920, 1080, { 1200, 1005 }, { 100, 75, 50, 25, 125, 150 }, 150 },
        { 1920, 1200, { 1200, 1005 }, { 100, 75, 50, 25, 125, 150 }, 150 },
        { 2560, 1600, { 1600, 1340 }, { 100, 75, 50, 25, 125, 150, 175, 200 }, 200 },
        { 2560, 1600, { 600, 502 }, { 100, 75, 50, 25, 125, 150, 175, 200 }, 75 },
        { 320, 200, { 200, 167 }, { 25 }, 25 },
        // A stored size between the menu's steps ticks none.
        { 1920, 1200, { 880, 737 }, { 100, 75, 50, 25, 125, 150 }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.screenWidth) + "x" + std::to_string (c.screenHeight) + ", window "
                      + c.window.toString().toStdString());
        // Only the window's size and the screen's area go in, so the menu can be checked without a
        // page.
        const auto menu = GuiPage::buildSizeMenu (c.window, { 0, 0, c.screenWidth, c.screenHeight });
        std::vector<int> order, enabled, ticked;
        // The size menu is flat, so no sub-menu walk is needed.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // 300 plus the percentage gives the id, so 375 stands for 75 %.
            const int percent = item.itemID - GuiPage::firstSizeItem;
            EXPECT_EQ (item.text, juce::String (percent) + "%");
            order.push_back (percent);
            if (item.isEnabled)
                enabled.push_back (percent);
            if (item.isTicked)
                ticked.push_back (percent);
        }
        // The order is the same on every screen: shrinking steps first, then the growing ones.
        EXPECT_EQ (order, (std::vector<int> { 100, 75, 50, 25, 125, 150, 175, 200 }));
        EXPECT_EQ (enabled, c.enabled);
        EXPECT_EQ (ticked, c.ticked == 0 ? std::vector<int>() : std::vector<int> { c.ticked });
    }
}

TEST_F (GuiPageTest, ModifierClicksOnTheBackgroundOpenTheMenu)
{
    auto& p = makePage();
    guitest::TestWindow window (p);
    guitest::Mouse mouse (window);
    // Leaves no menu from an earlier test open to skew the first case.
    juce::PopupMenu::dismissAllActiveMenus();

    struct Case
    {
        juce::ModifierKeys mods;
        bool opens;
    };
    const Case cases[] = {
        { juce::ModifierKeys::leftButtonModifier, false },
        { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier), true },
        { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier), true },
        { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier), true },
        { juce::ModifierKeys::rightButtonModifier, true },
    };
    for (const auto& c : cases)
    {
        // The page has no controls here, so the click lands on its background.
        mouse.click ({ 200.0f, 150.0f }, c.mods);
        // closeMenus tells whether a menu was open when it ran, which is the opening each case
        // expects.
        EXPECT_EQ (guitest::closeMenus(), c.opens) << c.mods.getRawFlags();
    }
}

TEST_F (GuiPageTest, MenuResultsChangeSettingsAndPostTheirEvents)
{
    auto& p = makePage();
    EventLog log (processor->getEventAggregator(), { EventIds::coloursChanged, EventIds::windowSizeChosen });
    auto& settings = processor->getSettings();
    // settingsMenuFinished checks this pointer, so a result that arrives after the page is gone
    // can be seen to do nothing.
    juce::Component::SafePointer<GuiPage> safePage (&p);

    // 375 is the 75 % size item; choosing it posts the percentage and nothing else.
    GuiPage::settingsMenuFinished (375, safePage);
    EXPECT_EQ (log.events, (std::vector<std::pair<int, int>> { { EventIds::windowSizeChosen, 75 } }));

    log.events.clear();
    // Scheme item 103 selects scheme 3 in the look and feel, stores it and posts coloursChanged
    // with 1.
    GuiPage::settingsMenuFinished (103, safePage);
    EXPECT_EQ (look.lookAndFeel.colourSet.index, 3);
    EXPECT_EQ (settings.getIntValue (SettingKeys::colourSet, 8), 3);
    EXPECT_EQ (log.count (EventIds::coloursChanged, 1), 1);

    log.events.clear();
    // The knob exists before the toggle, so the toggle must reach knobs already made.
    auto* knob = p.createImageKnob (10, 10, 1, "Mix", 50, false);
    ASSERT_FALSE (knob->getVelocityBasedMode());
    GuiPage::settingsMenuFinished (GuiPage::velocityItem, safePage);
    // Two coloursChanged events with 1 are logged between the clear and this check.
    EXPECT_EQ (log.count (EventIds::coloursChanged, 1), 2);
    EXPECT_TRUE (knob->getVelocityBasedMode());
    EXPECT_EQ (settings.getIntValue (SettingKeys::knobVelocitySensitive, 0), 1);

    // The oscilloscope setting defaults to on, and the menu item toggles it.
    ASSERT_TRUE (settings.getBoolValue (SettingKeys::oscilloscope, true));
    GuiPage::settingsMenuFinished (GuiPage::oscilloscopeItem, safePage);
    EXPECT_FALSE (settings.getBoolValue (SettingKeys::oscilloscope, true));
    // A freshly built menu shows the stored setting.
    EXPECT_FALSE (findItem (p.buildSettingsMenu(), GuiPage::oscilloscopeItem)->isTicked);

    // The link item hands the maker's address to the page's opener.
    std::vector<std::string> opened;
    p.openWebPage = [&opened] (const std::string& address) { opened.push_back (address); };
    GuiPage::settingsMenuFinished (GuiPage::websiteItem, safePage);
    EXPECT_EQ (opened, std::vector<std::string> { NetworkEndpoints::makerWebsite });

    // Dismissed, or arriving after the page has gone: nothing happens.
    log.events.clear();
    // 0 is the result of a dismissed menu.
    GuiPage::settingsMenuFinished (0, safePage);
    page.reset();
    // 104 would pick another scheme, but the page is gone, so neither the event log nor the stored
    // scheme changes.
    GuiPage::settingsMenuFinished (104, safePage);
    EXPECT_TRUE (log.events.empty());
    EXPECT_EQ (settings.getIntValue (SettingKeys::colourSet, 8), 3);
}

TEST_F (GuiPageTest, ControlsShowParameterValuesAndOnlyAGestureWrites)
{
    // Values are set before the page exists, so the page must read them when it shows its
    // controls.
    processor->getParameters().set (1, 0.7);
    processor->getParameters().set (5, 0.03);
    HostEars host;
    processor->addListener (&host);

    auto& p = makePage();
    guitest::TestWindow window (p);
    auto* knob = p.createImageKnob (20, 20, 1, "Mix", 50, false);
    auto* choice = p.createMultiChoice (100, 40, 120, 5, { "a", "b", "c", "d", "e", "f", "g", "h" },
                                        { "a", "b", "c", "d", "e", "f", "g", "h" });
    // Gives the page's tick time to show the values.
    guitest::pump (100);

    EXPECT_NEAR (knob->getValue(), 0.7, 0.0005);
    EXPECT_EQ (choice->getSelectedIndex(), 3);
    // Showing a value alone must not notify the host.
    EXPECT_TRUE (host.heard.empty());
    EXPECT_EQ (processor->getParameters().get (1), 0.7);   // not quantised, not rounded to float

    // The user's drag writes, and the host hears it.
    guitest::Mouse mouse (window);
    // An upward drag from the knob's centre raises its value.
    mouse.dragFromTo ({ 45.0f, 45.0f }, { 45.0f, 15.0f });
    guitest::pump (20);
    ASSERT_FALSE (host.heard.empty());
    EXPECT_EQ (host.heard.back().first, 1);
    // The host gets the stored double narrowed to a float.
    EXPECT_FLOAT_EQ (host.heard.back().second, (float) processor->getParameters().get (1));
    EXPECT_GT (processor->getParameters().get (1), 0.7);

    // A value from the host is shown without being sent back.
    host.heard.clear();
    // A host-side change: set, queued, then applied as the tick would do it.
    processor->getParameters().set (1, 0.25);
    p.queueParameterUpdate (1);
    p.applyPendingParameterUpdates();
    guitest::pump (20);
    EXPECT_NEAR (knob->getValue(), 0.25, 0.0005);
    // Nothing is echoed back to the host.
    EXPECT_TRUE (host.heard.empty());

    processor->removeListener (&host);
}

// setParameter is deprecated in JUCE, but the tests call it as a host would.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")   // the host's setParameter

TEST_F (GuiPageTest, AClickOnAKnobReannouncesTheHeldValueToTheBit)
{
    HostEars host;
    processor->addListener (&host);
    auto& p = makePage();
    guitest::TestWindow window (p);
    guitest::Mouse mouse (window);
    auto* knob = p.createImageKnob (20, 20, ParamIndex::mix, "Mix", 50, false);
    const juce::Point<float> centre { 45.0f, 45.0f };
    guitest::pump();

    // Reads the mix value back out of a saved state, or -1 when the state has none.
    const auto saved = [this] {
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        const auto state = readStateXml (chunk.getData(), (int) chunk.getSize());
        return state.has_value() && state->parameters.has_value() ? (*state->parameters)[(size_t) ParamIndex::mix] : -1.0;
    };

    // Values off the knob's 0.001 grid: the host's floats (widened, as the processor holds
    // them), and a loaded state's double that no float holds.
    struct Case { bool fromState; double value; };
    // 1.0e-7 sits just above zero, 0.9999 just below one and 0.5004 between two grid steps; the
    // last case's double has no exact float.
    for (const auto c : { Case { false, (double) 0.12345f }, Case { false, (double) 1.0e-7f }, Case { false, (double) 0.9999f },
                          Case { false, (double) 0.5004f }, Case { true, 0.12345 } })
    {
        SCOPED_TRACE (c.value);
        if (c.fromState)
        {
            auto state = processor->captureState();
            (*state.parameters)[(size_t) ParamIndex::mix] = c.value;
            const auto text = writeStateXml (state);
            processor->setStateInformation (text.data(), (int) text.size());
        }
        else
        {
            processor->setParameter (ParamIndex::mix, (float) c.value);
        }
        p.applyPendingParameterUpdates();   // the page's tick shows it
        // The knob shows a rounded value, so a click that sent the knob's value would change the
        // parameter.
        ASSERT_NE (knob->getValue(), c.value);   // shown on the grid
        host.heard.clear();

        // A click with no movement must put back the exact held value, not the knob's rounded one.
        mouse.click (centre);
        guitest::pump();

        EXPECT_EQ (processor->getParameters().get (ParamIndex::mix), c.value);
        // One notification, carrying the held value as a float.
        ASSERT_EQ (host.heard.size(), 1u);
        EXPECT_EQ (host.heard[0], std::make_pair (ParamIndex::mix, (float) c.value));
        // The saved state also keeps the exact value.
        EXPECT_EQ (saved(), c.value);
    }

    // A real drag still moves the value, onto the grid, and the host hears where it went.
    host.heard.clear();
    // A 30-pixel upward drag.
    mouse.dragFromTo (centre, centre + juce::Point<float> (0.0f, -30.0f));
    guitest::pump();
    const double dragged = knob->getValue();
    EXPECT_GT (dragged, 0.2);
    // A dragged value lies on the 0.001 grid.
    EXPECT_EQ (std::round (dragged * 1000.0) / 1000.0, dragged);
    ASSERT_FALSE (host.heard.empty());
    EXPECT_EQ (host.heard.back(), std::make_pair (ParamIndex::mix, (float) dragged));
    // The processor holds the dragged value as it passed through a float.
    EXPECT_EQ (processor->getParameters().get (ParamIndex::mix), (double) (float) dragged);

    // The double click's reset is the middle itself, also from a value the grid shows as it.
    processor->setParameter (ParamIndex::mix, 0.50001f);
    p.applyPendingParameterUpdates();
    ASSERT_EQ (knob->getValue(), 0.5);
    // Moving the clock on keeps earlier clicks from joining this double click.
    mouse.time += 1000;
    mouse.doubleClick (centre);
    guitest::pump (20);
    EXPECT_EQ (processor->getParameters().get (ParamIndex::mix), 0.5);
    ASSERT_FALSE (host.heard.empty());
    EXPECT_EQ (host.heard.back(), std::make_pair (ParamIndex::mix, 0.5f));

    processor->removeListener (&host);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// The host hears the user take hold of a knob at the press, before the value the press
// re-announces, and let go of it however the hold ends.
TEST_F (GuiPageTest, AHeldKnobHoldsItsParametersGestureUntilItIsLetGo)
{
    HostEars host;
    processor->addListener (&host);
    makePage();
    guitest::TestWindow window (*page);
    guitest::Mouse mouse (window);
    const juce::Point<float> centre { 45.0f, 45.0f }, below { 45.0f, 55.0f }, further { 45.0f, 65.0f };

    // One gesture: begin at the press, the re-announced value, end at the release.
    const std::vector<std::string> oneGesture { "begin 1", "change 1", "end 1" };
    struct Case
    {
        const char* what;
        std::function<void()> letGo;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        { "released", [&] { mouse.up (below); }, oneGesture },
        // As the main page does when a state is loaded: the moves after it are a new gesture.
        { "held on after the gestures were ended",
          [&] {
              // Ends the held gesture while the mouse is still down; the next drag must begin a
              // new one.
              processor->endEditorGestures();
              mouse.drag (further);
              mouse.up (further);
          },
          { "begin 1", "change 1", "end 1", "begin 1", "change 1", "end 1" } },
        { "deleted by a rebuild",
          [&] {
              // Deleting a held knob must end its gesture before the release reaches anything.
              page->deleteControl (ParamIndex::mix);
              mouse.up (below);
          },
          oneGesture },
        { "gone with the page", [&] { page.reset(); }, oneGesture },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The rebuild case deleted the knob, so it is made again for the next case.
        if (page->getKnob (ParamIndex::mix) == nullptr)
            page->createImageKnob (20, 20, ParamIndex::mix, "Mix", 50, false);
        guitest::pump();
        host.gestures.clear();

        // A move before the press puts the mouse over the knob.
        mouse.move (centre);
        mouse.down (centre);
        // Begin must reach the host before the value the press re-announces.
        ASSERT_EQ (host.gestures, (std::vector<std::string> { "begin 1", "change 1" }));
        mouse.drag (below);
        c.letGo();
        guitest::pump();
        EXPECT_EQ (host.gestures, c.heard);
        // Whichever way the hold ended, the processor no longer counts it as held.
        EXPECT_FALSE (processor->isEditorGestureHeld (ParamIndex::mix));
        // Keeps the next case's press from counting as a double click.
        mouse.time += 500;
    }
    processor->removeListener (&host);
}

TEST_F (GuiPageTest, UpdateQueueTakesEightIndicesAndNothingIsMissed)
{
    auto& p = makePage();
    auto* knob = p.createImageKnob (20, 20, 4, "Resonance", 50, false);

    // A negative index is not queued.
    p.queueParameterUpdate (-1);
    EXPECT_EQ (p.getPendingParameter (0), -1);
    // The queue stores 104 as 4.
    p.queueParameterUpdate (104);
    EXPECT_EQ (p.getPendingParameter (0), 4);
    // Eight more indices, but only seven slots are left: 20 to 26 go in and 27 is dropped.
    for (int i = 0; i < 8; ++i)
        p.queueParameterUpdate (20 + i);
    for (int slot = 1; slot < 8; ++slot)
        EXPECT_EQ (p.getPendingParameter (slot), 19 + slot);

    // The queue was full when the host moved parameter 4 again from its own thread; the
    // processor's change mark still brings the new value to the knob.
    p.applyPendingParameterUpdates();
    for (int i = 0; i < 8; ++i)
        p.queueParameterUpdate (30 + i);
    // The change comes from another thread while every slot is full, so it cannot be queued.
    std::thread host ([this] {
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        processor->setParameter (4, 0.625f);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    });
    host.join();
    // The value arrives through the processor's change mark, not the queue.
    p.applyPendingParameterUpdates();
    EXPECT_NEAR (knob->getValue(), 0.625, 0.0005);
    // After applying, every slot reads -1.
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ (p.getPendingParameter (slot), -1);
}

TEST_F (GuiPageTest, KnobsCaptionsAndChoicesByIndex)
{
    auto& p = makePage();
    look.lookAndFeel.colourSet.select (2);
    auto* knob = p.createImageKnob (100, 50, 1, "Mix", 50, false);
    auto* label = p.getKnobLabel (1);
    ASSERT_NE (label, nullptr);
    // The name is the index followed by the caption.
    EXPECT_EQ (knob->getName(), "1Mix");
    // The caption sits 10 to the left and 50 below the knob's corner, 70 wide and 20 high.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (90, 100, 70, 20));
    const auto captionColour = label->findColour (juce::Label::textColourId);
    EXPECT_EQ (captionColour, look.lookAndFeel.colourSet[ColourSet::text]);

    // Placing an existing knob only moves it, with its caption.
    EXPECT_EQ (p.placeKnob (200, 60, 1, "Mix", 50, false), knob);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (190, 110, 70, 20));

    // Captions keep the colour they were made with.
    look.lookAndFeel.colourSet.select (8);
    // The event that recolours the page, posted after the scheme switch.
    processor->getEventAggregator()->post (EventIds::coloursChanged, 1, false);
    EXPECT_EQ (label->findColour (juce::Label::textColourId), captionColour);

    // A caption too long for the knob widens about its centre instead of being cut.
    p.createImageKnob (300, 50, 12, "rate reduction, much longer", 50, false);
    const auto wide = p.getKnobLabel (12)->getBounds();
    EXPECT_GT (wide.getWidth(), 70);
    // 325 is the centre of a knob placed at 300 whose caption would be 70 wide from 290, so the
    // wider caption keeps that centre.
    EXPECT_EQ (wide.getCentreX(), 325);
    EXPECT_GE ((float) wide.getWidth(), p.getKnobLabel (12)->getFont().getStringWidthFloat ("rate reduction, much longer"));

    // An empty caption gives a knob without a caption.
    EXPECT_NE (p.createImageKnob (10, 10, 11, {}, 50, false), nullptr);
    EXPECT_EQ (p.getKnobLabel (11), nullptr);

    // A choice on index 1, so deleting the control must remove the choice as well as the knob and
    // its caption.
    p.createMultiChoice (10, 200, 100, 1, { "x" }, { "x" });
    p.deleteControl (1);
    EXPECT_EQ (p.getKnob (1), nullptr);
    EXPECT_EQ (p.getKnobLabel (1), nullptr);
    EXPECT_EQ (p.getChoice (1), nullptr);
    // Index 100 is refused.
    EXPECT_EQ (p.createImageKnob (0, 0, 100, "x", 50, false), nullptr);
    EXPECT_EQ (p.getNumChildComponents(), 3);   // knob 11, knob 12 and its caption
}

TEST (GuiPageLayout, DistributeHorizontally)
{
    struct Case
    {
        int containerWidth, left, right;
        std::vector<int> widths, expectedX;
    };
    // The gap is the free width divided by one more than the count, cut to a whole number. 400 -
    // 150 leaves 250; 250 / 4 cuts to 62, so the items start at 62, 174 and 286. With one item,
    // 400 - 20 - 100 leaves 280, and 280 / 2 = 140 puts it at 20 + 140 = 160.
    const Case cases[] = { { 400, 0, 0, { 50, 50, 50 }, { 62, 174, 286 } },
                           { 790, 0, 0, { 50, 50 }, { 230, 510 } },
                           { 100, 10, 10, { 60, 60 }, { -3, 44 } },   // gap (100 - 120 - 20) / 3 = -13: they overlap
                           { 400, 20, 0, { 100 }, { 160 } } };

    for (const auto& c : cases)
    {
        juce::Component container;
        container.setSize (c.containerWidth, 100);
        std::vector<std::unique_ptr<juce::Component>> items;
        std::vector<std::pair<juce::Component*, int>> pairs;
        for (int w : c.widths)
        {
            items.push_back (std::make_unique<juce::Component>());
            items.back()->setSize (w, 10);
            pairs.emplace_back (items.back().get(), w);
        }
        // 33 is the top every item is given.
        GuiPage::distributeHorizontally (pairs, container, 33, c.left, c.right);
        for (size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ (items[i]->getX(), c.expectedX[i]) << c.containerWidth << " item " << i;
            EXPECT_EQ (items[i]->getY(), 33);
            EXPECT_EQ (items[i]->getWidth(), c.widths[i]);
        }
    }
}

TEST_F (GuiPageTest, PanelsAndCaptionsPaintInTheirColours)
{
    auto& p = makePage();
    juce::Image image (juce::Image::RGB, 400, 300, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    // Plain and selected panels without a caption, then the same two with one.
    p.drawPanel (g, 10, 10, 100, 80, 5, {}, false, 0);
    p.drawPanel (g, 150, 10, 100, 80, 5, {}, true, 0);
    p.drawPanel (g, 10, 150, 100, 80, 5, "o-scope", false, 0);
    p.drawPanel (g, 150, 150, 100, 80, 5, "o-scope", true, 0);
    // Index 42 has no control on this page.
    p.drawControlCaption (g, 42, "no control here");

    const auto& colours = look.lookAndFeel.colourSet;
    // The middle of an uncaptioned panel shows the panel colour, or the selected-panel colour when
    // selected.
    EXPECT_TRUE (guitest::near (image.getPixelAt (60, 70), colours[ColourSet::panel]));
    EXPECT_TRUE (guitest::near (image.getPixelAt (200, 70), colours[ColourSet::selectedPanel]));
    // With a caption, the inside shows the control colour whether selected or not.
    EXPECT_TRUE (guitest::near (image.getPixelAt (60, 210), colours[ColourSet::control]));
    EXPECT_TRUE (guitest::near (image.getPixelAt (200, 210), colours[ColourSet::control]));
    // A corner away from every panel stays white.
    EXPECT_EQ (image.getPixelAt (300, 280), juce::Colour (juce::Colours::white));
    // The unselected panel casts its shadow down and right; the selected one none.
    EXPECT_NE (image.getPixelAt (112, 92), juce::Colour (juce::Colours::white));
    EXPECT_EQ (image.getPixelAt (253, 93), juce::Colour (juce::Colours::white));
}
