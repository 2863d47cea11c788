#include "widgets/PresetPreviewsComponent.h"

#include "widgets/ShapeLibrary.h"

#include "support/GuiTestSupport.h"
#include "support/ShapeTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    using shapetest::folder;
    using shapetest::pathOf;

    struct StripTest : ::testing::Test
    {
        void SetUp() override
        {
            folder().getParentDirectory().deleteRecursively();
            strip.setBounds (0, 0, 680, 68);
        }
        void TearDown() override
        {
            guitest::closeMenus();
            folder().getParentDirectory().deleteRecursively();
        }

        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("test");
        std::vector<std::string> loads, deletes;
        PresetPreviewsComponent strip { "presetPreviewComponent", aggregator,
                                        [this] (std::string id) { loads.push_back (id); },
                                        [this] (std::string id) { deletes.push_back (id); } };

        const std::vector<std::unique_ptr<PresetWaveShower>>& previews() { return strip.getContent().getPreviews(); }

        /** A refresh as the page makes it, then the message loop until every file is read. */
        void refresh (const std::vector<std::string>& paths)
        {
            strip.setUserPresets (paths);
            ASSERT_TRUE (guitest::pumpUntil ([this] { return ! strip.getContent().isReadingShapeFiles(); })) << "the strip never finished reading the files";
        }

        PresetWaveShower* previewWithId (const std::string& id)
        {
            for (auto& p : previews())
                if (p->getShapeId() == id)
                    return p.get();
            return nullptr;
        }
    };

    /** Stands in for the main page: a drag container holding the strip and a drop target
        where the spline editor sits. */
    struct PageStandIn : juce::Component, juce::DragAndDropContainer
    {
        struct Target : juce::Component, juce::DragAndDropTarget
        {
            bool isInterestedInDragSource (const SourceDetails&) override { return true; }
            void itemDropped (const SourceDetails& details) override
            {
                droppedNames.push_back (details.sourceComponent != nullptr ? details.sourceComponent->getName() : "");
                droppedSources.push_back (details.sourceComponent.get());
                descriptionsVoid.push_back (details.description.isVoid());
            }
            std::vector<juce::String> droppedNames;
            std::vector<juce::Component*> droppedSources;
            std::vector<bool> descriptionsVoid;
        };

        explicit PageStandIn (PresetPreviewsComponent& strip)
        {
            setSize (700, 400);
            addAndMakeVisible (target);
            target.setBounds (0, 100, 700, 300);
            addAndMakeVisible (strip);
            strip.setBounds (0, 0, 680, 68);
        }

        void dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&) override { ++dragsStarted; }

        Target target;
        int dragsStarted = 0;
    };

    juce::Point<float> centreOf (juce::Component& c, juce::Component& topLevel)
    {
        return topLevel.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }
}

TEST_F (StripTest, FactoryShapesComeFirstAndRefusedFilesLeaveTheirPlaceEmpty)
{
    refresh ({});
    ASSERT_EQ (previews().size(), 9u);
    EXPECT_EQ (strip.getName(), "presetPreviewComponentviewport");
    EXPECT_EQ (strip.getContent().getName(), "presetPreviewComponent");
    for (int i = 0; i < 9; ++i)
    {
        const auto& p = *previews()[(size_t) i];
        EXPECT_EQ (p.getShapeId(), "init:" + ShapeLibrary::factoryShapeNames()[(size_t) i]);
        EXPECT_EQ (p.getName(), juce::String (p.getShapeId()));   // drop targets read the id here
        EXPECT_EQ (p.getBounds(), juce::Rectangle<int> (i * 90, 0, 80, strip.getViewHeight()));
    }
    EXPECT_EQ (strip.getContent().getWidth(), 810);

    // 810 pixels do not fit 680: the scroll bar takes room, and the previews give it up.
    EXPECT_LT (strip.getViewHeight(), 68);
    EXPECT_EQ (strip.getContent().getHeight(), strip.getViewHeight());

    // A refused file keeps its place; the row counts it.
    const auto bad = shapetest::writeShape ("bad.tidewarpshape", "not a shape");
    const auto good = shapetest::writeShape ("good.tidewarpshape", getFactoryShapeXml ("sine"));
    refresh ({ pathOf (bad), pathOf (good) });
    ASSERT_EQ (previews().size(), 10u);
    EXPECT_EQ (previews().back()->getShapeId(), pathOf (good));
    EXPECT_EQ (previews().back()->getX(), 900);
    EXPECT_EQ (strip.getContent().getWidth(), 990);

    for (auto& p : previews())
        EXPECT_EQ (p->getHeight(), strip.getViewHeight());

    // Every refresh reads the folder's state again.
    good.deleteFile();
    refresh ({ pathOf (bad), pathOf (good) });
    EXPECT_EQ (previews().size(), 9u);
}

