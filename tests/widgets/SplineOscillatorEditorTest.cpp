// The spline editor in a real window, driven by real mouse and key events, bound to a
// processor's band as the main page binds it.

#include "widgets/SplineOscillatorEditor.h"

#include "engine/DataArrayXml.h"
#include "engine/TidewarpAudioProcessor.h"
#include "support/GuiTestSupport.h"

#include "SplineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace splinetest;

namespace
{
    // The editor's size in pixels. Stored x is the pixel x divided by 680 and stored y the pixel y
    // divided by 350, so a drag to y 35 stores 0.1 and a click at (408, 105) stores (0.6, 0.3).
    constexpr int editorWidth = 680, editorHeight = 350;

    /** Number of points in a stored band: up to the first end marker. */
    int storedPoints (const BandValues& band)
    {
        for (int i = 1; i < BandPoints::maxPoints; ++i)
            if (BandPoints::readStoredInt (band[(size_t) BandPoints::indexOf (i, BandPoints::segmentType)]) == 10)
                return i;
        return BandPoints::maxPoints;
    }

    double stored (const BandValues& band, int point, int offset) { return band[(size_t) BandPoints::indexOf (point, offset)]; }

    // The iterator walks submenus too. Separators and submenu headers are skipped, so only items
    // that can be chosen are counted.
    std::vector<int> itemIds (const juce::PopupMenu& menu)
    {
        std::vector<int> ids;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (! it.getItem().isSeparator && it.getItem().subMenu == nullptr)
                ids.push_back (it.getItem().itemID);
        return ids;
    }

    /** A popup menu is up: JUCE holds it as a modal component until it has closed. */
    bool menuOpen() { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }

    // Counts only coloursChanged events whose value is 1; the destructor unsubscribes under the
    // aggregator's lock.
    struct ColourEventCounter : EventListener
    {
        explicit ColourEventCounter (std::shared_ptr<EventAggregator> a) : EventListener (std::move (a))
        {
            subscribe (EventIds::coloursChanged);
        }
        ~ColourEventCounter() override
        {
            const juce::ScopedLock guard (EventAggregator::getEventLock());
            unsubscribeAll();
        }
        void onEvent (int, int value) override { count += value == 1 ? 1 : 0; }
        int count = 0;
    };

    struct SplineEditorTest : ::testing::Test
    {
        // gridLockActive is shared by every editor, so it is cleared before and after each test.
        void SetUp() override
        {
            processor.prepareToPlay (44100.0, 512);
            holder.setSize (editorWidth, editorHeight);
            window = std::make_unique<guitest::TestWindow> (holder);
            gridLockActive.store (false);
        }

        void TearDown() override
        {
            // Menus are closed before the editor goes, and the editor goes before the window that
            // shows it.
            guitest::closeMenus();
            editor.reset();
            window.reset();
            gridLockActive.store (false);
        }

        // Writes the band at (0, 0) and rebuilds the envelope tables from it.
        void loadBand (const BandValues& values)
        {
            processor.setBandArray (0, 0, values.data());
            processor.updateEnvelopeTables (0, 0);
        }

        BandValues band()
        {
            BandValues values {};
            processor.copyBandArray (0, 0, values.data());
            return values;
        }

        // Binds a new editor to the processor's band (0, 0); independentEnds false makes the last
        // point follow the first. configure runs before initialisePoints, so the owner's callbacks
        // are in place when the band is read, and pump lets the window handle what adding the
        // editor queued.
        SplineOscillatorEditor& open (const std::function<void (SplineOscillatorEditor&)>& configure = {})
        {
            editor = std::make_shared<SplineOscillatorEditor> ("spline editor", processor.getEventAggregator(),
                                                                &window->look.lookAndFeel.colourSet,
                                                                processor.getBandArray (0, 0), repaintTimer);
            editor->setBounds (0, 0, editorWidth, editorHeight);
            editor->connectToProcessor (processor, 0, 0);
            editor->independentEnds = false;
            // Counts every report of changed points.
            editor->onPointsChanged = [this] (double*) { ++pointsChanged; };
            if (configure)
                configure (*editor);
            editor->setVisible (true);
            editor->initialisePoints();
            holder.addAndMakeVisible (*editor);
            guitest::pump();
            return *editor;
        }

