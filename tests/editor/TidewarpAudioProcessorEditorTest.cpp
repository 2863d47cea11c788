/*
 * Exercises the plugin editor against a real processor under googletest. Each test clears the
 * settings folder before and after it runs. Where a test needs one, it writes a stored gui_size
 * first and only then builds the processor and opens the editor, so the editor reads that value.
 * The checks cover how the window is sized and scaled, what the settings menu ticks, how size
 * choices arrive through the event aggregator, how look-and-feels are handed over between editors,
 * how a host may delete the editor, and whether threads are left behind. Linux-only helpers count
 * threads through /proc and measure real window sizes through libX11, which is loaded at run time.
 */
#include "editor/TheGui.h"
#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/TidewarpAudioProcessor.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace
{
    // Every helper and the fixture go through this path, so the folder that SetUp and TearDown
    // delete is the one the writes land in.
    juce::File settingsFile() { return PropertyProxy::settingsFileFor ("Tidewarp"); }

    // Replaces the whole settings file with one that holds only gui_size, so no key from an
    // earlier case survives.
    void writeGuiSizeText (const juce::String& text)
    {
        // SetUp has removed the folder, so it must be created again before the file can be
        // written.
        settingsFile().getParentDirectory().createDirectory();
        // The text goes into the val attribute unchanged, which lets the cases store non-numeric,
        // negative, overflowing or empty values.
        settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                        "  <VALUE name=\"gui_size\" val=\"" + text + "\"/>\n</PROPERTIES>\n");
    }

    // Removing the settings folder on both sides of every test keeps a size stored by one test
    // from reaching another.
    struct EditorTest : ::testing::Test
    {
        void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
        void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }

        // createEditor hands back a raw pointer; the dynamic_cast turns a wrong editor type into
        // null, which the tests assert on. In each test the editor variable is declared after its
        // processor, so the editor is destroyed first.
        std::unique_ptr<TidewarpAudioProcessorEditor> openEditor (TidewarpAudioProcessor& processor)
        {
            return std::unique_ptr<TidewarpAudioProcessorEditor> (
                dynamic_cast<TidewarpAudioProcessorEditor*> (processor.createEditor()));
        }
    };

    // 200 % of the 800 x 670 design size is 1600 x 1340, which fits inside a 2000 x 1600 user
    // area; without a primary display the answer is false.
    bool testDisplayHolds200Percent()
    {
        const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return main != nullptr && main->userArea.getHeight() >= 1600 && main->userArea.getWidth() >= 2000;
    }

    // On Linux each thread of the process has its own directory under /proc/self/task, so counting
    // those directories counts the threads.
    int threadsInProcess()
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    /** The popup menu window open on the desktop, or null. */
    juce::Component* openMenuWindow()
    {
        // Looks through the top-level desktop components and returns the first visible one named
        // "menu".
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isVisible())
                return c;
        return nullptr;
    }

    /** The size of a component's own X window as the X server has it, in screen pixels. */
    juce::Point<int> windowSizeOnScreen (juce::Component& component)
    {
        // Xlib is opened with dlopen, so the test binary does not have to link against it;
        // RTLD_NODELETE keeps the library loaded.
        auto* peer = component.getPeer();
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // A zero size means nothing could be measured; callers wait until the height is above 1.
        if (peer == nullptr || x11 == nullptr)
            return {};
        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        using GetGeometry = int (*) (void*, unsigned long, unsigned long*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
        auto openDisplay = (OpenDisplay) dlsym (x11, "XOpenDisplay");
        auto closeDisplay = (CloseDisplay) dlsym (x11, "XCloseDisplay");
        auto getGeometry = (GetGeometry) dlsym (x11, "XGetGeometry");
        if (openDisplay == nullptr || closeDisplay == nullptr || getGeometry == nullptr)
            return {};
        // A null name makes Xlib use the DISPLAY environment variable. This second connection is
        // closed again after the single query.
        auto* display = openDisplay (nullptr);
        if (display == nullptr)
            return {};
        unsigned long root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        // On X11 the peer's native handle is the window id, so it is passed through
        // pointer_sized_uint to get the unsigned long that XGetGeometry expects.
        const auto ok = getGeometry (display, (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), &root, &x, &y,
                                     &width, &height, &border, &depth);
        closeDisplay (display);
        // XGetGeometry returns zero when it fails, and that also gives a zero size.
        return ok != 0 ? juce::Point<int> ((int) width, (int) height) : juce::Point<int>();
    }
}

