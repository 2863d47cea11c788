#include "widgets/LogoComponent.h"

#include "services/CheckVersionOnlineThread.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace
{
    using Mods = juce::ModifierKeys;

    /** The logo at its page size in a real window, sharing a repaint timer that is never
        started: frames are painted by hand, one per paint, so counts are exact. */
    struct LogoTest : ::testing::Test
    {
        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("logo test");
        std::shared_ptr<ComponentRepaintTimer> timer = std::make_shared<ComponentRepaintTimer>();
        std::unique_ptr<LogoComponent> logo;
        std::unique_ptr<guitest::TestWindow> window;
        std::unique_ptr<guitest::Mouse> mouse;

        const juce::Point<float> centre { 110.0f, 45.0f };

        void SetUp() override
        {
            logo = std::make_unique<LogoComponent> ("logo", aggregator, timer);
            logo->setBounds (0, 0, 220, 90);
            window = std::make_unique<guitest::TestWindow> (*logo);
            mouse = std::make_unique<guitest::Mouse> (*window);
        }

        void TearDown() override
        {
            window.reset();
            logo.reset();
        }

        bool animating() const { return timer->getNumComponents() == 1; }

        juce::Image frame() { return guitest::paintToImage (*logo); }

        /** Paints frames until the logo leaves the timer; the number of frames it took. */
        int framesUntilSettled (int limit)
        {
            for (int i = 1; i <= limit; ++i)
            {
                frame();
                if (! animating())
                    return i;
            }
            return -1;
        }

        void selectScheme (int n, int eventValue = 1)
        {
            window->look.lookAndFeel.colourSet.select (n);
            aggregator->post (EventIds::coloursChanged, eventValue, false);
        }

        /** Dark pixels that are not the (light) text: the drop shadow. */
        static bool hasShadow (const juce::Image& image)
        {
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    if (c.getAlpha() >= 16 && c.getRed() + c.getGreen() + c.getBlue() < 180)
                        return true;
                }
            return false;
        }
    };
}

TEST_F (LogoTest, ShowsNamesAndShortVersionInTheEmbeddedTypeface)
{
    EXPECT_EQ (LogoComponent::versionText(), "version 1.6");
    EXPECT_EQ (std::string (JucePlugin_VersionString), CheckVersionOnlineThread::productVersion);

    EXPECT_EQ (logo->getLargeFont().getTypefaceName(), "League Spartan");
    EXPECT_EQ (logo->getSmallFont().getTypefaceName(), "League Spartan");
    EXPECT_FLOAT_EQ (logo->getLargeFont().getHeight(), 25.0f);
    EXPECT_FLOAT_EQ (logo->getSmallFont().getHeight(), 10.0f);

    // Two name lines with the version line between them, apart: three bands of ink rows.
    const auto image = frame();
    std::vector<std::pair<int, int>> bands;
    bool inkAbove = false;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        bool ink = false;
        for (int x = 0; x < image.getWidth() && ! ink; ++x)
            ink = image.getPixelAt (x, y).getAlpha() > 128;
        if (ink && ! inkAbove)
            bands.emplace_back (y, y);
        if (ink)
            bands.back().second = y;
        inkAbove = ink;
    }
    ASSERT_EQ (bands.size(), 3u);
    EXPECT_LT (bands[1].first, 45);   // the version line sits across the middle
    EXPECT_GT (bands[1].second, 45);
    EXPECT_GT (bands[0].second - bands[0].first, 2 * (bands[1].second - bands[1].first));
    EXPECT_GT (bands[2].second - bands[2].first, 2 * (bands[1].second - bands[1].first));
    EXPECT_FALSE (animating());   // painting an idle logo does not start anything
}

TEST_F (LogoTest, RightOrModifiedClickWobblesFor456FramesThenLeavesTheTimer)
{
    for (const auto mods : { Mods (Mods::rightButtonModifier),
                             Mods (Mods::leftButtonModifier | Mods::shiftModifier),
                             Mods (Mods::leftButtonModifier | Mods::ctrlModifier),
                             Mods (Mods::leftButtonModifier | Mods::altModifier) })
    {
        SCOPED_TRACE (mods.getRawFlags());
        mouse->click (centre, mods);
        ASSERT_TRUE (logo->isWobbling());
        ASSERT_TRUE (animating());

        double largestScale = 1.0, largestTilt = 0.0;
        int frames = 0;
        while (animating() && frames < 1000)
        {
            frame();
            ++frames;
            largestScale = std::max (largestScale, logo->getScale());
            largestTilt = std::max (largestTilt, std::abs (logo->getTilt()));
        }
        EXPECT_EQ (frames, 456);
        EXPECT_GT (largestScale, 1.2);
        EXPECT_GT (largestTilt, 0.1);
        EXPECT_NEAR (logo->getScale(), 1.0, 1e-6);
    }
}

TEST_F (LogoTest, PlainClickHoldsThePressedSizeAndSpringsBackAfterRelease)
{
    mouse->move (centre);
    mouse->down (centre);
    EXPECT_FALSE (logo->isWobbling());
    EXPECT_TRUE (animating());

    for (int i = 0; i < 100; ++i)
        frame();
    EXPECT_NEAR (logo->getScale(), 0.41 / 0.43, 1e-6);   // about 0.9535
    EXPECT_TRUE (animating());                            // held: never settles

    mouse->up (centre);
    EXPECT_DOUBLE_EQ (logo->getScale(), 1.15);
    EXPECT_EQ (framesUntilSettled (100), 16);
    EXPECT_NEAR (logo->getScale(), 1.0, 0.00005);

    // Settled means quiet: further paints change nothing and do not rejoin.
    frame();
    EXPECT_FALSE (animating());
}

