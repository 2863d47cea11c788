/*
 * Tests a band-split editor whose two handles mark a low and a high frequency on a scale that runs
 * from 20 Hz at x 0 to 20000 Hz at the full width. The static scale tests call positionToFrequency
 * and frequencyToPosition directly. The fixture builds the editor in a test window and drives it
 * with a simulated mouse. On every change callback it records a Step holding both frequencies and
 * both handle positions. The tests then check how the handles are placed, grabbed, dragged,
 * clamped and painted.
 */
#include "widgets/MultiBandComponent.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    // Hostile inputs for the scale and the editor. Every expected result below is compared
    // exactly, so NaN must never come back out.
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    struct Step
    {
        // What the owner reads at one callback: the two frequencies, and the x of handle 0 and of
        // handle 1.
        float lowHz, highHz, lowerX, upperX;
    };

    /** The editor at the main page's size (470 x 70) in a window, recording every change
        callback with what the owner would read in it. */
    struct BandSplitFixture : ::testing::Test
    {
        // Each call makes a fresh aggregator and editor, so a loop can rebuild them after
        // TearDown. The default height of 70 puts the handles at y 35.
        void build (float lowHz, float highHz, int height = 70)
        {
            aggregator = std::make_shared<EventAggregator> ("test");
            editor = std::make_unique<MultiBandComponent> ("multibandcomponent", aggregator, lowHz, highHz, [this]
            {
                // The callback reads the editor back through the fixture, so a Step holds the
                // editor's state as it is at that callback.
                steps.push_back ({ editor->getLowHz(), editor->getHighHz(), editor->getHandle (0).x, editor->getHandle (1).x });
            });
            editor->setSize (470, height);
            window = std::make_unique<guitest::TestWindow> (*editor);
            mouse = std::make_unique<guitest::Mouse> (*window);
            snapshot();   // the first paint places the handles
        }

        // Destroys the objects in the reverse order of their dependencies: the mouse drives the
        // window, and the window holds a reference to the editor. Looping tests call it by hand
        // before the next build.
        void TearDown() override
        {
            mouse.reset();
            window.reset();
            editor.reset();
        }

        juce::Image snapshot() { return guitest::paintToImage (*editor); }
        juce::Colour colour (int role) { return window->look.lookAndFeel.colourSet[role]; }
        juce::Point<float> handleCentre (int i) { return { editor->getHandle (i).x, editor->getHandle (i).y }; }

        std::shared_ptr<EventAggregator> aggregator;
        std::unique_ptr<MultiBandComponent> editor;
        std::unique_ptr<guitest::TestWindow> window;
        std::unique_ptr<guitest::Mouse> mouse;
        std::vector<Step> steps;
    };
}

// At width 470 the ends are exact, 0 to 20 Hz and 470 to 20000 Hz. The inner rows pin the curve,
// and x 15 and x 455 are the limits that dragged handles stop at.
TEST (BandSplitScale, FiguresOnTheMainPagesWidth)
{
    struct Row { float x; float hz; float tolerance; };
    for (const auto& row : { Row { 15.0f, 20.1f, 0.05f }, Row { 100.0f, 108.8f, 0.1f }, Row { 235.0f, 1786.0f, 1.0f },
                             Row { 455.0f, 17856.0f, 1.0f }, Row { 0.0f, 20.0f, 0.0f }, Row { 470.0f, 20000.0f, 0.0f } })
        EXPECT_NEAR (MultiBandComponent::positionToFrequency (row.x, 470.0f), row.hz, row.tolerance) << "x " << row.x;

    for (const auto& row : { Row { 198.6f, 1000.0f, 0.05f }, Row { 122.4f, 200.0f, 0.05f }, Row { 316.0f, 5000.0f, 0.05f } })
        EXPECT_NEAR (MultiBandComponent::frequencyToPosition (row.hz, 470.0f), row.x, row.tolerance) << row.hz << " Hz";
}