// Without a stored size the editor opens at 800 x 670 with no transform. Its only child is the
// content component, and the main page sits inside it and shares the editor's look-and-feel.
TEST_F (EditorTest, OpensAtTheDesignSizeWithThePageInside)
{
    TidewarpAudioProcessor processor;
    ASSERT_TRUE (processor.hasEditor());
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 670);
    EXPECT_TRUE (editor->getContentComponent().getTransform().isIdentity());
    ASSERT_EQ (editor->getNumChildComponents(), 1);
    EXPECT_EQ (editor->getChildComponent (0), &editor->getContentComponent());
    ASSERT_NE (editor->getMainPage(), nullptr);
    EXPECT_EQ (editor->getMainPage()->getParentComponent(), &editor->getContentComponent());
    EXPECT_EQ (editor->getMainPage()->getName(), "the gui");
    EXPECT_EQ (editor->getMainPage()->getVessoraLookAndFeel(), &editor->getVessoraLookAndFeel());
}

TEST_F (EditorTest, StoredSizeScalesTheWindowWhenItIsInRange)
{
    // The test script's displays are 2560 x 1600: 200 % fits there, 299 % does not.
    if (! testDisplayHolds200Percent())
        GTEST_SKIP() << "the screen is smaller than the tests' 2560 x 1600";

    // Each case pairs a stored text with the window size it should produce and says whether the
    // content should carry a scaling transform.
    struct Case
    {
        const char* stored;
        int width, height;
        bool scaled;
    };
    // A scaled size is the percent times 800 x 670, rounded down: 150 gives 1200 x 1005, 25 gives
    // 200 x 167 and 175 gives 1400 x 1172. 299 does not fit the screen and opens at 200 %, which
    // is 1600 x 1340. 99 and 101 open unscaled at the design size, as do 9, 300, negative,
    // non-numeric, empty and overflowing text.
    const Case cases[] = { { "10", 80, 67, true },      { "9", 800, 670, false },     { "99", 800, 670, false },
                           { "101", 800, 670, false },  { "150", 1200, 1005, true },  { "25", 200, 167, true },
                           { "175", 1400, 1172, true }, { "299", 1600, 1340, true },  { "300", 800, 670, false },
                           { "-150", 800, 670, false }, { "abc", 800, 670, false },   { "nan", 800, 670, false },
                           { "4294967396", 800, 670, false }, { "", 800, 670, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        writeGuiSizeText (c.stored);
        TidewarpAudioProcessor processor;
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // The content has a transform exactly when the window is scaled.
        EXPECT_EQ (editor->getContentComponent().getTransform().isIdentity(), ! c.scaled);
        // Scaling comes only from the transform, so the content component stays 800 pixels wide.
        EXPECT_EQ (editor->getContentComponent().getWidth(), 800);   // the page keeps its design size
    }
}

// The settings menu of an open editor ticks the size its window has, which for a stored
// size too large for the screen is the menu size the window fell back to.
TEST_F (EditorTest, SettingsMenuTicksTheSizeTheWindowHas)
{
    if (! testDisplayHolds200Percent())
        GTEST_SKIP() << "the screen is smaller than the tests' 2560 x 1600";

    struct Case
    {
        const char* stored;
        int ticked;   // 0: none
    };
    // 299 ticks 200 because the window fell back to 200 %. 101 and 300 open at 100 %. 110 matches
    // no menu entry, so nothing is ticked.
    for (const auto& c : { Case { "299", 200 }, Case { "101", 100 }, Case { "150", 150 }, Case { "110", 0 }, Case { "300", 100 } })
    {
        SCOPED_TRACE (c.stored);
        writeGuiSizeText (c.stored);
        TidewarpAudioProcessor processor;
        auto editor = openEditor (processor);
        std::vector<int> ticked;
        const auto menu = editor->getMainPage()->buildSettingsMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            const auto& item = it.getItem();
            // Size items use the IDs firstSizeItem + 1 to firstSizeItem + 200, so subtracting
            // firstSizeItem gives the percent. Every one of them must stay enabled.
            if (item.itemID > GuiPage::firstSizeItem && item.itemID <= GuiPage::firstSizeItem + 200)
            {
                EXPECT_TRUE (item.isEnabled) << item.text;
                if (item.isTicked)
                    ticked.push_back (item.itemID - GuiPage::firstSizeItem);
            }
        }
        EXPECT_EQ (ticked, c.ticked == 0 ? std::vector<int>() : std::vector<int> { c.ticked });

        // A host that stretches the window by a few pixels (its toolbar settling) changes
        // nothing of what the menu shows.
        editor->setSize (editor->getWidth() + 2, editor->getHeight() + 6);
        // Stays 0 when no size item is ticked, which matches the case value for none.
        int tickedAfterStretch = 0;
        const auto stretched = editor->getMainPage()->buildSettingsMenu();
        for (juce::PopupMenu::MenuItemIterator it (stretched, true); it.next();)
            if (it.getItem().isTicked && it.getItem().itemID > GuiPage::firstSizeItem && it.getItem().itemID <= GuiPage::firstSizeItem + 200)
                tickedAfterStretch = it.getItem().itemID - GuiPage::firstSizeItem;
        EXPECT_EQ (tickedAfterStretch, c.ticked);
        // The menu shows the fallback size, but the stored text is never rewritten: 299 stays 299.
        EXPECT_EQ (processor.getSettings().getValue (SettingKeys::guiSize, {}), juce::String (c.stored));   // the choice is kept
    }
}

