#include "widgets/ParameterShower.h"

#include "services/CheckVersionOnlineThread.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
    struct Frame
    {
        int backdrop;   // alpha of the backdrop, probed beside the text
        int text;       // alpha of the text colour drawn in this frame
        juce::Image image;
    };

    /** The read-out at its page size on a clock the test moves; frames are painted by hand. */
    struct ParameterShowerTest : ::testing::Test
    {
        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("read-out test");
        juce::uint32 now = 1000;
        std::string version;
        ParameterShower shower { "parametershower", std::make_shared<juce::Font> (21.0f), aggregator,
                                 [this] { return now; }, [this] { return version; } };

        void SetUp() override { shower.setBounds (0, 0, 400, 50); }

        Frame frame()
        {
            auto image = guitest::paintToImage (shower);
            return { image.getPixelAt (10, 25).getAlpha(), shower.getTextColour().getAlpha(), image };
        }

        /** Paints frames until the read-out goes idle; how many it took. */
        int framesUntilIdle (int limit)
        {
            for (int i = 1; i <= limit; ++i)
            {
                frame();
                if (! shower.isRepaintActive())
                    return i;
            }
            return -1;
        }

        static int brightestPixel (const juce::Image& image)
        {
            int brightest = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    if (c.getAlpha() > 128)
                        brightest = std::max (brightest, (int) c.getRed());
                }
            return brightest;
        }
    };

    /** A locale whose decimal separator is a comma, built for the test (none need be installed). */
    class DecimalCommaLocale
    {
    public:
        DecimalCommaLocale()
        {
            folder = juce::File::createTempFile ("locale");
            if (! folder.createDirectory())
                return;
            const auto definition = folder.getChildFile ("comma.def");
            definition.replaceWithText ("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
            const auto command = "localedef -c -i '" + definition.getFullPathName() + "' -f UTF-8 '"
                               + folder.getChildFile ("tw_COMMA.UTF-8").getFullPathName() + "' >/dev/null 2>&1";
            [[maybe_unused]] const int built = std::system (command.toRawUTF8());

            ::setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
            if (std::setlocale (LC_NUMERIC, "tw_COMMA.UTF-8") != nullptr)
            {
                char probe[16];
                std::snprintf (probe, sizeof (probe), "%.1f", 0.5);
                active = std::string (probe) == "0,5";
            }
        }

        ~DecimalCommaLocale()
        {
            std::setlocale (LC_NUMERIC, "C");
            ::unsetenv ("LOCPATH");
            folder.deleteRecursively();
        }

        bool active = false;

    private:
        juce::File folder;
    };
}

TEST_F (ParameterShowerTest, ValueTextFadesOnTheClockAlsoAcrossTheCounterWrap)
{
    // Shown at an ordinary time, just before the counter wraps (its deadline wraps), and
    // with its deadline at the counter's last value (the clock wraps past the deadline).
    for (const juce::uint32 start : { 1000u, 0xffffff00u, 0xffffffffu - 500u })
    {
        SCOPED_TRACE (start);
        now = start;
        shower.showValueText ("0.500", false);
        EXPECT_TRUE (shower.isRepaintActive());

        // The backdrop holds for its 13 flash frames and the frame that starts the fade,
        // then is gone 29 frames later; the clock has not moved, so the text stays.
        const auto first = frame();
        EXPECT_GT (brightestPixel (first.image), 180);
        int fullBackdrop = 1, fading = 0, previous = first.backdrop;
        EXPECT_EQ (first.backdrop, 100);
        EXPECT_EQ (first.text, 245);
        for (int i = 0; i < 60; ++i)
        {
            const auto f = frame();
            EXPECT_EQ (f.text, 245);
            EXPECT_LE (f.backdrop, previous);
            if (f.backdrop == 100)
                ++fullBackdrop;
            else if (f.backdrop > 0)
                ++fading;
            previous = f.backdrop;
        }
        EXPECT_EQ (fullBackdrop, 14);
        EXPECT_EQ (fading, 28);
        EXPECT_EQ (previous, 0);

        // The text stays for 500 ms...
        now = start + 500u;
        EXPECT_EQ (frame().text, 245);
        EXPECT_EQ (frame().text, 245);

        // ...and fades from the first frame after, until nothing shows.
        now = start + 501u;
        EXPECT_EQ (frame().text, 245);
        EXPECT_EQ (frame().text, (int) (0.95 * 245));
        EXPECT_EQ (framesUntilIdle (200), 107);
        EXPECT_FALSE (shower.isRepaintActive());
        EXPECT_EQ (brightestPixel (frame().image), 0);
    }
}

TEST_F (ParameterShowerTest, MessageHoldsThirtyFramesAndDropsValueTextsMeanwhile)
{
    shower.showMessageText ("first");
    shower.showMessageText ("Tidewarp");   // a message replaces a message at once
    EXPECT_EQ (shower.getText(), "Tidewarp");

    for (int i = 0; i < 29; ++i)
    {
        now += 20;
        EXPECT_EQ (frame().backdrop, 100);
    }
    shower.showValueText ("0.500", false);
    EXPECT_EQ (shower.getText(), "Tidewarp");

    now += 20;
    frame();   // the thirtieth frame: the hold is over
    EXPECT_EQ (frame().text, 245);   // 600 ms on: a message stays longer than a value text
    shower.showValueText ("0.500", false);
    EXPECT_EQ (shower.getText(), "0.500");
    EXPECT_EQ (frame().backdrop, 100);
}

