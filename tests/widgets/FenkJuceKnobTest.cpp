#include "widgets/FenkJuceKnob.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
    /** Records what the page behind a knob would hear: every value it is told about (read
        at the moment it is told) and every drag start. */
    struct HeardValues : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider* slider) override { values.push_back (slider->getValue()); }
        void sliderDragStarted (juce::Slider*) override { ++dragStarts; }
        std::vector<double> values;
        int dragStarts = 0;
    };

    /** Sets a knob up the way the page does. */
    void setUpLikeThePage (FenkJuceKnob& knob, int x, int y, int size, double interval = 0.001)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        knob.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, false);
        knob.setBounds (x, y, size, size);
        knob.setRange (0.0, 1.0, interval);
        knob.setPopupMenuEnabled (false);
    }

    /** Sum of channel differences between the painted knob and frame `frame` of its strip. */
    juce::int64 differenceFromFrame (const juce::Image& painted, const juce::Image& strip, int frame)
    {
        const int side = strip.getHeight();
        juce::int64 sum = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                const auto a = painted.getPixelAt (x, y);
                const auto b = strip.getPixelAt (frame * side + x, y);
                sum += std::abs ((int) a.getAlpha() - (int) b.getAlpha()) + std::abs ((int) a.getRed() - (int) b.getRed())
                     + std::abs ((int) a.getGreen() - (int) b.getGreen()) + std::abs ((int) a.getBlue() - (int) b.getBlue());
            }
        return sum;
    }

    struct PageKnob : FenkJuceImageKnob
    {
        PageKnob() : FenkJuceImageKnob ("1Mix", false) { setUpLikeThePage (*this, 50, 50, 46); }
    };

    /** A knob the page has made, shown in a window of its own, with a listener. */
    struct KnobInWindow : ::testing::Test
    {
        KnobInWindow() { knob.addListener (&heard); }
        ~KnobInWindow() override { knob.removeListener (&heard); }

        juce::Point<float> centre() const { return { 73.0f, 73.0f }; }

        PageKnob knob;
        HeardValues heard;
        guitest::TestWindow window { knob, 200, 200 };
        guitest::Mouse mouse { window };
    };
}

TEST (FenkJuceImageKnobTest, PaintsTheFrameOfTheValue)
{
    FenkJuceImageKnob knob ("1Mix", false);
    setUpLikeThePage (knob, 0, 0, 46, 0.0);   // no interval: the values below stay exact
    knob.setVisible (true);                    // loads the strip
    const auto& strip = knob.getImage();
    ASSERT_TRUE (strip.isValid());
    ASSERT_EQ (strip.getWidth(), 255 * 46);
    ASSERT_EQ (strip.getHeight(), 46);

    struct Case { double value; int frame; };
    for (const auto c : { Case { 0.0, 0 }, Case { 1.0 / 255.0, 1 }, Case { 0.5, 127 }, Case { 254.0 / 255.0, 254 },
                          Case { 1.0, 254 } })
    {
        SCOPED_TRACE (c.value);
        knob.setValue (c.value, juce::dontSendNotification);
        const auto painted = guitest::paintToImage (knob);

        int best = -1;
        juce::int64 bestDifference = std::numeric_limits<juce::int64>::max();
        for (int frame = 0; frame < 255; ++frame)
        {
            const auto difference = differenceFromFrame (painted, strip, frame);
            if (difference < bestDifference)
            {
                best = frame;
                bestDifference = difference;
            }
        }
        EXPECT_EQ (best, c.frame);
        EXPECT_EQ (bestDifference, 0);   // the frame is drawn one to one
    }
}

TEST (FenkJuceImageKnobTest, StripsAreSharedByKindAndSize)
{
    // Sizes no other test uses, so the entries are new here whatever ran before.
    auto& cache = knobImageCache();
    const auto entriesBefore = cache.size();

    FenkJuceImageKnob first ("a", false), second ("b", false), larger ("c", false), bipolar ("d", true), unsized ("e", false);
    first.setBounds (0, 0, 47, 47);
    second.setBounds (0, 0, 47, 47);
    larger.setBounds (0, 0, 61, 61);
    bipolar.setBounds (0, 0, 47, 47);

    first.setVisible (true);
    second.setVisible (true);
    EXPECT_EQ (cache.size(), entriesBefore + 1);
    EXPECT_EQ (cache.count ("uniPolar2.png_47_47"), 1u);
    EXPECT_TRUE (first.getImage().isValid());
    EXPECT_TRUE (first.getImage() == second.getImage());   // one rescaled strip, not two

    larger.setVisible (true);
    EXPECT_EQ (cache.size(), entriesBefore + 2);
    EXPECT_EQ (larger.getImage().getWidth(), 255 * 61);
    EXPECT_FALSE (larger.getImage() == first.getImage());

    bipolar.setVisible (true);
    EXPECT_EQ (cache.size(), entriesBefore + 3);
    EXPECT_EQ (cache.count ("biPolar2.png_47_47"), 1u);
    EXPECT_FALSE (bipolar.getImage() == first.getImage());

    // Hiding and showing fetches the same strip again.
    const auto shown = first.getImage();
    first.setVisible (false);
    first.setVisible (true);
    EXPECT_TRUE (first.getImage() == shown);
    EXPECT_EQ (cache.size(), entriesBefore + 3);

    // A knob shown before it has a size has nothing to rescale to and adds no entry.
    unsized.setVisible (true);
    EXPECT_TRUE (unsized.getImage().isNull());
    EXPECT_EQ (cache.size(), entriesBefore + 3);
}