        TidewarpAudioProcessor processor;
        std::shared_ptr<ComponentRepaintTimer> repaintTimer = std::make_shared<ComponentRepaintTimer>();
        juce::Component holder;
        std::unique_ptr<guitest::TestWindow> window;
        std::shared_ptr<SplineOscillatorEditor> editor;
        int pointsChanged = 0;
    };

    // Points are given as x, y and segment type; the cubic end point also gives its two handles.
    const BandValues threeLinear = makeBand ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 1 }, { 1.0, 0.5, 1 } });
    const BandValues linearThenCubic = makeBand ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 1 }, { 1.0, 0.5, 3, 0.7, 0.1, 0.8, 0.95 } });
}

//==============================================================================
TEST_F (SplineEditorTest, UnusableBandsGetTheDefaultShapeWrittenBack)
{
    // Index 200 is offset 20 of point 6, past the three points in use, so even a stray value in an
    // unused slot makes the band unusable.
    auto outOfRange = threeLinear;
    outOfRange[200] = 1.2;
    auto notANumber = threeLinear;
    notANumber[(size_t) BandPoints::indexOf (1, BandPoints::pointY)] = std::numeric_limits<double>::quiet_NaN();

    const struct
    {
        const char* name;
        BandValues band;
    } cases[] = { { "empty", BandValues {} }, { "a value above 1", outOfRange }, { "not a number", notANumber } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadBand (c.band);
        // Seeded before each open so that the shape the editor writes is the same on each run.
        SplinePoint::seedRandom (3);
        open();

        const auto after = band();
        ASSERT_EQ (storedPoints (after), 3);
        EXPECT_EQ (stored (after, 0, BandPoints::pointX), 0.0);
        EXPECT_EQ (stored (after, 1, BandPoints::pointX), 0.5);
        EXPECT_EQ (stored (after, 2, BandPoints::pointX), 1.0);
        EXPECT_EQ (stored (after, 2, BandPoints::segmentType), 0.03);
        EXPECT_NEAR (stored (after, 2, BandPoints::handle1X), 0.7, 1e-12);
        EXPECT_NEAR (stored (after, 2, BandPoints::handle1Y), 0.1, 1e-12);
        EXPECT_NEAR (stored (after, 2, BandPoints::handle2X), 0.8, 1e-12);
        EXPECT_NEAR (stored (after, 2, BandPoints::handle2Y), 0.95, 1e-12);
        EXPECT_EQ (stored (after, 0, BandPoints::pointY), stored (after, 2, BandPoints::pointY));
        // All 480 point values, up to the end of point 15, lie within 0 to 1.
        for (int i = 0; i < 480; ++i)
            ASSERT_TRUE (after[(size_t) i] >= 0.0 && after[(size_t) i] <= 1.0) << i;

        // What was written is a usable band: read again, it stays as it is.
        editor.reset();
        open();
        const auto again = band();
        EXPECT_EQ (std::memcmp (again.data(), after.data(), sizeof (again)), 0);
        editor.reset();
    }

    // A band the slot does not have: the default shape is shown and nothing is written.
    loadBand (threeLinear);
    // The editor gets band (1, 0) but is connected to slot (0, 1). It then drops the band pointer
    // and shows the three-point default, and band (0, 0) keeps its values.
    editor = std::make_shared<SplineOscillatorEditor> ("spline editor", processor.getEventAggregator(),
                                                        &window->look.lookAndFeel.colourSet, processor.getBandArray (1, 0), repaintTimer);
    editor->setBounds (0, 0, editorWidth, editorHeight);
    editor->connectToProcessor (processor, 0, 1);
    editor->initialisePoints();
    EXPECT_EQ (editor->bandArray, nullptr);
    EXPECT_EQ (editor->firstPoint->countPoints(), 3);
    const auto untouched = band();
    EXPECT_EQ (std::memcmp (untouched.data(), threeLinear.data(), sizeof (untouched)), 0);
}

