#include "widgets/BigWaveShower.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
    constexpr int width = 680;
    constexpr int height = 100;

    // Sample values whose traces lie on whole pixel rows of a 100-pixel view:
    // y = 50 - s * 50, and a 1-pixel stroke at y = r + 0.5 covers row r alone.
    constexpr float row25 = 0.49f;     // y 25.5
    constexpr float row74 = -0.49f;    // y 74.5
    constexpr float row10 = 0.79f;     // y 10.5

    struct ScopeFixture : ::testing::Test
    {
        ScopeFixture()
        {
            view.setSize (width, height);
        }

        void write (int channel, std::vector<float> block)
        {
            rings[(size_t) channel]->write (block.data(), (int) block.size());
        }

        static std::vector<float> constant (int n, float value) { return std::vector<float> ((size_t) n, value); }

        // One paint, as the repaint timer brings it; returns the view's picture.
        const juce::Image& paintAt (float newPosition)
        {
            position = newPosition;
            juce::Image canvas (juce::Image::ARGB, width, height, true);
            juce::Graphics g (canvas);
            view.paint (g);
            return view.getImage();
        }

        bool traceAt (int channel, int x, int y)
        {
            const auto pixel = view.getImage().getPixelAt (x, y);
            return pixel.getAlpha() > 200 && guitest::near (pixel.withAlpha ((juce::uint8) 255), BigWaveShower::traceColours[channel], 6);
        }

        bool emptyAt (int x, int y) { return view.getImage().getPixelAt (x, y).getAlpha() == 0; }

        std::array<std::unique_ptr<ScopeRingBuffer>, 2> rings { std::make_unique<ScopeRingBuffer>(), std::make_unique<ScopeRingBuffer>() };
        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("test");
        float position = 0.0f;
        BigWaveShower view { "bigwaveshower", aggregator, { rings[0].get(), rings[1].get() }, [this] { return position; } };
    };
}

TEST_F (ScopeFixture, DrawsTheSamplesAcrossTheSweptSpanAndSharesThemAtAWrap)
{
    paintAt (0.875f);   // nothing waiting: a line at mid-height from 0 to 595
    EXPECT_EQ (view.getLastX (0), 595);
    EXPECT_FALSE (emptyAt (300, 50));

    // 1000 samples waiting on each channel while the position wraps from 0.875 to 0.125.
    auto first = constant (500, row25);
    auto second = constant (500, row74);
    first.insert (first.end(), second.begin(), second.end());
    write (0, first);
    write (1, constant (1000, row10));

    paintAt (0.125f);
    EXPECT_EQ (view.getLastX (0), 85);
    EXPECT_EQ (view.getLastPosition (1), 0.125f);
    EXPECT_EQ (rings[0]->getAvailable(), 0);

    // Samples 0..499 from x 595 to 679, samples 500..999 from 0 to 84.
    for (int x : { 600, 640, 678 })
    {
        EXPECT_TRUE (traceAt (0, x, 25)) << x;
        EXPECT_TRUE (emptyAt (x, 74)) << x;
        EXPECT_TRUE (traceAt (1, x, 10)) << x;
    }
    for (int x : { 5, 40, 83 })
    {
        EXPECT_TRUE (traceAt (0, x, 74)) << x;
        EXPECT_TRUE (emptyAt (x, 25)) << x;
        EXPECT_TRUE (traceAt (1, x, 10)) << x;
        EXPECT_TRUE (emptyAt (x, 50)) << x;   // the old line there was erased
    }
    EXPECT_FALSE (emptyAt (300, 50));   // outside the swept spans the picture stays
    EXPECT_TRUE (emptyAt (120, 74));
}