// Out-of-range input is clamped and never turned into NaN. In frequencyToPosition, anything below
// 20 Hz, NaN or minus infinity gives 0, too high a frequency gives the width, and a width that is
// zero, negative, NaN or infinite gives 0. In positionToFrequency, a bad width or a low or NaN x
// gives 20 Hz, and too large an x gives 20000 Hz.
TEST (BandSplitScale, HostileInputsStayFiniteAndInside)
{
    // Frequencies below the scale would take a fractional power of a negative number.
    struct ToPosition { float hz; float width; float x; };
    for (const auto& row : { ToPosition { 0.0f, 470.0f, 0.0f }, ToPosition { -5.0f, 470.0f, 0.0f },
                             ToPosition { 19.99f, 470.0f, 0.0f }, ToPosition { notANumber, 470.0f, 0.0f },
                             ToPosition { -infinity, 470.0f, 0.0f }, ToPosition { infinity, 470.0f, 470.0f },
                             ToPosition { 1.0e9f, 470.0f, 470.0f }, ToPosition { 1000.0f, 0.0f, 0.0f },
                             ToPosition { 1000.0f, -10.0f, 0.0f }, ToPosition { 1000.0f, notANumber, 0.0f },
                             ToPosition { 1000.0f, infinity, 0.0f } })
    {
        const float x = MultiBandComponent::frequencyToPosition (row.hz, row.width);
        EXPECT_EQ (x, row.x) << row.hz << " Hz, width " << row.width;
    }

    // A zero width would divide by zero.
    struct ToFrequency { float x; float width; float hz; };
    for (const auto& row : { ToFrequency { 100.0f, 0.0f, 20.0f }, ToFrequency { 0.0f, 0.0f, 20.0f },
                             ToFrequency { -100.0f, 470.0f, 20.0f }, ToFrequency { notANumber, 470.0f, 20.0f },
                             ToFrequency { 1.0e9f, 470.0f, 20000.0f }, ToFrequency { infinity, 470.0f, 20000.0f },
                             ToFrequency { 100.0f, notANumber, 20.0f }, ToFrequency { 100.0f, -470.0f, 20.0f } })
    {
        const float hz = MultiBandComponent::positionToFrequency (row.x, row.width);
        EXPECT_EQ (hz, row.hz) << "x " << row.x << ", width " << row.width;
    }
}

// 200 Hz maps to x 122.4 and 5000 Hz to x 316.0, at half the height. Placing the handles from the
// given frequencies fires no callback.
TEST_F (BandSplitFixture, FrequenciesPlaceTheHandlesOnTheFirstPaint)
{
    build (200.0f, 5000.0f);
    EXPECT_NEAR (editor->getHandle (0).x, 122.4f, 0.05f);
    EXPECT_NEAR (editor->getHandle (1).x, 316.0f, 0.05f);
    EXPECT_EQ (editor->getHandle (0).y, 35.0f);
    EXPECT_TRUE (steps.empty());
}

// Values out of range are clamped on their own, and an unordered pair such as 1e9 and 200 keeps
// its order. A drag at y 5, away from both handles, must still give three callbacks with in-range
// positions and frequencies.
TEST_F (BandSplitFixture, HostileFrequenciesNeverGiveAStuckOrNonFiniteHandle)
{
    struct Row { float low, high; float lowX, highX; };
    for (const auto& row : { Row { -5.0f, 5000.0f, 0.0f, 316.0f }, Row { notANumber, notANumber, 0.0f, 0.0f },
                             Row { 200.0f, infinity, 122.4f, 470.0f }, Row { 1.0e9f, 200.0f, 470.0f, 122.4f },
                             Row { 0.0f, 5000.0f, 0.0f, 0.0f } })   // 0: not known yet, the handles wait
    {
        // The fixture outlives each row, so the recorded steps are cleared before the next build.
        steps.clear();
        build (row.low, row.high);
        SCOPED_TRACE (testing::Message() << row.low << " Hz, " << row.high << " Hz");
        EXPECT_NEAR (editor->getHandle (0).x, row.lowX, 0.05f);
        EXPECT_NEAR (editor->getHandle (1).x, row.highX, 0.05f);

        // A drag anywhere recomputes both frequencies from positions on the component.
        mouse->dragFromTo ({ 240.0f, 5.0f }, { 250.0f, 5.0f }, 3);
        ASSERT_EQ (steps.size(), 3u);
        for (const auto& step : steps)
        {
            EXPECT_TRUE (step.lowerX >= 0.0f && step.lowerX <= 470.0f) << step.lowerX;
            EXPECT_TRUE (step.upperX >= 0.0f && step.upperX <= 470.0f) << step.upperX;
            EXPECT_TRUE (step.lowHz >= 20.0f && step.lowHz <= 20000.0f) << step.lowHz;
            EXPECT_TRUE (step.highHz >= 20.0f && step.highHz <= 20000.0f) << step.highHz;
        }
        TearDown();
    }
}

