#include "widgets/EnvelopePositionShower.h"
#include "widgets/BigWaveShower.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace
{
    constexpr int width = 680;
    constexpr int height = 350;

    struct OverlayFixture : ::testing::Test
    {
        OverlayFixture() { overlay.setSize (width, height); }

        juce::Image paintAt (float newPosition)
        {
            position = newPosition;
            return guitest::paintToImage (overlay);
        }

        // Columns of a row that the bright play-position bar covers.
        static std::set<int> barColumns (const juce::Image& image, int y)
        {
            std::set<int> columns;
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                if (pixel.getAlpha() > 20 && pixel.getRed() > 50)   // not the black grid or outline
                    columns.insert (x);
            }
            return columns;
        }

        float position = 0.0f;
        EnvelopePositionShower overlay { [this] { return position; } };
    };
}

TEST_F (OverlayFixture, GridAndOutline)
{
    overlay.setShowGrid (true);
    const auto image = paintAt (std::numeric_limits<float>::quiet_NaN());   // no bar

    const auto black = [] (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); };
    struct Probe { int x, y; int alpha; };
    for (const auto& probe : { Probe { 85, 50, 64 }, Probe { 170, 50, 128 }, Probe { 255, 50, 64 }, Probe { 595, 50, 64 },
                               Probe { 40, 87, 64 }, Probe { 40, 175, 128 }, Probe { 40, 262, 64 },
                               Probe { 86, 50, 0 }, Probe { 84, 50, 0 }, Probe { 40, 88, 0 }, Probe { 40, 300, 0 },
                               Probe { 0, 50, 196 }, Probe { 679, 50, 196 }, Probe { 300, 0, 196 }, Probe { 300, 349, 196 } })
    {
        const auto pixel = image.getPixelAt (probe.x, probe.y);
        EXPECT_TRUE (probe.alpha == 0 ? pixel.getAlpha() == 0 : guitest::near (pixel, black (probe.alpha), 3))
            << probe.x << ", " << probe.y << ": " << pixel.toDisplayString (true);
    }

    overlay.setShowGrid (false);
    EXPECT_EQ (paintAt (-1.0f).getPixelAt (85, 50).getAlpha(), 0);
}

TEST_F (OverlayFixture, PlayPositionBarEndsAtThePositionAndFadesTowardsEarlierOnes)
{
    struct Row { float position; std::set<int> columns; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& row : { Row { 0.3f, { 201, 202, 203 } }, Row { 1.0f, { 677, 678, 679 } }, Row { 5.0f, { 677, 678, 679 } },
                             Row { inf, { 677, 678, 679 } }, Row { -1.0f, {} }, Row { -inf, {} }, Row { nan, {} } })
    {
        const auto image = paintAt (row.position);
        EXPECT_EQ (barColumns (image, 100), row.columns) << row.position;

        if (row.columns.size() == 3)
        {
            const int brightEdge = *row.columns.rbegin();
            EXPECT_GT (image.getPixelAt (brightEdge, 100).getAlpha(), image.getPixelAt (brightEdge - 1, 100).getAlpha());
            EXPECT_GT (image.getPixelAt (brightEdge - 1, 100).getAlpha(), image.getPixelAt (brightEdge - 2, 100).getAlpha());
        }
    }
}

// A frame repaints the bar where it was and where it is now; every paint until the next
// frame draws it where the frame put it, so no part of a bar is left behind on screen.
TEST_F (OverlayFixture, FramesRepaintTheBarWhereItWasAndWhereItIs)
{
    guitest::TestWindow window (overlay);
    auto& recorder = guitest::recordRepaints (overlay);

    position = 0.25f;
    overlay.repaintNextFrame();   // the first frame: all of it
    EXPECT_EQ (recorder.areas.getBounds(), overlay.getLocalBounds());
    recorder.areas.clear();

    position = 0.5f;
    overlay.repaintNextFrame();
    EXPECT_EQ (recorder.areas.getBounds(), juce::Rectangle<int>::leftTopRightBottom (166, 0, 341, height));
    EXPECT_FALSE (recorder.areas.containsPoint ({ 250, 100 }));
    EXPECT_TRUE (recorder.areas.containsPoint ({ 168, 100 }));
    EXPECT_TRUE (recorder.areas.containsPoint ({ 338, 100 }));
    recorder.areas.clear();

    position = 0.75f;   // moved since the frame: the paint still shows the frame's bar
    EXPECT_EQ (barColumns (guitest::paintToImage (overlay), 100), (std::set<int> { 337, 338, 339 }));

    position = 0.5f;
    overlay.repaintNextFrame();   // where the last frame put it: nothing to do
    EXPECT_TRUE (recorder.areas.isEmpty());

    position = std::numeric_limits<float>::quiet_NaN();
    overlay.repaintNextFrame();   // the bar goes: only its old place
    EXPECT_EQ (recorder.areas.getBounds(), juce::Rectangle<int>::leftTopRightBottom (336, 0, 341, height));
}

TEST (RepaintTimerMembership, ViewsLeaveTheSharedTimerWhenDestroyed)
{
    auto timer = std::make_shared<ComponentRepaintTimer>();
    {
        EnvelopePositionShower overlay ([] { return 0.0f; });
        BigWaveShower scope ("bigwaveshower", std::make_shared<EventAggregator> ("test"), { nullptr, nullptr },
                             [] { return 0.0f; });
        overlay.joinRepaintTimer (timer);
        scope.joinRepaintTimer (timer);
        scope.joinRepaintTimer (timer);
        EXPECT_EQ (timer->getNumComponents(), 2u);
    }
    EXPECT_EQ (timer->getNumComponents(), 0u);   // a tick now would repaint freed components

    // A timer that went first is no concern of theirs.
    EnvelopePositionShower overlay ([] { return 0.0f; });
    overlay.joinRepaintTimer (timer);
    timer.reset();
}