TEST_F (EditorTest, ChosenSizeIsStoredAndAppliedFromTheMessageLoop)
{
    TidewarpAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& settings = processor.getSettings();
    auto aggregator = processor.getEventAggregator();

    // 0, 201 and -5 lie outside 1 to 200. They are dropped without storing anything or resizing
    // the window.
    for (int ignored : { 0, 201, -5 })
    {
        aggregator->post (EventIds::windowSizeChosen, ignored, false);
        guitest::pump (20);
        EXPECT_FALSE (settings.containsKey (SettingKeys::guiSize)) << ignored;
        EXPECT_EQ (editor->getWidth(), 800);
    }

    // 5 is stored, yet the window stays at 800 wide, just as a stored 9 opens at the design size.
    aggregator->post (EventIds::windowSizeChosen, 5, false);
    guitest::pump (20);
    EXPECT_EQ (settings.getIntValue (SettingKeys::guiSize, 100), 5);
    EXPECT_EQ (editor->getWidth(), 800);

    // Delivered under the event lock: the window changes only once the message loop runs.
    aggregator->post (EventIds::windowSizeChosen, 75, false);
    EXPECT_EQ (editor->getWidth(), 800);
    // 75 % of 800 x 670 is 600 x 502.5, which becomes 600 x 502.
    guitest::pumpUntil ([&] { return editor->getWidth() != 800; });
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 502);
    EXPECT_EQ (settings.getIntValue (SettingKeys::guiSize, 100), 75);

    // A rescale still pending when the editor closes touches nothing.
    aggregator->post (EventIds::windowSizeChosen, 200, false);
    // The editor is destroyed before the loop runs, so the queued rescale has no window to resize,
    // yet the value 200 is still found in the settings.
    editor.reset();
    guitest::pump (30);
    EXPECT_EQ (settings.getIntValue (SettingKeys::guiSize, 100), 200);
}

TEST_F (EditorTest, TwoEditorsKeepTheirOwnLookAndFeel)
{
    TidewarpAudioProcessor firstProcessor, secondProcessor;
    auto first = openEditor (firstProcessor);
    auto second = openEditor (secondProcessor);
    // Both editors are put on the desktop so that they have real peers while they coexist.
    first->addToDesktop (0);
    second->addToDesktop (0);
    first->setVisible (true);
    second->setVisible (true);

    // The editor opened last supplies the desktop's default look-and-feel.
    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &second->getVessoraLookAndFeel());
    auto* secondPage = second->getMainPage();
    EXPECT_EQ (&secondPage->getColours(), &second->getVessoraLookAndFeel().colourSet);

    first.reset();
    // The second page still paints with its own scheme: nothing points into the first editor.
    second->getVessoraLookAndFeel().colourSet.select (5);
    EXPECT_EQ (secondPage->getColours()[ColourSet::background].getARGB(), 0xff304664u);
    // Posting coloursChanged and then painting makes the second page draw once the first editor is
    // gone; the centre pixel must not be plain black.
    secondProcessor.getEventAggregator()->post (EventIds::coloursChanged, 1, false);
    const auto image = guitest::paintToImage (*second);
    EXPECT_NE (image.getPixelAt (400, 300), juce::Colour (juce::Colours::black));
    // A repaint and a pump run the asynchronous paint path too. The final pump lets callbacks that
    // were still queued run after the last editor is gone.
    secondPage->repaint();
    guitest::pump (50);
    second.reset();
    guitest::pump (20);
}