// The repaint timer's frames move the picture on and repaint only the columns the sweep
// changed, so a running scope costs a strip of the view a frame, not all of it.
TEST_F (ScopeFixture, FramesRepaintOnlyTheSweptColumns)
{
    guitest::TestWindow window (view);
    auto& recorder = guitest::recordRepaints (view);
    const auto columns = [&] { return recorder.areas.getBounds(); };

    view.repaintNextFrame();   // the first frame makes the picture: all of it is new
    EXPECT_EQ (columns(), view.getLocalBounds());
    recorder.areas.clear();

    write (0, constant (200, row25));
    write (1, constant (200, row74));
    position = 0.25f;
    view.repaintNextFrame();
    EXPECT_TRUE (traceAt (0, 100, 25));   // drawn by the frame itself
    EXPECT_EQ (rings[0]->getAvailable(), 0);
    EXPECT_EQ (columns(), juce::Rectangle<int> (0, 0, 170 + 4, height));
    recorder.areas.clear();

    // A paint after the frame shows the frame's picture: it does not sweep on by itself
    // past the area that was repainted.
    write (0, constant (200, row10));
    position = 0.5f;
    {
        juce::Image canvas (juce::Image::ARGB, width, height, true);
        juce::Graphics g (canvas);
        view.paint (g);
    }
    EXPECT_TRUE (emptyAt (250, 10));
    EXPECT_EQ (rings[0]->getAvailable(), 200);

    position = 0.25f;
    view.repaintNextFrame();   // nothing moved
    EXPECT_TRUE (recorder.areas.isEmpty());

    position = 0.875f;
    view.repaintNextFrame();
    recorder.areas.clear();
    position = 0.125f;         // a wrap: the end of the view and its start, not the middle
    view.repaintNextFrame();
    EXPECT_TRUE (recorder.areas.containsPoint ({ 600, 50 }));
    EXPECT_TRUE (recorder.areas.containsPoint ({ 40, 50 }));
    EXPECT_FALSE (recorder.areas.containsPoint ({ 400, 50 }));
    recorder.areas.clear();

    view.resetScope();         // a note restarted the envelope: all of it is cleared
    view.repaintNextFrame();
    EXPECT_EQ (columns(), view.getLocalBounds());
    recorder.areas.clear();

    // Hidden (its slot switched off), the view neither reads nor repaints.
    view.setVisible (false);
    write (0, constant (100, row25));
    position = 0.75f;
    view.repaintNextFrame();
    EXPECT_TRUE (recorder.areas.isEmpty());
    EXPECT_EQ (rings[0]->getAvailable(), 100);
}

TEST_F (ScopeFixture, ReadsAtMostItsBufferAndOnlyWhenThePositionMoved)
{
    struct Row { const char* what; int waiting; float from, to; int left; };
    for (const auto& row : { Row { "a backlog", 20000, 0.0f, 0.5f, 11808 },
                             Row { "one second at 384 kHz", 384000, 0.0f, 0.5f, 384000 - 8192 },
                             Row { "position unchanged", 1000, 0.5f, 0.5f, 1000 },
                             Row { "moved within one column", 1000, 0.5f, 0.5005f, 0 },
                             Row { "a full ring is dropped", ScopeRingBuffer::capacity, 0.0f, 0.5f, 0 } })
    {
        SCOPED_TRACE (row.what);
        view.clearImage();
        paintAt (row.from);
        for (auto& ring : rings)
            ring->clear();

        // Written as a host does, in blocks of at most 8192 samples.
        for (int written = 0; written < row.waiting; written += 8192)
            for (int c = 0; c < 2; ++c)
                write (c, constant (juce::jmin (8192, row.waiting - written), row25));

        const auto before = view.getImage().getPixelAt (340, 25);
        paintAt (row.to);
        EXPECT_EQ (rings[0]->getAvailable(), row.left);
        EXPECT_EQ (rings[1]->getAvailable(), row.left);

        if (row.from == 0.5f)
        {
            EXPECT_EQ (view.getImage().getPixelAt (340, 25), before);   // nothing drawn at the position's column
        }
    }
}

TEST_F (ScopeFixture, FadesOutOnSilenceAndThenReadsNothing)
{
    write (0, constant (100, 0.0f));
    write (1, constant (100, 0.0f));

    std::vector<int> fades;
    for (int i = 1; i <= 130; ++i)
    {
        paintAt ((float) (i % 100) / 100.0f);
        fades.push_back (view.getFade());
    }

    std::vector<int> expected;
    for (int fade = 255; fade > 0;)
        expected.push_back (fade = fade > 64 ? fade - 3 : fade - 1);
    expected.resize (130, 0);
    EXPECT_EQ (fades, expected);   // 252, 249, ..., 66, 63, 62, ..., 1, 0, 0, ...
    EXPECT_EQ (expected[126], 0);
    EXPECT_EQ (expected[125], 1);

    // Faded out: what arrives is not read, until it is sound again.
    write (0, constant (100, 0.0f));
    paintAt (0.4f);
    EXPECT_EQ (rings[0]->getAvailable(), 100);

    auto sound = constant (100, row25);
    sound[0] = row74;
    write (0, sound);
    paintAt (0.6f);
    EXPECT_EQ (view.getFade(), 255);
    EXPECT_EQ (rings[0]->getAvailable(), 0);

    // An inactive view fades and reads nothing, whatever arrives.
    view.setActive (false);
    write (0, sound);
    paintAt (0.8f);
    EXPECT_EQ (view.getFade(), 252);
    EXPECT_EQ (rings[0]->getAvailable(), 100);
}