TEST_F (SplineEditorTest, DraggingAPointReachesTheBandAndTheRenderedTable)
{
    loadBand (threeLinear);
    open();
    guitest::Mouse mouse (*window);

    // Drags from the middle point at (0.5, 0.5) up to y 35, which stores 35 / 350 = 0.1.
    mouse.dragFromTo ({ 340.0f, 175.0f }, { 340.0f, 35.0f });

    EXPECT_EQ (stored (band(), 1, BandPoints::pointY), 0.1);
    EXPECT_GT (pointsChanged, 0);

    // The engine renders the new points on its worker and the audio side swaps them in.
    auto& envelope = processor.getEffectUnit (0).getEnvelope (0);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Runs audio blocks until the table the audio side plays holds 0.9, within 0.001, at its
    // middle, where the point now stored at 0.1 sits.
    const bool heard = guitest::pumpUntil ([&]
    {
        block.clear();
        processor.processBlock (block, midi);
        const int n = envelope.getCurrentLength();
        return n > 0 && std::abs (envelope.getTable()[n / 2] - 0.9f) < 1.0e-3f;
    });
    EXPECT_TRUE (heard) << "the new points never reached the table the audio side plays";
}

TEST_F (SplineEditorTest, ADoubleClickInsertionIsKeptWhenTheEditorGoesWithinASecond)
{
    enum class Ending { replaced, hidden, takenOff, keptOpen };
    guitest::Mouse mouse (*window);   // one mouse: its clock must not run backwards
    // Each ending lets the editor go a different way before its write-back timer runs: destroyed,
    // hidden or taken off its parent. As a reference, the last ending keeps the editor open until
    // the timer writes. In every case the inserted point must reach the band.
    for (const auto ending : { Ending::replaced, Ending::hidden, Ending::takenOff, Ending::keptOpen })
    {
        SCOPED_TRACE ((int) ending);
        loadBand (linearThenCubic);
        open();

        // On the cubic segment, left of its first handle: a new linear point at the click.
        mouse.doubleClick ({ 408.0f, 105.0f });
        ASSERT_EQ (storedPoints (band()), 3);   // the write-back waits on its timer

        if (ending == Ending::replaced)
            editor.reset();
        else if (ending == Ending::hidden)
            editor->setVisible (false);
        else if (ending == Ending::takenOff)
            holder.removeChildComponent (editor.get());
        else
            EXPECT_TRUE (guitest::pumpUntil ([&] { return storedPoints (band()) == 4; })) << "the inserted point was never written back";

        const auto after = band();
        ASSERT_EQ (storedPoints (after), 4);
        EXPECT_EQ (stored (after, 2, BandPoints::segmentType), 0.01);
        EXPECT_EQ (stored (after, 2, BandPoints::pointX), 0.6);
        EXPECT_EQ (stored (after, 2, BandPoints::pointY), 0.3);
        EXPECT_EQ (stored (after, 3, BandPoints::segmentType), 0.03);
        editor.reset();
    }
}

// The double-click leaves a write waiting. A new band is then loaded before the editor goes, and
// the waiting write must not replace it: the band must stay byte for byte threeLinear.
TEST_F (SplineEditorTest, AWaitingWriteNeverLandsOnAShapeLoadedMeanwhile)
{
    loadBand (linearThenCubic);
    open();
    guitest::Mouse mouse (*window);
    mouse.doubleClick ({ 408.0f, 105.0f });

    // A shape arrives behind the editor's back, then the editor is replaced.
    loadBand (threeLinear);
    editor.reset();

    const auto after = band();
    EXPECT_EQ (std::memcmp (after.data(), threeLinear.data(), sizeof (after)), 0);
}