TEST_F (EditorTest, ClosingAnEditorHandsTheDefaultLookToTheEditorOpenedLastOfThoseLeft)
{
    const auto defaultLook = [] { return &juce::Desktop::getInstance().getDefaultLookAndFeel(); };
    // The shared tooltip window lives as long as this pointer, so it outlasts every editor and
    // shows which look-and-feel it inherits.
    juce::SharedResourcePointer<juce::TooltipWindow> tips;   // the one every editor shares

    TidewarpAudioProcessor processors[3];
    std::unique_ptr<TidewarpAudioProcessorEditor> editors[3];
    for (int i = 0; i < 3; ++i)
        editors[i] = openEditor (processors[i]);
    EXPECT_EQ (defaultLook(), &editors[2]->getVessoraLookAndFeel());

    // Closing an editor that does not own the default look leaves the default with the one opened
    // last.
    editors[1].reset();
    EXPECT_EQ (defaultLook(), &editors[2]->getVessoraLookAndFeel());

    // The first editor's tooltips keep its look once the last one closes.
    editors[2].reset();
    // Once the last editor closes, the default look moves to editor 0, the only one left, and the
    // tooltip window takes it too.
    auto& firstLook = editors[0]->getVessoraLookAndFeel();
    EXPECT_EQ (defaultLook(), &firstLook);
    EXPECT_EQ (&tips->getLookAndFeel(), &firstLook);
    tips->displayTip ({ 100, 100 }, "Tidewarp");
    guitest::pump (20);
    ASSERT_GT (tips->getHeight(), 4);
    const auto tip = guitest::paintToImage (*tips);
    const auto tipBackground = firstLook.findColour (juce::TooltipWindow::backgroundColourId);
    // A pixel just inside the tip's left edge at mid-height should match the first editor's
    // tooltip background colour.
    EXPECT_TRUE (guitest::near (tip.getPixelAt (2, tip.getHeight() / 2), tipBackground))
        << tip.getPixelAt (2, tip.getHeight() / 2).toDisplayString (true);
    tips->hideTip();

    editors[0].reset();
    // With no editor left, the default is no longer a VessoraLookAndFeel and its tooltip colour is
    // a different one.
    EXPECT_EQ (dynamic_cast<VessoraLookAndFeel*> (defaultLook()), nullptr);
    EXPECT_NE (defaultLook()->findColour (juce::TooltipWindow::backgroundColourId), tipBackground);
}