TEST_F (StripTest, HostileFilesGiveNoPreview)
{
    for (const auto& hostile : shapetest::hostileFiles())
    {
        SCOPED_TRACE (hostile.what);
        const auto file = folder().getChildFile ("x.tidewarpshape");
        hostile.make (file);

        PresetWaveShower preview (pathOf (file), aggregator, pathOf (file), {}, {});
        EXPECT_FALSE (preview.isValid());
        EXPECT_EQ (preview.getTable(), nullptr);

        // Listed or not, it never reaches the strip.
        const auto good = shapetest::writeShape ("y.tidewarpshape", getFactoryShapeXml ("sine"));
        refresh ({ pathOf (file), pathOf (good) });
        EXPECT_EQ (previews().size(), 10u);
        EXPECT_EQ (previews().back()->getShapeId(), pathOf (good));
        refresh (ShapeLibrary::listShapeFiles());
        EXPECT_EQ (previews().size(), 10u);

        folder().deleteRecursively();
        folder().getParentDirectory().getChildFile ("elsewhere.tidewarpshape").deleteFile();
    }
}

TEST_F (StripTest, PreviewsDrawTheRenderedEnvelope)
{
    refresh ({});
    auto* flat = previewWithId ("init:initshape");
    auto* sine = previewWithId ("init:sine");
    ASSERT_NE (flat, nullptr);
    ASSERT_NE (sine, nullptr);

    // "initshape" is full level throughout; "sine" falls to zero at the middle and back.
    const float* flatTable = flat->getTable();
    const float* sineTable = sine->getTable();
    ASSERT_NE (flatTable, nullptr);
    ASSERT_NE (sineTable, nullptr);
    for (int x = 0; x < 80; ++x)
        EXPECT_EQ (flatTable[x], 1.0f) << x;
    EXPECT_NEAR (sineTable[0], 1.0f, 1.0e-3f);
    EXPECT_NEAR (sineTable[40], 0.0f, 1.0e-3f);
    EXPECT_EQ (std::min_element (sineTable, sineTable + 80) - sineTable, 40);

    // Light curve on the grey field: along the top edge for "initshape", at the bottom edge
    // in the middle for "sine".
    const auto field = juce::Colour (0x64646464);
    const auto flatImage = guitest::paintToImage (*flat);
    const auto sineImage = guitest::paintToImage (*sine);
    EXPECT_TRUE (guitest::near (flatImage.getPixelAt (40, 34), field, 3));
    EXPECT_GT (flatImage.getPixelAt (40, 0).getBlue(), 150);
    EXPECT_GT (flatImage.getPixelAt (40, 0).getAlpha(), 150);
    EXPECT_TRUE (guitest::near (sineImage.getPixelAt (40, 20), field, 3));
    const int bottom = sineImage.getHeight() - 1;
    EXPECT_GT (sineImage.getPixelAt (40, bottom).getBlue(), 150);
    EXPECT_GT (sineImage.getPixelAt (40, bottom).getAlpha(), 150);
}

TEST_F (StripTest, TooltipsAndMenusNameTheShape)
{
    const auto user = shapetest::writeShape ("my.tidewarpshape", getFactoryShapeXml ("sine"));
    refresh ({ pathOf (user) });
    auto* factory = previewWithId ("init:sidechain_medium");
    auto* mine = previewWithId (pathOf (user));
    ASSERT_NE (factory, nullptr);
    ASSERT_NE (mine, nullptr);

    EXPECT_EQ (factory->getTooltip(), "sidechain_medium");
    EXPECT_EQ (mine->getTooltip(), "my");

    struct Item
    {
        juce::String text;
        int id;
        bool enabled, header;
    };
    const auto itemsOf = [] (const juce::PopupMenu& menu) {
        std::vector<Item> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.text, item.itemID, item.isEnabled, item.isSectionHeader });
        }
        return items;
    };

    const auto factoryItems = itemsOf (factory->createPresetMenu());
    ASSERT_EQ (factoryItems.size(), 3u);
    EXPECT_TRUE (factoryItems[0].header);
    EXPECT_EQ (factoryItems[0].text, "sidechain_medium");
    EXPECT_EQ (factoryItems[1].text, "load");
    EXPECT_EQ (factoryItems[1].id, 1);
    EXPECT_TRUE (factoryItems[1].enabled);
    EXPECT_EQ (factoryItems[2].text, "delete");
    EXPECT_EQ (factoryItems[2].id, 2);
    EXPECT_FALSE (factoryItems[2].enabled);

    const auto userItems = itemsOf (mine->createPresetMenu());
    ASSERT_EQ (userItems.size(), 3u);
    EXPECT_EQ (userItems[0].text, "my");
    EXPECT_TRUE (userItems[2].enabled);

    // The closed menu's result.
    PresetWaveShower::menuFinished (2, mine);
    PresetWaveShower::menuFinished (1, factory);
    PresetWaveShower::menuFinished (0, mine);
    PresetWaveShower::menuFinished (3, mine);
    EXPECT_EQ (deletes, (std::vector<std::string> { pathOf (user) }));
    EXPECT_EQ (loads, (std::vector<std::string> { "init:sidechain_medium" }));

    // A preview gone before its menu closed: the answer reaches nothing.
    juce::Component::SafePointer<PresetWaveShower> gone (mine);
    refresh ({});
    ASSERT_EQ (gone, nullptr);
    PresetWaveShower::menuFinished (1, gone);
    PresetWaveShower::menuFinished (2, gone);
    EXPECT_EQ (loads.size(), 1u);
    EXPECT_EQ (deletes.size(), 1u);
}