TEST_F (SplineEditorTest, PointMenusOfferWhatFitsAtTwoFifteenAndSixteenPoints)
{
    // Ids 1000 to 1002 are the insertions and 4 is Delete, as menuItemChosen takes them below.
    const std::vector<int> inserts { 1000, 1001, 1002 };
    struct Case
    {
        int points;
        std::vector<int> first, middle;
    };
    // The first point offers insertions only while there is room, and the last point offers
    // nothing. A middle point offers Delete plus the insertions, or Delete alone at 16 points.
    const Case cases[] = {
        { 2, inserts, {} },
        { 15, inserts, { 4, 1000, 1001, 1002 } },
        { 16, {}, { 4 } },
    };

    guitest::Mouse mouse (*window);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.points) + " points");
        loadBand (evenBand (c.points));
        open();
        const auto pointAt = [&] (int i)
        {
            auto* p = editor->firstPoint;
            for (int k = 0; k < i; ++k)
                p = p->next;
            // x is clamped to 1..679 so that the clicks on the end points at 0 and 680 land inside
            // the editor.
            return juce::Point<float> ((float) juce::jlimit (1.0, 679.0, p->x), (float) p->y);
        };

        mouse.rightClick (pointAt (0));
        EXPECT_EQ (itemIds (editor->createPointMenu()), c.first);
        // With an empty menu, no popup is shown at all.
        EXPECT_EQ (menuOpen(), ! c.first.empty());   // shown only with items
        guitest::closeMenus();

        mouse.rightClick (pointAt (c.points - 1));
        EXPECT_TRUE (itemIds (editor->createPointMenu()).empty());
        EXPECT_FALSE (menuOpen());

        if (c.points > 2)
        {
            mouse.rightClick (pointAt (c.points / 2));
            EXPECT_EQ (itemIds (editor->createPointMenu()), c.middle);
            guitest::closeMenus();
        }
        else
        {
            // With two points there is no middle point, so the first is right-clicked again. It
            // stays the target of the results below, and Delete leaves it in place.
            mouse.rightClick (pointAt (0));
            guitest::closeMenus();
        }

        // The results as the menu hands them back: an insertion (refused when full), then Delete.
        const juce::Component::SafePointer<SplineOscillatorEditor> safe (editor.get());
        SplineOscillatorEditor::menuItemChosen (1001, safe);
        // 1001 adds a point until there are 16, so 16 points stay 16.
        const int afterInsert = juce::jmin (16, c.points + 1);
        EXPECT_EQ (storedPoints (band()), afterInsert);
        EXPECT_EQ (editor->firstPoint->countPoints(), afterInsert);

        SplineOscillatorEditor::menuItemChosen (4, safe);
        // Delete removes the right-clicked middle point; with two points the target is the first,
        // which is kept.
        EXPECT_EQ (storedPoints (band()), c.points > 2 ? afterInsert - 1 : afterInsert);

        const auto values = band();
        // Values past point 15, from index 480 on, stay 0 through the insertion and the deletion.
        for (size_t i = 480; i < values.size(); ++i)
            ASSERT_EQ (values[i], 0.0) << i;
        editor.reset();
    }
}