TEST_F (ScopeFixture, ResetOnRetriggerClearsThePictureAndDropsOnlyWhatCameBefore)
{
    write (0, constant (1000, row25));
    paintAt (0.9f);
    ASSERT_TRUE (traceAt (0, 400, 25));

    // The audio thread: samples before the note, the note's reset, samples after it.
    std::thread audio ([this]
    {
        write (0, constant (1000, row25));
        write (1, constant (1000, row10));
        view.resetScope();
        write (0, constant (500, row74));
    });
    audio.join();

    paintAt (0.25f);   // the note restarted the envelope
    EXPECT_EQ (view.getLastX (0), 170);
    EXPECT_TRUE (emptyAt (400, 25));      // the picture was cleared
    EXPECT_TRUE (traceAt (0, 100, 74));   // drawn from what came after the note
    EXPECT_TRUE (emptyAt (100, 25));
    EXPECT_TRUE (emptyAt (100, 10));      // channel 1 had nothing after it: a line at mid-height
    EXPECT_FALSE (emptyAt (100, 50));
    EXPECT_EQ (rings[0]->getAvailable(), 0);
    EXPECT_EQ (rings[1]->getAvailable(), 0);

    // The requests are carried out once.
    write (0, constant (300, row25));
    paintAt (0.3f);
    EXPECT_TRUE (traceAt (0, 100, 74));
    EXPECT_TRUE (traceAt (0, 180, 25));
}

TEST_F (ScopeFixture, UntrustedPositionsAndSizesNeverReachAConversion)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Row { float position; float lastPosition; int lastX; };
    for (const auto& row : { Row { 0.5f, 0.5f, 340 }, Row { nan, 0.5f, 340 }, Row { 7.0f, 1.0f, 680 },
                             Row { inf, 1.0f, 680 }, Row { -3.0f, 0.0f, 680 }, Row { 1.0e30f, 1.0f, 680 },
                             Row { -inf, 0.0f, 680 }, Row { 0.25f, 0.25f, 170 } })
    {
        write (0, constant (50, nan));   // a non-finite signal draws as silence
        paintAt (row.position);
        EXPECT_EQ (view.getLastPosition (0), row.lastPosition) << row.position;
        EXPECT_EQ (view.getLastX (0), row.lastX) << row.position;
    }

    // A position function that is empty or throws draws no new traces and reads nothing.
    const int waiting = rings[0]->getAvailable();
    BigWaveShower::Rings rawRings { rings[0].get(), rings[1].get() };
    BigWaveShower empty ("bigwaveshower", aggregator, rawRings, {});
    BigWaveShower throwing ("bigwaveshower", aggregator, rawRings, []() -> float { throw std::runtime_error ("gone"); });
    write (0, constant (50, row25));
    for (auto* other : { &empty, &throwing })
    {
        other->setSize (width, height);
        juce::Image canvas (juce::Image::ARGB, width, height, true);
        juce::Graphics g (canvas);
        EXPECT_NO_THROW (other->paint (g));
        EXPECT_FALSE (other->getImage().isNull());
        EXPECT_EQ (rings[0]->getAvailable(), waiting + 50);
    }

    // Too small to draw: no picture until the view has grown.
    BigWaveShower tiny ("bigwaveshower", aggregator, rawRings, [] { return 0.5f; });
    tiny.setSize (1, 300);
    juce::Image canvas (juce::Image::ARGB, 2, 300, true);
    {
        juce::Graphics g (canvas);
        tiny.paint (g);
    }
    EXPECT_TRUE (tiny.getImage().isNull());
    tiny.setSize (20, 20);
    {
        juce::Graphics g (canvas);
        tiny.paint (g);
    }
    EXPECT_EQ (tiny.getImage().getWidth(), 20);
}

TEST (ScopeView, RepaintPeriodFollowsTheBlockSize)
{
    struct Row { int blockSize; int period; };
    for (const auto& row : { Row { 4096, 66 }, Row { 2048, 66 }, Row { 2047, 50 }, Row { 512, 50 }, Row { 511, 33 },
                             Row { 256, 33 }, Row { 255, 25 }, Row { 64, 25 }, Row { 0, 25 }, Row { -5, 25 },
                             Row { std::numeric_limits<int>::max(), 66 } })
        EXPECT_EQ (BigWaveShower::repaintPeriodForBlockSize (row.blockSize), row.period) << row.blockSize;
}