TEST_F (StripTest, DoubleClickLoadsOnceAndModifierPressesOpenTheMenu)
{
    guitest::TestWindow window (strip, 680, 68);
    refresh ({});
    guitest::Mouse mouse (window);
    auto* sine = previewWithId ("init:sine");
    ASSERT_NE (sine, nullptr);
    const auto at = centreOf (*sine, window);

    // Presses further apart than JUCE chains into one multiple click.
    const auto pause = [&mouse] { mouse.time += 2000; };

    mouse.click (at);
    pause();
    EXPECT_TRUE (loads.empty());
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    mouse.doubleClick (at);
    pause();
    EXPECT_EQ (loads, (std::vector<std::string> { "init:sine" }));
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    // A triple click loads on its second click only.
    loads.clear();
    mouse.move (at);
    for (int i = 0; i < 3; ++i)
    {
        mouse.down (at);
        mouse.up (at);
    }
    pause();
    EXPECT_EQ (loads.size(), 1u);

    // The right button opens the menu and loads nothing.
    loads.clear();
    mouse.rightClick (at);
    pause();
    EXPECT_TRUE (loads.empty());
    EXPECT_TRUE (guitest::closeMenus());

    // A shift press opens the menu too (whether a second one then counts as a double
    // click depends on how JUCE's modal menu meets it, not on the strip).
    mouse.click (at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (loads.empty());
    EXPECT_TRUE (guitest::closeMenus());
}

TEST_F (StripTest, DraggingAPreviewDropsItsIdOnTheTargetOncePerPress)
{
    const auto user = shapetest::writeShape ("dragged.tidewarpshape", getFactoryShapeXml ("sine"));
    PageStandIn page (strip);
    guitest::TestWindow window (page, 700, 400);
    refresh ({ pathOf (user) });
    guitest::Mouse mouse (window);

    auto* sine = previewWithId ("init:sine");
    auto* mine = previewWithId (pathOf (user));
    ASSERT_NE (sine, nullptr);
    ASSERT_NE (mine, nullptr);

    // Many drag steps in one press: one drag, dropped once, with an empty description and
    // the preview itself as the source.
    mouse.dragFromTo (centreOf (*sine, window), centreOf (page.target, window), 12);
    EXPECT_EQ (page.dragsStarted, 1);
    ASSERT_EQ (page.target.droppedNames.size(), 1u);
    EXPECT_EQ (page.target.droppedNames[0], "init:sine");
    EXPECT_EQ (page.target.droppedSources[0], sine);
    EXPECT_TRUE (page.target.descriptionsVoid[0]);
    ASSERT_TRUE (guitest::pumpUntil ([&] { return ! page.isDragAndDropActive(); })) << "the drag never ended";

    // A new press may start a new drag; a user file's id is its full path.
    strip.setViewPosition (mine->getX() - 300, 0);
    mouse.dragFromTo (centreOf (*mine, window), centreOf (page.target, window), 6);
    EXPECT_EQ (page.dragsStarted, 2);
    ASSERT_EQ (page.target.droppedNames.size(), 2u);
    EXPECT_EQ (page.target.droppedNames[1], juce::String (pathOf (user)));
    ASSERT_TRUE (guitest::pumpUntil ([&] { return ! page.isDragAndDropActive(); })) << "the drag never ended";

    // A disabled strip starts no drag.
    strip.getContent().setEnabled (false);
    mouse.dragFromTo (centreOf (*sine, window), centreOf (page.target, window), 6);
    EXPECT_EQ (page.dragsStarted, 2);
    EXPECT_EQ (page.target.droppedNames.size(), 2u);
}

TEST_F (StripTest, RefreshesReadFilesAwayFromTheMessageThreadAndOnlyWhenTheyChanged)
{
    const auto sine = getFactoryShapeXml ("sine");
    std::vector<juce::File> files;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
    {
        files.push_back (shapetest::writeShape ("s" + juce::String (i) + ".tidewarpshape", sine));
        paths.push_back (pathOf (files.back()));
    }

    const auto userPreviews = [this] {
        std::vector<std::string> ids;
        for (const auto& p : previews())
            if (! isFactoryShape (p->getShapeId()))
                ids.push_back (p->getShapeId());
        return ids;
    };
    const auto reading = [this] { return strip.getContent().isReadingShapeFiles(); };

    // The refresh returns before a file is read: the factory shapes are there at once, the
    // files arrive through the message loop, each in its place.
    strip.setUserPresets (paths);
    EXPECT_EQ (previews().size(), 9u);
    EXPECT_TRUE (reading());
    ASSERT_TRUE (guitest::pumpUntil ([&] { return ! reading(); })) << "the strip never finished reading the files";
    ASSERT_EQ (userPreviews(), paths);
    EXPECT_EQ (previewWithId (paths[2])->getBounds(), juce::Rectangle<int> (990, 0, 80, strip.getViewHeight()));

    // Nothing changed: every preview is there at once and nothing is read.
    strip.setUserPresets (paths);
    EXPECT_FALSE (reading());
    EXPECT_EQ (userPreviews(), paths);

    // One file saved anew as something that is no shape, one deleted: only the saved one is
    // read again, and refused; a refusal is remembered like a preview.
    ASSERT_TRUE (ShapeLibrary::writeShapeFile (files[1], "not a shape"));
    ASSERT_TRUE (files[2].deleteFile());
    strip.setUserPresets (paths);
    EXPECT_TRUE (reading());
    EXPECT_EQ (userPreviews(), (std::vector<std::string> { paths[0] }));
    ASSERT_TRUE (guitest::pumpUntil ([&] { return ! reading(); })) << "the strip never finished reading the files";
    EXPECT_EQ (userPreviews(), (std::vector<std::string> { paths[0] }));
    strip.setUserPresets (paths);
    EXPECT_FALSE (reading());

    // Saved back as a shape: read again and shown in its own place.
    ASSERT_TRUE (ShapeLibrary::writeShapeFile (files[1], sine));
    refresh (paths);
    EXPECT_EQ (userPreviews(), (std::vector<std::string> { paths[0], paths[1] }));
    EXPECT_EQ (previewWithId (paths[1])->getX(), 900);
}

// The strip's reader thread against refreshes and the strip's end (also run under
// ThreadSanitizer, with the other concurrency tests).
struct StripConcurrency : StripTest
{
};

TEST_F (StripConcurrency, FilesOfAnEarlierRefreshOrOfAClosedStripArriveNowhere)
{
    const auto sine = getFactoryShapeXml ("sine");
    std::vector<std::string> first;
    for (int i = 0; i < 20; ++i)
        first.push_back (pathOf (shapetest::writeShape ("a" + juce::String (i) + ".tidewarpshape", sine)));
    const auto second = pathOf (shapetest::writeShape ("b.tidewarpshape", getFactoryShapeXml ("sidechain_long")));

    // Blocks the message thread until a strip's reader has sent every file it read.
    const auto readerDone = [] (PresetPreviewsComponent& s) {
        while (s.getContent().isReaderThreadRunning())
            juce::Thread::sleep (1);
    };

    // A second refresh while the first one's files wait in the message queue: only its own
    // appear.
    strip.setUserPresets (first);
    readerDone (strip);
    refresh ({ second });
    guitest::pump();
    ASSERT_EQ (previews().size(), 10u);
    EXPECT_EQ (previews().back()->getShapeId(), second);
    EXPECT_EQ (previews().back()->getX(), 810);

    // A strip destroyed while it reads: what its reader sent reaches nothing.
    auto closed = std::make_unique<PresetPreviewsComponent> ("closed", aggregator, [] (std::string) {}, [] (std::string) {});
    closed->setBounds (0, 0, 680, 68);
    closed->setUserPresets (first);
    readerDone (*closed);
    closed.reset();
    guitest::pump();
    EXPECT_EQ (previews().size(), 10u);
}