TEST_F (SplineEditorTest, OnceAMenuHasGoneTheHoverFollowsThePointer)
{
    // A menu holds the mouse while it is open: the pointer's exit on the way elsewhere never
    // reaches the editor. Once the menu has gone, the tint and the segments lit follow where
    // the pointer really is (the window lies at the screen's top left).
    loadBand (threeLinear);
    open();
    guitest::Mouse mouse (*window);
    auto* second = editor->firstPoint->next;
    // The second point's position in the editor, which is also its place on the screen, since the
    // window lies at the top left.
    const juce::Point<int> onThePoint (juce::roundToInt (second->x), juce::roundToInt (second->y));
    const auto anyHover = [this]
    {
        bool hovered = false;
        for (auto* p = editor->firstPoint; p != nullptr; p = p->isLast() ? nullptr : p->next)
            hovered = hovered || p->hoverPoint || p->hoverHandle1 || p->hoverHandle2;
        return hovered;
    };

    struct Case
    {
        const char* where;
        juce::Point<int> pointer;   // on the screen, once the menu is open
        bool background;            // the background menu, else the point's
        bool over;
    };
    const Case cases[] = {
        { "the point's menu, the pointer outside", { 900, 500 }, false, false },
        { "the background menu, the pointer outside", { 900, 500 }, true, false },
        { "the point's menu, the pointer back on the point", onThePoint, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        // The background menu is opened at (300, 40), well above the points at y 175.
        const auto at = c.background ? juce::Point<float> (300.0f, 40.0f) : onThePoint.toFloat();
        mouse.move (at);
        mouse.rightClick (at);
        ASSERT_TRUE (menuOpen());
        juce::Desktop::setMousePosition (c.pointer);
        // Waits until the desktop reports the pointer where it was put, before the menu closes.
        ASSERT_TRUE (guitest::pumpUntil ([&] { return juce::Desktop::getMousePosition() == c.pointer; }));
        guitest::closeMenus();
        // 0 is the dismissed result.
        SplineOscillatorEditor::menuItemChosen (0, juce::Component::SafePointer<SplineOscillatorEditor> (editor.get()));
        EXPECT_EQ (editor->mouseOver, c.over);
        EXPECT_EQ (anyHover(), c.over);
        EXPECT_EQ (second->hoverPoint, c.over);
        // Clears the hover for the next case.
        mouse.leave();
    }
}

TEST_F (SplineEditorTest, BackgroundMenuHasTheShapeItemsAndTheGridLock)
{
    std::vector<std::string> loaded;
    int saves = 0, loadDialogs = 0;
    std::vector<bool> gridReports;
    loadBand (threeLinear);
    open ([&] (SplineOscillatorEditor& e)
    {
        e.onSaveShape = [&] { ++saves; };
        e.onLoadShape = [&] { ++loadDialogs; };
        e.getShapeNames = [] { return std::vector<std::string> { "/home/u/shapes/my shape.tidewarpshape", "plain", "C:\\shapes\\win.tidewarpshape" }; };
        e.onLoadShapeByName = [&] (std::string name) { loaded.push_back (name); };
        e.onGridLockChanged = [&] (bool on) { gridReports.push_back (on); };
    });
    guitest::Mouse mouse (*window);

    mouse.rightClick ({ 200.0f, 40.0f });
    EXPECT_TRUE (menuOpen());
    guitest::closeMenus();

    const auto menu = editor->createBackgroundMenu();
    // One quick-load item per name from getShapeNames, numbered from 3000, sits between the two
    // shape items and the grid lock.
    EXPECT_EQ (itemIds (menu), (std::vector<int> { 2003, 2004, 3000, 3001, 3002, 2005 }));
    std::vector<juce::String> quickLoad;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID >= 3000)
            quickLoad.push_back (it.getItem().text);
    // The labels are display names: directory and extension are cut at either separator, and
    // "plain" is kept as it is.
    EXPECT_EQ (quickLoad, (std::vector<juce::String> { "my shape", "plain", "win" }));

    const juce::Component::SafePointer<SplineOscillatorEditor> safe (editor.get());
    // Each choice toggles the shared flag and reports the new state to the owner.
    SplineOscillatorEditor::menuItemChosen (2005, safe);
    EXPECT_TRUE (gridLockActive.load());
    SplineOscillatorEditor::menuItemChosen (2005, safe);
    EXPECT_FALSE (gridLockActive.load());
    EXPECT_EQ (gridReports, (std::vector<bool> { true, false }));

    SplineOscillatorEditor::menuItemChosen (2003, safe);
    SplineOscillatorEditor::menuItemChosen (2004, safe);
    // 3002 loads the third name, passed on as the full id; 3003 is past the list and does nothing.
    SplineOscillatorEditor::menuItemChosen (3002, safe);
    SplineOscillatorEditor::menuItemChosen (3003, safe);   // no such name
    SplineOscillatorEditor::menuItemChosen (0, safe);      // dismissed
    EXPECT_EQ (saves, 1);
    EXPECT_EQ (loadDialogs, 1);
    EXPECT_EQ (loaded, (std::vector<std::string> { "C:\\shapes\\win.tidewarpshape" }));

    // A result that arrives after the editor has gone does nothing.
    editor.reset();
    SplineOscillatorEditor::menuItemChosen (2005, safe);
    EXPECT_FALSE (gridLockActive.load());

    // Without the owner's callbacks only the grid lock is offered.
    open();
    EXPECT_EQ (itemIds (editor->createBackgroundMenu()), (std::vector<int> { 2005 }));
}