// A press grabs handle 0 only when it is strictly closer than 7.5 pixels, measured from the press
// rounded to whole pixels. For example, a press at (122, 42) on a handle at (122.4, 35) is about
// 7.01 away and grabs. A press at 129.6 counts as 130, which is 7.6 away and does not grab.
TEST_F (BandSplitFixture, APressGrabsOnlyWithinSevenAndAHalfPixelsInWholePixels)
{
    // Handle 0 sits at x 122.4; its y is half the height: 35 at 70, 35.5 at 71.
    struct Row { int height; float x, y; bool grabs; };
    for (const auto& row : { Row { 70, 122.0f, 42.0f, true },    // 7 below
                             Row { 70, 122.0f, 28.0f, true },    // 7 above
                             Row { 70, 122.0f, 43.0f, false },
                             Row { 71, 122.0f, 42.0f, true },    // 6.5
                             Row { 71, 122.0f, 43.0f, false },   // 7.5 below: not strictly closer
                             Row { 71, 122.0f, 28.0f, false },   // 7.5 above
                             Row { 70, 129.0f, 35.0f, true },    // 6.6 to the right
                             Row { 70, 130.0f, 35.0f, false },   // 7.6
                             Row { 70, 129.6f, 35.0f, false },   // counts as pixel 130
                             Row { 70, 115.0f, 35.0f, true } })  // 7.4 to the left
    {
        build (200.0f, 5000.0f, row.height);
        SCOPED_TRACE (testing::Message() << "height " << row.height << ", press at " << row.x << ", " << row.y);
        mouse->move ({ row.x, row.y });
        mouse->down ({ row.x, row.y });
        EXPECT_EQ (editor->getHandle (0).grabbed, row.grabs);
        EXPECT_FALSE (editor->getHandle (1).grabbed);
        mouse->up ({ row.x, row.y });
        EXPECT_FALSE (editor->getHandle (0).grabbed);
        TearDown();
    }
}

// Each of the 10 drag steps gives one callback. Each handle stops at x 15 or x 455 and stays at
// least 75 pixels from the other. Pushing the lower handle into the upper stops it at 316 - 75 =
// 241, and pushing the upper into the lower stops it at 122.4 + 75 = 197.4.
TEST_F (BandSplitFixture, DraggedHandlesKeepTheirEdgesAndSpacingAndReportEveryStep)
{
    struct Row { const char* what; int handle; float toX; float lowerX, upperX; };
    for (const auto& row : { Row { "lower to the far left", 0, -60.0f, 15.0f, 316.0f },
                             Row { "upper to the far right", 1, 600.0f, 122.4f, 455.0f },
                             Row { "lower past the upper", 0, 400.0f, 241.0f, 316.0f },
                             Row { "upper past the lower", 1, 10.0f, 122.4f, 197.4f } })
    {
        steps.clear();
        build (200.0f, 5000.0f);
        SCOPED_TRACE (row.what);

        // The press starts on the handle's whole pixel, so 122.4 becomes 122, well inside the grab
        // radius.
        const auto from = handleCentre (row.handle).roundToInt().toFloat();
        mouse->dragFromTo (from, { row.toX, from.y }, 10);

        ASSERT_EQ (steps.size(), 10u);   // one callback per drag step
        for (const auto& step : steps)
        {
            // What the owner reads is the scale at the handles' positions of that step.
            EXPECT_FLOAT_EQ (step.lowHz, MultiBandComponent::positionToFrequency (step.lowerX, 470.0f));
            EXPECT_FLOAT_EQ (step.highHz, MultiBandComponent::positionToFrequency (step.upperX, 470.0f));
            EXPECT_GE (step.upperX - step.lowerX, 75.0f - 1.0e-3f);
        }
        EXPECT_NEAR (steps.back().lowerX, row.lowerX, 0.05f);
        EXPECT_NEAR (steps.back().upperX, row.upperX, 0.05f);
        EXPECT_FALSE (editor->getHandle (row.handle).grabbed);
        TearDown();
    }

    // At the edges: about 20.1 Hz and 17856 Hz; 20000 Hz is never reached.
    build (200.0f, 5000.0f);
    // The first drag moves the lower handle to x 15. The second moves the upper one to x 455
    // without touching the lower.
    mouse->dragFromTo (handleCentre (0).roundToInt().toFloat(), { -60.0f, 35.0f }, 4);
    mouse->dragFromTo (handleCentre (1).roundToInt().toFloat(), { 600.0f, 35.0f }, 4);
    EXPECT_NEAR (editor->getLowHz(), 20.1f, 0.05f);
    EXPECT_NEAR (editor->getHighHz(), 17856.0f, 1.0f);
}

