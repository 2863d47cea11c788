/*
 * Paints with the look and feel into images and checks single pixels against the roles of the
 * selected colour scheme. The cases cover a rotary knob's body, ring and pointer, button faces and
 * text by state, the tick box, and the fonts and thumb radius with and without what the editor
 * look supplies. A fixture holds the editor look and paints a knob on demand. A helper reads the
 * pixel at a given radius and clockwise angle from the knob's centre, which is how ring, body and
 * pointer are probed.
 */
#include "widgets/VessoraLookAndFeel.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;

    // lnf and colours are references into look, declared after it so that look is built first;
    // colours always shows the scheme currently selected in lnf.
    struct LookAndFeelTest : ::testing::Test
    {
        guitest::EditorLook look;
        VessoraLookAndFeel& lnf = look.lookAndFeel;
        const ColourSet& colours = look.lookAndFeel.colourSet;

        /** A rotary slider of the given size at the given value, painted. */
        juce::Image paintKnob (int size, double value)
        {
            juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
            slider.setLookAndFeel (&lnf);
            // The sweep runs from 1.2π to 2.8π clockwise from twelve o'clock, 1.6π in all, so
            // value 0.5 lands at 2π (straight up) and 1.0 at 2.8π.
            slider.setRotaryParameters (1.2f * pi, 2.8f * pi, false);
            slider.setRange (0.0, 1.0);
            slider.setValue (value, juce::dontSendNotification);
            slider.setBounds (0, 0, size, size);
            auto image = guitest::paintToImage (slider);
            // The look and feel is detached before the slider is destroyed at return.
            slider.setLookAndFeel (nullptr);
            return image;
        }

        /** The pixel at a radius and angle (clockwise from twelve o'clock) from the knob's centre. */
        static juce::Colour at (const juce::Image& image, float radius, float angle)
        {
            // For a 101 px image, w is 100 and the centre c is 50, so at (image, 25, 0) reads
            // pixel (50, 25) and an angle of 1.5π reads straight left of the centre.
            const float w = (float) (image.getWidth() - 1);
            const float c = w * 0.5f;
            return image.getPixelAt ((int) std::floor (c + radius * std::sin (angle)),
                                     (int) std::floor (c - radius * std::cos (angle)));
        }
    };
}

TEST_F (LookAndFeelTest, RotarySliderDrawsBodyRingAndPointerInTheSchemesColours)
{
    // The scheme is chosen before painting; colours refers to the same set, so it yields that
    // scheme's colours.
    lnf.colourSet.select (8);
    const auto image = paintKnob (101, 0.5);   // w = 100, r = 48, ring from 43.2 to 48

    // start + 0.3 lies between 1.2π and the value's 2π, so it is lit; start + 1.5π = 2.7π lies
    // past the value but before the end at 2.8π.
    const float start = 1.2f * pi;
    EXPECT_TRUE (guitest::near (at (image, 45.5f, start + 0.3f), colours[ColourSet::active]));      // ring, lit part
    EXPECT_TRUE (guitest::near (at (image, 45.5f, start + 1.5f * pi), colours[ColourSet::hover]));  // beyond the value
    EXPECT_TRUE (guitest::near (at (image, 40.0f, start + 0.3f), colours[ColourSet::hover]));       // inside the ring
    // The wider tolerance of 40 allows for anti-aliasing along the thin pointer.
    EXPECT_TRUE (guitest::near (at (image, 25.0f, 0.0f), colours[ColourSet::pointer], 40));        // pointer, straight up
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);                                              // corner untouched
}

TEST_F (LookAndFeelTest, SmallKnobsGetAThickerRing)
{
    struct Case
    {
        int size;
        float inRing, insideRing;   // radii: w = size - 1, r = w / 2 - 2
    };
    // width 21: w 20, r 8, ring proportion 0.8 (ring from 6.4); width 41: w 40, r 18, 0.9 (from 16.2).
    // Probed straight left of the centre, where a pixel lies wholly inside the ring.
    const Case cases[] = { { 21, 7.2f, 5.4f }, { 41, 17.1f, 14.6f } };

    for (const auto& c : cases)
    {
        // At value 1.0 the lit arc runs to 2.8π, which takes in 1.5π. For the 21 px knob, x =
        // floor(10 - 7.2) = 2 falls in the ring from 6.4 to 8, and floor(10 - 5.4) = 4 falls
        // inside it.
        const auto image = paintKnob (c.size, 1.0);
        SCOPED_TRACE (c.size);
        EXPECT_TRUE (guitest::near (at (image, c.inRing, 1.5f * pi), colours[ColourSet::active], 30));
        EXPECT_TRUE (guitest::near (at (image, c.insideRing, 1.5f * pi), colours[ColourSet::hover], 30));
    }
}