TEST_F (SplineEditorTest, BackspaceDeletesWhatTheBoxHoldsButNotWhileItMoves)
{
    loadBand (evenBand (5));   // points at x = 0, 170, 340, 510, 680
    open();
    guitest::Mouse mouse (*window);

    // A box being drawn needs no keys: every press on the background starts one, the press
    // that opens the curve's menu too, and the release drops it again when it holds less than
    // two positions. Were the window to take the host's keyboard for it and give it back at
    // the release, JUCE would close the menu.
    mouse.down ({ 150.0f, 50.0f });
    // Focus is taken so that needsKeys reflects the editor's own choice while the box is drawn.
    editor->grabKeyboardFocus();
    for (const float x : { 200.0f, 300.0f, 360.0f })
    {
        mouse.drag ({ x, 300.0f });
        ASSERT_NE (editor->selectionBox, nullptr);
        EXPECT_FALSE (editor->needsKeys()) << "while the box is drawn, at x " << x;
    }
    // The box from (150, 50) to (360, 300) holds the points at x 170 and 340, hence two positions.
    mouse.up ({ 360.0f, 300.0f });
    ASSERT_NE (editor->selectionBox, nullptr);
    EXPECT_EQ (editor->selectionBox->selectedPositions().size(), 2u);
    editor->grabKeyboardFocus();
    EXPECT_TRUE (editor->needsKeys()) << "the window keeps the keys for the box";

    // While the box is held for a move the key is taken but changes nothing.
    const auto inside = editor->selectionBox->box.getCentre().toFloat();
    mouse.move (inside);
    // Pressing inside the box holds it for a move; Backspace is taken but changes nothing.
    mouse.down (inside);
    EXPECT_TRUE (guitest::pressKey (*window, juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (storedPoints (band()), 5);
    mouse.up (inside);

    // Once the box is released, Backspace deletes both points: 3 remain, and the old point at x
    // 510 is now point 1, stored at 510 / 680 = 0.75.
    EXPECT_TRUE (guitest::pressKey (*window, juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (editor->selectionBox, nullptr);
    const auto after = band();
    EXPECT_EQ (storedPoints (after), 3);
    EXPECT_EQ (stored (after, 1, BandPoints::pointX), 0.75);
    EXPECT_FALSE (editor->needsKeys()) << "with the box gone the keys go back to the host";
    // With the box gone, a plain key is no longer taken.
    EXPECT_FALSE (guitest::pressKey (*window, juce::KeyPress ('a')));
}

// The dragged id rides as the preview component's name. A factory id counts only when
// acceptsShapeId takes it. A path with the shape extension counts, but only an existing file is
// loaded, not a folder or a missing file.
TEST_F (SplineEditorTest, DropsLoadFactoryIdsAndShapeFilesOnly)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("spline-drop", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto shapeFile = folder.getChildFile ("mine.tidewarpshape");
    ASSERT_TRUE (shapeFile.replaceWithText ("<Spline/>"));
    const auto shapeFolder = folder.getChildFile ("folder.tidewarpshape");
    ASSERT_TRUE (shapeFolder.createDirectory());

    const struct
    {
        juce::String id;
        bool interested, loaded;
    } cases[] = {
        { "init:sine", true, true },
        { shapeFile.getFullPathName(), true, true },
        { shapeFolder.getFullPathName(), true, false },
        { folder.getChildFile ("gone.tidewarpshape").getFullPathName(), true, false },
        { "init:nothing", false, false },
        { "some text", false, false },
    };

    std::vector<std::string> loaded;
    ColourEventCounter colourEvents (processor.getEventAggregator());
    loadBand (threeLinear);
    open ([&] (SplineOscillatorEditor& e)
    {
        e.acceptsShapeId = [] (const std::string& id) { return id == "init:sine"; };
        e.onLoadShapeByName = [&] (std::string id) { loaded.push_back (id); };
    });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        loaded.clear();
        juce::Component preview (c.id);
        // The details hold the preview as the source and a position of (100, 100).
        const juce::DragAndDropTarget::SourceDetails details ({}, &preview, { 100, 100 });

        EXPECT_EQ (editor->isInterestedInDragSource (details), c.interested);
        if (! c.interested)
            continue;

        // While highlighted, the editor is in the repaint timer, and the pixel at (3, 40) on the
        // highlight's edge is within 12 of the active colour.
        const auto edge = window->look.lookAndFeel.colourSet[ColourSet::active];
        editor->itemDragEnter (details);
        EXPECT_TRUE (editor->dropHighlight);
        EXPECT_EQ (repaintTimer->getNumComponents(), 1u);
        const auto frame = [&] { return guitest::paintToImage (*editor).getPixelAt (3, 40); };   // on the highlight's edge
        EXPECT_TRUE (guitest::near (frame(), edge, 12)) << frame().toDisplayString (true);

        const int eventsBefore = colourEvents.count;
        // Dropping ends the highlight, leaves the repaint timer and sends one coloursChanged event
        // with value 1. The id is loaded only for the cases marked loaded.
        editor->itemDropped (details);
        EXPECT_FALSE (editor->dropHighlight);
        EXPECT_EQ (repaintTimer->getNumComponents(), 0u);
        EXPECT_EQ (colourEvents.count, eventsBefore + 1);
        EXPECT_FALSE (guitest::near (frame(), edge, 12));
        EXPECT_EQ (loaded.size(), c.loaded ? 1u : 0u);
        if (c.loaded)
            EXPECT_EQ (loaded[0], c.id.toStdString());
    }

    folder.deleteRecursively();

    // Left as it comes, the editor takes the shape library's factory ids.
    SplineOscillatorEditor plain ("spline editor", nullptr, nullptr, nullptr, nullptr);
    juce::Component sine ("init:sine"), unknown ("init:nothing");
    EXPECT_TRUE (plain.isInterestedInDragSource ({ {}, &sine, {} }));
    EXPECT_FALSE (plain.isInterestedInDragSource ({ {}, &unknown, {} }));
}

//==============================================================================
// The editor writes on the message thread while the host saves the state on its own thread:
// every saved band must be one the editor handed over whole.
TEST (SplineEditorConcurrency, AStateSaveNeverSeesHalfAnEdit)
{
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.setBandArray (0, 0, threeLinear.data());

    SplineOscillatorEditor editor ("spline editor", processor.getEventAggregator(), nullptr,
                                   processor.getBandArray (0, 0), nullptr);
    editor.setBounds (0, 0, editorWidth, editorHeight);
    editor.connectToProcessor (processor, 0, 0);
    editor.independentEnds = false;
    editor.initialisePoints();
    auto* middle = editor.firstPoint->next;

    std::atomic<bool> editing { true };
    std::atomic<int> saves { 0 }, torn { 0 };
    std::thread host ([&]
    {
        // A do-while saves at least once, even when the edits have already ended.
        do
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            const auto root = parseXmlText (static_cast<const char*> (state.getData()), state.getSize());
            // The band of each save is read back from the state's XML; a missing element counts as
            // torn too.
            const auto* element = root != nullptr ? findChildIgnoringCase (*root, "EnvelopeSpline_0_Band_0") : nullptr;
            BandValues values {};
            if (element != nullptr)
                readDataArray (*element, values.data(), BandPoints::arraySize);

            // Every edit gives the three points one height: a mixed save is a torn one.
            const double y0 = stored (values, 0, BandPoints::pointY);
            if (element == nullptr || stored (values, 1, BandPoints::pointY) != y0 || stored (values, 2, BandPoints::pointY) != y0)
                ++torn;
            ++saves;
        } while (editing.load());
    });

    // Edits go on until the host has saved a few times, so that saves and edits overlap.
    int edit = 0;
    // At least 300 edits run, then more until the host has saved 20 times, stopping at a million
    // so a slow host cannot hold the test forever.
    for (; edit < 300 || (saves.load() < 20 && edit < 1000000); ++edit)
    {
        // Heights run from 10 to 309 pixels and repeat every 300 edits.
        const double y = 10.0 + (edit % 300);
        middle->setY (y, SplinePoint::pointElement);
        editor.firstPoint->setY (y, SplinePoint::pointElement);   // the last point follows
        // Writes the whole point list to the band in one call, the unit each save must see.
        editor.firstPoint->writeToBandArray();
    }
    editing.store (false);
    host.join();

    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (torn.load(), 0);

    BandValues final {};
    processor.copyBandArray (0, 0, final.data());
    // edit is one past the last edit when the loop ends. After exactly 300 edits, the last height
    // is 10 + 299 = 309 pixels, stored as 309 / 350.
    EXPECT_EQ (stored (final, 1, BandPoints::pointY), (10.0 + ((edit - 1) % 300)) / editorHeight);
}