// Even with no handle grabbed, each drag step reports the frequencies. They are unchanged apart
// from rounding through the scale.
TEST_F (BandSplitFixture, ADragAwayFromTheHandlesStillReportsUnchangedFrequencies)
{
    build (200.0f, 5000.0f);
    mouse->dragFromTo ({ 220.0f, 10.0f }, { 260.0f, 60.0f }, 5);

    ASSERT_EQ (steps.size(), 5u);
    for (const auto& step : steps)
    {
        EXPECT_NEAR (step.lowHz, 200.0f, 0.01f);
        EXPECT_NEAR (step.highHz, 5000.0f, 0.5f);
        EXPECT_NEAR (step.lowerX, 122.4f, 0.05f);
    }
}

// Each bar is drawn 1 pixel wide at its handle's truncated x. Each band has a top edge in the
// pointer colour, and the space between is left transparent. An idle handle is drawn in the hover
// colour and a grabbed one in the active colour. Releasing the mouse brings back the hover colour.
TEST_F (BandSplitFixture, PaintsBandsBarsAndHandlesInTheSchemeColours)
{
    build (200.0f, 5000.0f);
    const int lowerBar = (int) editor->getHandle (0).x;   // 122
    const int upperBar = (int) editor->getHandle (1).x;   // 315
    // A default juce::Colour is fully transparent, which is what the unpainted pixels hold.
    const juce::Colour transparent;

    auto image = snapshot();
    EXPECT_TRUE (guitest::near (image.getPixelAt (lowerBar, 62), colour (ColourSet::pointer)));
    EXPECT_TRUE (guitest::near (image.getPixelAt (upperBar, 62), colour (ColourSet::pointer)));
    EXPECT_TRUE (guitest::near (image.getPixelAt (lowerBar + 2, 62), transparent));   // the bars are 1 pixel wide
    EXPECT_TRUE (guitest::near (image.getPixelAt (60, 1), colour (ColourSet::pointer)));    // low band's top edge
    EXPECT_TRUE (guitest::near (image.getPixelAt (200, 1), colour (ColourSet::pointer)));   // mid band's, from the middle
    EXPECT_TRUE (guitest::near (image.getPixelAt (240, 1), colour (ColourSet::pointer)));
    EXPECT_TRUE (guitest::near (image.getPixelAt (400, 1), colour (ColourSet::pointer)));   // high band's
    EXPECT_TRUE (guitest::near (image.getPixelAt (219, 35), transparent));
    EXPECT_TRUE (guitest::near (image.getPixelAt (lowerBar + 3, 35), colour (ColourSet::hover)));
    EXPECT_TRUE (guitest::near (image.getPixelAt (upperBar + 3, 35), colour (ColourSet::hover)));

    // (122, 35) lies 0.4 from handle 0, so the press grabs it and the repaint shows the active
    // colour.
    const juce::Point<float> onLowerHandle { 122.0f, 35.0f };
    mouse->move (onLowerHandle);
    mouse->down (onLowerHandle);
    image = snapshot();
    EXPECT_TRUE (guitest::near (image.getPixelAt (lowerBar + 3, 35), colour (ColourSet::active)));
    EXPECT_TRUE (guitest::near (image.getPixelAt (upperBar + 3, 35), colour (ColourSet::hover)));

    mouse->up (onLowerHandle);
    image = snapshot();
    EXPECT_TRUE (guitest::near (image.getPixelAt (lowerBar + 3, 35), colour (ColourSet::hover)));
}