TEST_F (LookAndFeelTest, ButtonBackgroundFollowsItsState)
{
    juce::TextButton button;
    button.setBounds (0, 0, 120, 40);

    struct Case
    {
        bool over, down;
        ColourSet::Role face;
    };
    // Down wins over hover: both cases with down set expect the active colour, whatever over is.
    const Case cases[] = { { false, false, ColourSet::control }, { true, false, ColourSet::hover },
                           { true, true, ColourSet::active }, { false, true, ColourSet::active } };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 120, 40, true);
        juce::Graphics g (image);
        // Red is passed as the background colour but appears in no expectation; the face must come
        // from the scheme.
        lnf.drawButtonBackground (g, button, juce::Colours::red, c.over, c.down);
        EXPECT_TRUE (guitest::near (image.getPixelAt (60, 18), colours[c.face]));
        EXPECT_TRUE (guitest::near (image.getPixelAt (60, 0), colours[ColourSet::outline], 4));   // frame
        // The bottom-right corner pixel must stay transparent.
        EXPECT_EQ (image.getPixelAt (119, 39).getAlpha(), 0);
    }
}

TEST_F (LookAndFeelTest, HeldDownButtonTextUsesHoverColourOnlyInTheSixthScheme)
{
    // Selects a scheme, paints a held-down button's text with both highlight flags set, then
    // reports whether any opaque pixel matches the text colour and whether any matches the hover
    // colour.
    auto textColoursOf = [this] (int scheme)
    {
        lnf.colourSet.select (scheme);
        juce::TextButton button ("MMMMMMMM");
        button.setBounds (0, 0, 200, 40);
        button.setState (juce::Button::buttonDown);
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        juce::Graphics g (image);
        lnf.drawButtonText (g, button, true, true);

        bool sawText = false, sawHover = false;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // Only nearly opaque pixels are compared, which skips anti-aliased glyph edges
                // whose blended colours could match neither role.
                if (p.getAlpha() < 250)
                    continue;
                sawText |= guitest::near (p, colours[ColourSet::text]);
                sawHover |= guitest::near (p, colours[ColourSet::hover]);
            }
        return std::make_pair (sawText, sawHover);
    };

    EXPECT_EQ (textColoursOf (6), std::make_pair (false, true));
    EXPECT_EQ (textColoursOf (2), std::make_pair (true, false));
}

TEST_F (LookAndFeelTest, TickBoxAndTickCoincide)
{
    juce::ToggleButton toggle;
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (image);
    // Ticked, enabled, not highlighted, not down. The box sits at (10, 12) and is 18 px square, so
    // one ninth is 2 px.
    lnf.drawTickBox (g, toggle, 10.0f, 12.0f, 18.0f, 18.0f, true, true, false, false);

    // The tick runs (1.5, 3) -> (3, 6) -> (6, 0) in ninths of the box: its second stroke
    // passes (4.5, 3) ninths, that is (19, 18) here.
    EXPECT_TRUE (guitest::near (image.getPixelAt (19, 18), colours[ColourSet::text], 30));
    // (24, 26) is (7, 7) ninths into the box, away from the tick's strokes.
    EXPECT_TRUE (guitest::near (image.getPixelAt (24, 26), colours[ColourSet::control]));   // inside the box
    EXPECT_TRUE (guitest::near (image.getPixelAt (10, 20), colours[ColourSet::outline], 30)); // its frame
    EXPECT_EQ (image.getPixelAt (8, 20).getAlpha(), 0);                                      // left of it

    juce::Image unticked (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g2 (unticked);
    // Unticked but highlighted: the place where the tick would run shows the hover fill.
    lnf.drawTickBox (g2, toggle, 10.0f, 12.0f, 18.0f, 18.0f, false, true, true, false);
    EXPECT_TRUE (guitest::near (unticked.getPixelAt (19, 18), colours[ColourSet::hover]));
}

TEST_F (LookAndFeelTest, FontsComeFromTheEditor)
{
    juce::TextButton button;
    // 30 is passed as the button height, yet the expected font is 18 high either way.
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 30).getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 18.0f);

    // Built with nullptr instead of what EditorLook supplies, the popup font falls back to 10 px
    // and the thumb radius to 20.
    VessoraLookAndFeel bare (nullptr);
    EXPECT_FLOAT_EQ (bare.getPopupMenuFont().getHeight(), 10.0f);
    juce::Slider slider;
    EXPECT_EQ (bare.getSliderThumbRadius (slider), 20);
}
