/*
 * Tests how FenkTextMultiButton maps pointer positions to segments and their power icons, and how
 * it paints hover, selection and disabled states. The fixture lays out six labelled segments
 * across 780 pixels, so each segment is 130 wide, and shows the icons. Its two callbacks count
 * selections and record each (segment, on) flip. Position tests use segmentAt and isInIcon and
 * real clicks. Paint tests probe pixels of the rendered row against the look-and-feel's colours.
 */
#include "widgets/FenkTextMultiButton.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    /** The main page's row of six effect slots with their on/off icons: 780 x 30. */
    struct SlotRowTest : ::testing::Test
    {
        // Returns the row it lays out, so it can initialise `window` directly. This relies on
        // `row` being declared before `window`.
        static FenkTextMultiButton& laidOut (FenkTextMultiButton& row)
        {
            row.setBounds (0, 0, 780, 30);
            row.setLabels ({ "Amp", "M.Band amp", "Filter", "Pan", "M.Band pan", "LoFi" });
            row.showPowerIcons = true;
            return row;
        }

        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("test");
        int selections = 0;
        std::vector<std::pair<int, bool>> toggles;
        // The first callback counts selections; the second records each icon flip as (segment, new
        // state).
        FenkTextMultiButton row { "effects", std::make_shared<juce::Font> (14.0f), aggregator,
                                  [this] { ++selections; },
                                  [this] (int segment, bool on) { toggles.emplace_back (segment, on); } };
        guitest::TestWindow window { laidOut (row) };
        guitest::Mouse mouse { window };
    };
}

TEST_F (SlotRowTest, APressSelectsASegmentOrFlipsItsIcon)
{
    struct Case { float x; int selected; int selections; std::vector<std::pair<int, bool>> toggles; };
    const Case cases[] = {
        { 140.0f, 0, 0, { { 1, true } } },   // segment 1 (140 * 6 / 780), 10 pixels in: its icon
        { 200.0f, 1, 1, {} },                // segment 1, 70 pixels in: selects it
        { 10.0f, 0, 0, { { 0, false } } },   // segment 0's icon: it starts on
        { 779.0f, 5, 1, {} },                // the last pixel belongs to the last segment
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        // Every case starts from the same state: segment 0 selected and on, segment 1 off. A
        // toggle is then a flip from a known value.
        row.setSelectedIndex (0);
        row.setSegmentOn (0, true);
        row.setSegmentOn (1, false);
        selections = 0;
        toggles.clear();

        mouse.click ({ c.x, 15.0f });

        EXPECT_EQ (row.getSelectedIndex(), c.selected);
        EXPECT_EQ (selections, c.selections);
        EXPECT_EQ (toggles, c.toggles);
        // Each flip reported to the callback must match the state the row now holds.
        for (const auto& [segment, on] : c.toggles)
            EXPECT_EQ (row.isSegmentOn (segment), on);
    }
}

TEST_F (SlotRowTest, APointerPastTheLastSegmentIsInNone)
{
    struct Case { int x; int segment; bool inIcon; };
    // The segment is x * 6 / 780, so 779 gives 5.99, which truncates to 5. 780 and -1 lie outside
    // the row and give -1. The icon covers a segment's first 30 pixels: 29 and 140 (10 into
    // segment 1) are in it, while 30 and 200 are not.
    for (const auto c : { Case { 0, 0, true }, Case { 29, 0, true }, Case { 30, 0, false }, Case { 140, 1, true },
                          Case { 200, 1, false }, Case { 779, 5, false }, Case { 780, -1, false }, Case { -1, -1, false } })
    {
        SCOPED_TRACE (c.x);
        EXPECT_EQ (row.segmentAt (c.x), c.segment);
        EXPECT_EQ (row.isInIcon (c.x), c.inIcon);
    }

    // JUCE delivers no press at x = 780 itself, but a press handed on by a parent may
    // carry one: it selects nothing and flips nothing.
    const juce::MouseEvent atTheRightEdge (juce::Desktop::getInstance().getMainMouseSource(), { 780.0f, 15.0f },
                                           juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                           &row, &row, juce::Time::getCurrentTime(), { 780.0f, 15.0f },
                                           juce::Time::getCurrentTime(), 1, false);
    // The call bypasses the window and hands the constructed event straight to the row.
    row.mouseDown (atTheRightEdge);
    EXPECT_EQ (row.getSelectedIndex(), 0);
    EXPECT_EQ (selections, 0);
    EXPECT_TRUE (toggles.empty());
    // Index 6 is past the six segments, so it reads as off.
    EXPECT_FALSE (row.isSegmentOn (6));
}