TEST_F (LogoTest, ShadowOnlyWhileLargerThanNormal)
{
    selectScheme (1);   // light text, so the black shadow stands apart from it

    mouse->move (centre);
    mouse->down (centre);
    const auto pressed = frame();
    EXPECT_LT (logo->getScale(), 1.0);
    EXPECT_FALSE (hasShadow (pressed));

    mouse->up (centre);
    int framesWithShadow = 0, framesWithout = 0;
    while (animating())
    {
        const auto image = frame();
        SCOPED_TRACE (logo->getScale());
        if (logo->getScale() <= 1.001)
        {
            EXPECT_FALSE (hasShadow (image));
            ++framesWithout;
        }
        else if (logo->getScale() > 1.01)
        {
            EXPECT_TRUE (hasShadow (image));
            ++framesWithShadow;
        }
    }
    EXPECT_GE (framesWithShadow, 4);
    EXPECT_GE (framesWithout, 4);
}

TEST_F (LogoTest, DragTiltsTowardTheDraggedHalfWithinLimitsAndDecaysAfterRelease)
{
    const juce::Point<float> left { 40.0f, 45.0f }, right { 180.0f, 45.0f };

    // Left half: dragging down lowers the tilt, 0.25 * 0.005 a pixel from upright.
    mouse->move (left);
    mouse->down (left);
    mouse->drag (left + juce::Point<float> (0.0f, 10.0f));
    EXPECT_NEAR (logo->getTilt(), -10 * 0.25 * 0.005, 1e-6);

    mouse->drag ({ left.x, 1500.0f });
    EXPECT_DOUBLE_EQ (logo->getTilt(), -LogoComponent::maxTilt);

    for (float y : { 600.0f, 1400.0f, 1550.0f, 30.0f, -900.0f, 1500.0f })
    {
        mouse->drag ({ left.x, y });
        EXPECT_LE (std::abs (logo->getTilt()), LogoComponent::maxTilt);
    }
    mouse->up ({ left.x, 1500.0f });
    ASSERT_NE (logo->getTilt(), 0.0);

    // The tilt decays by 0.8 a frame once released.
    double expected = logo->getTilt();
    for (int i = 0; i < 5; ++i)
    {
        frame();
        expected *= 0.8;
        EXPECT_NEAR (logo->getTilt(), expected, 1e-9);
    }
    while (animating())
        frame();

    // Right half: dragging down raises it.
    const double before = logo->getTilt();
    mouse->move (right);
    mouse->down (right);
    mouse->drag (right + juce::Point<float> (0.0f, 10.0f));
    EXPECT_GT (logo->getTilt(), before);
    mouse->drag ({ right.x, 1500.0f });
    EXPECT_DOUBLE_EQ (logo->getTilt(), LogoComponent::maxTilt);
    mouse->up ({ right.x, 1500.0f });
    while (animating())
        frame();

    // While it wobbles a drag does nothing.
    mouse->move (left);
    mouse->down (left, Mods::rightButtonModifier);
    const double wobbleTilt = logo->getTilt();
    mouse->drag ({ left.x, 80.0f });
    mouse->drag ({ left.x, 1500.0f });
    EXPECT_EQ (logo->getTilt(), wobbleTilt);
    mouse->up ({ left.x, 1500.0f });
}

TEST_F (LogoTest, ColourChangeRedrawsTheTextAtTheNextPaint)
{
    selectScheme (0);
    auto image = frame();

    // A pixel well inside a glyph: the cached image is drawn 1:1 while the logo rests.
    juce::Point<int> ink { -1, -1 };
    for (int y = 0; y < image.getHeight() && ink.x < 0; ++y)
        for (int x = 0; x < image.getWidth() && ink.x < 0; ++x)
            if (image.getPixelAt (x, y).getAlpha() == 255)
                ink = { x, y };
    ASSERT_GE (ink.x, 0);
    EXPECT_EQ (image.getPixelAt (ink.x, ink.y).getARGB(), 0xff000000u);   // colour 11 of the first scheme

    // The scheme alone does not reach the cached image...
    window->look.lookAndFeel.colourSet.select (8);
    EXPECT_EQ (frame().getPixelAt (ink.x, ink.y).getARGB(), 0xff000000u);

    // ...the colour event does, at the next paint, whatever its value.
    aggregator->post (EventIds::coloursChanged, 1, false);
    EXPECT_EQ (frame().getPixelAt (ink.x, ink.y).getARGB(), 0xfffafafau);

    selectScheme (1, 0);
    EXPECT_EQ (frame().getPixelAt (ink.x, ink.y).getARGB(), 0xffe4e4dcu);

    // Another look-and-feel brings its own scheme, without any event.
    guitest::EditorLook other;
    other.lookAndFeel.colourSet.select (0);
    logo->setLookAndFeel (&other.lookAndFeel);
    EXPECT_EQ (frame().getPixelAt (ink.x, ink.y).getARGB(), 0xff000000u);
    logo->setLookAndFeel (nullptr);
}

TEST_F (LogoTest, DestroyedWhileAnimatingLeavesTheTimer)
{
    mouse->move (centre);
    mouse->down (centre);
    ASSERT_TRUE (animating());

    window.reset();
    logo.reset();
    EXPECT_EQ (timer->getNumComponents(), 0u);
    timer->timerCallback();   // would repaint freed memory
}