TEST_F (KnobInWindow, AClickReannouncesTheValueAndNothingElse)
{
    for (const double start : { 0.3, 0.0, 1.0 })
    {
        SCOPED_TRACE (start);
        knob.setValue (start, juce::dontSendNotification);
        heard.values.clear();

        mouse.click (centre());
        guitest::pump();

        EXPECT_EQ (heard.values, std::vector<double> { start });
        EXPECT_EQ (knob.getValue(), start);
    }
}

TEST_F (KnobInWindow, DragsAndWheelTurnsStopAtTheEnds)
{
    struct Case { double start; float dy; double end; };
    for (const auto c : { Case { 0.9, -100.0f, 1.0 }, Case { 0.1, 100.0f, 0.0 } })
    {
        SCOPED_TRACE (c.start);
        knob.setValue (c.start, juce::dontSendNotification);
        heard.values.clear();

        mouse.dragFromTo (centre(), centre() + juce::Point<float> (0.0f, c.dy), 20);
        EXPECT_EQ (knob.getValue(), c.end);
        for (const double v : heard.values)   // no value from the other end on the way
            EXPECT_LE (std::abs (v - c.start), std::abs (c.end - c.start) + 1.0e-9);

        mouse.wheel (centre(), c.dy < 0 ? 1.0f : -1.0f);
        EXPECT_EQ (knob.getValue(), c.end);
    }
}

TEST_F (KnobInWindow, ADoubleClickResetsToTheMiddleAndItsDragMovesNothing)
{
    // Presses (one or two), then drags up by 40 pixels and releases; says whether the slider
    // took the pointer over during the drag (velocity mode hides it and unbinds it).
    const auto pressAndDrag = [this] (bool twice)
    {
        const auto& pointer = juce::Desktop::getInstance().getMainMouseSource();
        bool pointerTaken = false;
        mouse.time += 1000;
        mouse.move (centre());
        mouse.down (centre());
        if (twice)
        {
            mouse.up (centre());
            mouse.down (centre());
            EXPECT_EQ (knob.getValue(), 0.5);
            EXPECT_EQ (heard.values, std::vector<double> { 0.3 });   // the reset is told later
        }
        for (int step = 1; step <= 8; ++step)
        {
            mouse.drag (centre() + juce::Point<float> (0.0f, -5.0f * (float) step));
            pointerTaken = pointerTaken || pointer.isUnboundedMouseMovementEnabled();
        }
        mouse.up (centre() + juce::Point<float> (0.0f, -40.0f));
        guitest::pump();
        return pointerTaken;
    };

    for (const bool velocity : { false, true })
    {
        SCOPED_TRACE (velocity ? "velocity mode" : "plain mode");
        knob.setVelocityBasedMode (velocity);
        knob.setValue (0.3, juce::dontSendNotification);
        heard = {};

        EXPECT_FALSE (pressAndDrag (true));
        EXPECT_EQ (knob.getValue(), 0.5);
        EXPECT_EQ (heard.values, (std::vector<double> { 0.3, 0.5 }));
        EXPECT_EQ (heard.dragStarts, 1);   // only the first press was the slider's

        // The same drag after a single press does move the knob.
        EXPECT_EQ (pressAndDrag (false), velocity);
        EXPECT_GT (knob.getValue(), 0.5);
        EXPECT_EQ (heard.dragStarts, 2);
    }
}

TEST_F (KnobInWindow, ADisabledKnobIsDimmedAndReactsToNothing)
{
    knob.setValue (0.3, juce::dontSendNotification);
    EXPECT_EQ (knob.getAlpha(), 1.0f);

    knob.setEnabled (false);
    EXPECT_NEAR (knob.getAlpha(), 0.5f, 1.0f / 255.0f);

    mouse.click (centre());
    mouse.doubleClick (centre());
    mouse.dragFromTo (centre(), centre() + juce::Point<float> (0.0f, -40.0f));
    mouse.wheel (centre(), 0.5f);
    guitest::pump();
    EXPECT_EQ (knob.getValue(), 0.3);
    EXPECT_TRUE (heard.values.empty());
    EXPECT_EQ (heard.dragStarts, 0);

    knob.setEnabled (true);
    EXPECT_EQ (knob.getAlpha(), 1.0f);

    // Disabled through its parent, it dims as well.
    window.setEnabled (false);
    EXPECT_NEAR (knob.getAlpha(), 0.5f, 1.0f / 255.0f);
    window.setEnabled (true);
    EXPECT_EQ (knob.getAlpha(), 1.0f);
}