TEST_F (EditorTest, SettingsMenuTakesTheWindowsScaleButStaysLegible)
{
    std::map<int, juce::Point<int>> menuSizes;
    for (const int percent : { 100, 50, 200, 25 })
    {
        SCOPED_TRACE (percent);
        writeGuiSizeText (juce::String (percent));
        TidewarpAudioProcessor processor;
        auto editor = openEditor (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        guitest::pump (20);

        // A click on the page's "Menu" button (15, 625, 50 x 30 at the design size).
        const float s = (float) percent / 100.0f;
        guitest::Mouse mouse (*editor);
        // The centre of the button at the design size is (15 + 25, 625 + 15) = (40, 640), scaled
        // by the window percent: at 50 % the click lands at (20, 320).
        mouse.click ({ 40.0f * s, 640.0f * s });
        ASSERT_TRUE (guitest::pumpUntil ([] { return openMenuWindow() != nullptr; })) << "the menu never opened";
        juce::Component::SafePointer<juce::Component> menu (openMenuWindow());
        // Waits until the X server reports the menu window as more than 1 pixel tall, then pumps
        // further so that its final size is the one measured.
        guitest::pumpUntil ([&menu] { return menu != nullptr && windowSizeOnScreen (*menu).y > 1; });
        guitest::pump (50);
        // The SafePointer becomes null if the menu window was deleted while the loop was being
        // pumped.
        ASSERT_NE (menu, nullptr) << "the menu closed by itself";
        menuSizes[percent] = windowSizeOnScreen (*menu);
        EXPECT_GT (menuSizes[percent].y, 1);

        // Closing the menu and taking the editor off the desktop stops the next iteration from
        // finding this menu.
        guitest::closeMenus();
        editor->removeFromDesktop();
    }

    // The sizes are compared with the 100 % menu, allowing 2 pixels for rounding; the 25 % menu
    // must measure like the 50 % one.
    const auto full = menuSizes[100];
    EXPECT_NEAR (menuSizes[50].x, full.x * 0.5, 2.0);
    EXPECT_NEAR (menuSizes[50].y, full.y * 0.5, 2.0);
    EXPECT_NEAR (menuSizes[200].x, full.x * 2.0, 2.0);
    EXPECT_NEAR (menuSizes[200].y, full.y * 2.0, 2.0);
    // Smaller than half size, its text could not be read: it stays at half size.
    EXPECT_NEAR (menuSizes[25].x, full.x * 0.5, 2.0);
    EXPECT_NEAR (menuSizes[25].y, full.y * 0.5, 2.0);
}

// A Linux host's wrapper deletes the editor from inside the destructor of the component it
// holds it in, and lets another thread drive the event loop before that component takes its
// own window down. The editor takes the window down itself, while it is being deleted; a
// window that still holds something else is left alone.
TEST_F (EditorTest, DeletedByItsHolderTakesTheHoldersWindowDownFirst)
{
    // Behaves like a host wrapper: it deletes its children inside its own destructor and then
    // records whether its window is still on the desktop.
    struct Holder : juce::Component
    {
        explicit Holder (bool& stillOnDesktop) : windowLeft (stillOnDesktop) {}
        ~Holder() override
        {
            deleteAllChildren();
            windowLeft = isOnDesktop();
        }
        bool& windowLeft;
    };

    for (const bool withAnotherChild : { false, true })
    {
        SCOPED_TRACE (withAnotherChild);
        TidewarpAudioProcessor processor;
        bool windowLeft = false;
        auto holder = std::make_unique<Holder> (windowLeft);
        holder->setSize (800, 670);
        // The holder deletes its last child first: the other one is still there when the editor goes.
        if (withAnotherChild)
            holder->addAndMakeVisible (new juce::Component());
        // The editor is added last, so deleteAllChildren deletes it before the optional plain
        // child.
        holder->addAndMakeVisible (openEditor (processor).release());
        holder->addToDesktop (0);
        holder->setVisible (true);
        guitest::pump (20);
        ASSERT_TRUE (holder->isOnDesktop());

        holder.reset();
        // When the editor is the only child, its deletion takes the holder's window down. When
        // another child remains, the window stays up.
        EXPECT_EQ (windowLeft, withAnotherChild);
    }
}

TEST_F (EditorTest, ManyOpenAndCloseCyclesWhileAudioRuns)
{
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    openEditor (processor).reset();   // JUCE's own process-wide threads (its timer thread) start here
    guitest::pump();
    // The baseline is taken after JUCE's shared threads have started, so they do not count as a
    // leak.
    const int threadsBefore = threadsInProcess();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Audio processing runs on its own thread while the main thread opens and closes editors on
    // the same processor.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.25f * std::sin ((float) i * 0.05f));
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // Each editor is destroyed at the end of the loop body after one pump, which gives 200 full
    // open and close cycles.
    for (int cycle = 0; cycle < 200; ++cycle)
    {
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        guitest::pump();
    }

    stop.store (true);
    audio.join();
    // At least one block must have been processed, which shows the audio thread really ran
    // alongside the cycles.
    EXPECT_GT (blocks.load(), 0);
    guitest::pump (20);
    // After the final pump, the thread count must not be above the baseline, so the editors left
    // no threads running.
    EXPECT_LE (threadsInProcess(), threadsBefore);
}