TEST_F (ParameterShowerTest, KeptValueTextNeverFades)
{
    shower.showValueText ("enabled", true);
    for (int i = 0; i < 300; ++i)
    {
        now += 100;
        const auto f = frame();
        ASSERT_EQ (f.backdrop, 100);
        ASSERT_EQ (f.text, 245);
    }

    shower.showValueText ("disabled", false);
    now += 501;
    EXPECT_GT (framesUntilIdle (300), 0);
}

TEST_F (ParameterShowerTest, NewerVersionEventFromAnotherThreadIsShownByTheTimer)
{
    struct Case
    {
        std::string latest;
        std::string shown;   // empty: nothing is shown
    };
    const std::string longVersion (5000, '9');
    for (const auto& c : { Case { "", "" },
                           Case { "1.7", "newer version available 1.7" },
                           Case { longVersion, "newer version available " + longVersion.substr (0, 64) } })
    {
        SCOPED_TRACE (c.latest.size());
        version = c.latest;
        shower.showValueText ("idle", false);
        now += 501;
        ASSERT_GT (framesUntilIdle (300), 0);

        std::thread versionCheck ([&] { aggregator->post (EventIds::newerVersionAvailable, 0, false); });
        versionCheck.join();
        EXPECT_EQ (shower.getText(), "idle");   // the posting thread touched no component

        shower.timerCallback();
        EXPECT_EQ (shower.getText().toStdString(), c.shown.empty() ? "idle" : c.shown);
        EXPECT_EQ (shower.isRepaintActive(), ! c.shown.empty());

        shower.timerCallback();   // shown once only
        now += 1001;
        if (! c.shown.empty())
        {
            EXPECT_GT (framesUntilIdle (300), 0);
        }
        EXPECT_FALSE (shower.isRepaintActive());
    }
}

TEST_F (ParameterShowerTest, VersionCheckReplyReachesTheReadOutThroughLatestVersion)
{
    ParameterShower readOut ("parametershower", std::make_shared<juce::Font> (21.0f), aggregator);
    readOut.setBounds (0, 0, 400, 50);
    CheckVersionOnlineThread check (aggregator);

    std::thread versionCheck ([&] { check.handleServerReply ("{\"latest_version\": \"1.7\"}", aggregator.get()); });
    versionCheck.join();
    EXPECT_EQ (readOut.getText(), "hello world");

    readOut.timerCallback();
    EXPECT_EQ (readOut.getText(), "newer version available 1.7");
    EXPECT_TRUE (readOut.isRepaintActive());
}

TEST_F (ParameterShowerTest, RepaintTimerPaintsTheReadOutOnlyWhileActive)
{
    struct RepaintCounter : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
        void releaseResources() override {}
        int count = 0;
    };
    auto* counter = new RepaintCounter();
    shower.setVisible (true);
    shower.setCachedComponentImage (counter);   // the component owns it
    ComponentRepaintTimer timer;
    timer.addComponent (&shower);

    juce::Image image (juce::Image::ARGB, 400, 50, true);
    auto paintFrame = [&] { juce::Graphics g (image); shower.paint (g); };

    paintFrame();   // the first paint finds nothing to show
    counter->count = 0;
    timer.timerCallback();
    EXPECT_EQ (counter->count, 0);

    shower.showValueText ("0.500", false);
    counter->count = 0;
    timer.timerCallback();
    EXPECT_EQ (counter->count, 1);

    now += 501;
    for (int i = 0; i < 300 && shower.isRepaintActive(); ++i)
        paintFrame();
    counter->count = 0;
    timer.timerCallback();
    EXPECT_EQ (counter->count, 0);

    timer.removeComponent (&shower);
}

TEST (FloatToText, ThreeDecimalsInAnyLocale)
{
    const std::pair<float, const char*> cases[] = {
        { 0.5f, "0.500" }, { 100.0f, "100.000" }, { 1000.0f, "1000.000" }, { -12.5f, "-12.500" },
        { 0.0f, "0.000" }, { 0.0005f, "0.001" }, { 2.0004f, "2.000" }, { 25.0f, "25.000" },
        { 1.0e10f, "10000000000.000" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (floatToText (value), text) << value;

    // The same text as the C library's "%.3f" in the C locale, for the extremes too.
    for (const float value : { 3.4028235e38f, -3.4028235e38f, 1.17549435e-38f, 0.1f, 123.4565f, -0.0f })
    {
        char expected[64];
        std::snprintf (expected, sizeof (expected), "%.3f", (double) value);
        EXPECT_EQ (floatToText (value), expected) << value;
    }

    DecimalCommaLocale comma;
    if (! comma.active)
        GTEST_SKIP() << "no decimal-comma locale could be built (localedef missing)";
    for (const auto& [value, text] : cases)
        EXPECT_EQ (floatToText (value), text) << value;
}