TEST_F (SlotRowTest, HoverLightsASegmentButNotOverItsIcon)
{
    const auto& colours = window.look.lookAndFeel.colourSet;
    // x = 250 lies 120 pixels into segment 1 (130 to 259), and y = 3 is above the label.
    const auto probe = [this] { return guitest::paintToImage (row).getPixelAt (250, 3); };   // segment 1, clear of text

    mouse.move ({ 200.0f, 15.0f });
    EXPECT_EQ (row.getHoveredSegment(), 1);
    EXPECT_TRUE (guitest::near (probe(), colours[ColourSet::hover]));

    // Over the icon the row reports no hovered segment, so segment 1's face goes back to the
    // control colour.
    mouse.move ({ 140.0f, 15.0f });
    EXPECT_EQ (row.getHoveredSegment(), -1);
    EXPECT_TRUE (guitest::near (probe(), colours[ColourSet::control]));

    // Selection alone, with the pointer still over the icon, paints the segment in the active
    // colour.
    row.setSelectedIndex (1);
    EXPECT_TRUE (guitest::near (probe(), colours[ColourSet::active]));
}

TEST_F (SlotRowTest, LabelsAreLimitedAndLookedUpSafely)
{
    EXPECT_EQ (row.getLabel (5), "LoFi");
    EXPECT_EQ (row.getLabel (6), "");
    EXPECT_EQ (row.getLabel (-1), "");

    // Without labels there are no segments: presses and paints do nothing.
    row.setLabels ({});
    EXPECT_EQ (row.getSegmentCount(), 0);
    EXPECT_EQ (row.getSelectedLabel(), "");
    mouse.click ({ 200.0f, 15.0f });
    mouse.click ({ 10.0f, 15.0f });
    EXPECT_EQ (selections, 0);
    EXPECT_TRUE (toggles.empty());
    // Painting with no segments must simply complete; the image is not inspected.
    guitest::paintToImage (row);

    // Labels beyond the sixteenth are ignored.
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i)
        many.push_back ("s" + std::to_string (i));
    row.setLabels (many);
    row.showPowerIcons = false;
    EXPECT_EQ (row.getSegmentCount(), 16);
    EXPECT_EQ (row.getLabel (15), "s15");
    EXPECT_EQ (row.getLabel (16), "");
    // With 16 segments each is 48.75 wide, so x = 779 gives 779 * 16 / 780 = 15.97, which is
    // segment 15.
    mouse.click ({ 779.0f, 15.0f });
    EXPECT_EQ (row.getSelectedIndex(), 15);
    EXPECT_EQ (row.getSelectedLabel(), "s15");
    // Index 16 is past the sixteen segments that were kept.
    row.setSegmentOn (16, true);   // ignored
    EXPECT_FALSE (row.isSegmentOn (16));
    guitest::paintToImage (row);
}

TEST_F (SlotRowTest, ADisabledRowIgnoresPressesAndFadesItsText)
{
    const auto& colours = window.look.lookAndFeel.colourSet;
    const auto face = colours[ColourSet::control];
    const auto text = colours[ColourSet::text];

    // How strongly the label of segment 2 is laid over its face: 0 none, 1 opaque.
    const auto strongestLabel = [&]
    {
        const auto painted = guitest::paintToImage (row);
        float strongest = 0.0f;
        for (int y = 1; y < 29; ++y)
            for (int x = 291; x < 389; ++x)
                strongest = juce::jmax (strongest, (float) (face.getBlue() - painted.getPixelAt (x, y).getBlue())
                                                       / (float) (face.getBlue() - text.getBlue()));
        return strongest;
    };
    // A wide gap in blue between face and text keeps the ratio from being swamped by rounding.
    ASSERT_GT (face.getBlue() - text.getBlue(), 60);
    EXPECT_GT (strongestLabel(), 0.9f);

    row.setEnabled (false);
    // Disabled text is expected at about alpha 0.2.
    EXPECT_GT (strongestLabel(), 0.15f);
    EXPECT_LT (strongestLabel(), 0.25f);

    // One click on segment 1's body and one on its icon; neither may select, flip or call back.
    mouse.click ({ 200.0f, 15.0f });
    mouse.click ({ 140.0f, 15.0f });
    EXPECT_EQ (row.getSelectedIndex(), 0);
    EXPECT_EQ (selections, 0);
    EXPECT_TRUE (toggles.empty());
    EXPECT_FALSE (row.isSegmentOn (1));
}
