/*
 * Tests how FenkTextButton responds to presses and how it paints its face and label. The fixture
 * builds buttons that share one font and one event aggregator. Each button gets a callback that
 * appends the button to `clicked`, so a test can check how many callbacks ran and from which
 * button. Behaviour tests put a button in a guitest::TestWindow and drive it with guitest::Mouse.
 * Paint tests render the button to an image and compare probe pixels with the look-and-feel's
 * colour set.
 */
#include "widgets/FenkTextButton.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    struct TextButtonTest : ::testing::Test
    {
        std::unique_ptr<FenkTextButton> makeButton (bool isToggle, bool drawsText = true, const char* name = "Go")
        {
            auto button = std::make_unique<FenkTextButton> (name, isToggle, drawsText, false, font, aggregator,
                                                            [this] (FenkTextButton* b) { clicked.push_back (b); });
            // A 160 x 30 button puts `inside` at its centre and `faceProbe` 6 pixels from its left
            // edge, clear of the centred label.
            button->setBounds (0, 0, 160, 30);
            return button;
        }

        std::shared_ptr<EventAggregator> aggregator = std::make_shared<EventAggregator> ("test");
        std::shared_ptr<juce::Font> font = std::make_shared<juce::Font> (18.0f);
        std::vector<FenkTextButton*> clicked;
        const juce::Point<float> inside { 80.0f, 15.0f };
        const juce::Point<float> faceProbe { 6.0f, 15.0f };   // inside the face, clear of the label
    };

    /** The strongest text stroke in a painting of a button, as the share of text laid over
        the face (0 none, 1 opaque). The text is opaque colour 11; the disabled face below it
        is translucent, so the alpha channel tells how much text was laid on. */
    float strongestTextOverTranslucentFace (const juce::Image& withText, const juce::Image& withoutText)
    {
        float strongest = 0.0f;
        for (int y = 0; y < withText.getHeight(); ++y)
            for (int x = 0; x < withText.getWidth(); ++x)
            {
                const float base = withoutText.getPixelAt (x, y).getFloatAlpha();
                const float lit = withText.getPixelAt (x, y).getFloatAlpha();
                // Only pixels where the face is translucent are measured, which keeps 1 - base
                // away from zero. For example, base 0.3 and lit 0.44 give (0.44 - 0.3) / 0.7 =
                // 0.2.
                if (base > 0.0f && base < 0.9f)
                    strongest = juce::jmax (strongest, (lit - base) / (1.0f - base));
            }
        return strongest;
    }
}

TEST_F (TextButtonTest, PressesToggleAndCallBackButRightClicksDoNot)
{
    struct Case { bool isToggle; int presses; bool endsOn; };
    // A toggle flips on every press, so one press ends on and two end off; a plain button never
    // stays on. Each case expects exactly one callback per left press.
    for (const auto c : { Case { true, 1, true }, Case { true, 2, false }, Case { false, 1, false }, Case { false, 2, false } })
    {
        SCOPED_TRACE (testing::Message() << "toggle " << c.isToggle << ", presses " << c.presses);
        auto button = makeButton (c.isToggle);
        guitest::TestWindow window (*button);
        guitest::Mouse mouse (window);
        clicked.clear();

        for (int i = 0; i < c.presses; ++i)
            mouse.click (inside);
        // The right click comes after the presses, so any change it made would show in the final
        // state or in the callback list.
        mouse.rightClick (inside);

        EXPECT_EQ (button->getToggleState(), c.endsOn);
        // The expected list holds `presses` copies of the button's pointer.
        EXPECT_EQ (clicked, std::vector<FenkTextButton*> ((size_t) c.presses, button.get()));
    }
}

TEST_F (TextButtonTest, APressIsShownUntilTheReleaseEvenWhenThePointerLeaves)
{
    auto button = makeButton (false);
    // The window is larger than the button, so the pointer can leave the button and still be
    // released inside the window.
    guitest::TestWindow window (*button, 300, 100);
    guitest::Mouse mouse (window);
    const auto& colours = window.look.lookAndFeel.colourSet;

    mouse.move (inside);
    mouse.down (inside);
    EXPECT_EQ (clicked.size(), 1u);   // the callback runs at the press
    EXPECT_TRUE (guitest::near (guitest::paintToImage (*button).getPixelAt ((int) faceProbe.x, (int) faceProbe.y),
                                colours[ColourSet::active]));

    // (250, 80) lies outside the 160 x 30 button. After the release the face must be back to the
    // control colour, with no second callback.
    mouse.drag ({ 250.0f, 80.0f });
    mouse.up ({ 250.0f, 80.0f });
    EXPECT_FALSE (button->isShownDown());
    EXPECT_FALSE (button->isShownHovered());
    EXPECT_EQ (clicked.size(), 1u);
    EXPECT_TRUE (guitest::near (guitest::paintToImage (*button).getPixelAt ((int) faceProbe.x, (int) faceProbe.y),
                                colours[ColourSet::control]));
}

TEST_F (TextButtonTest, FaceAndTextFadeWhenDisabled)
{
    guitest::EditorLook look;
    const auto& colours = look.lookAndFeel.colourSet;
    // A disabled face is expected to be the face colour at alpha 0.2 laid over this translucent
    // black shadow.
    const juce::Colour shadow (0x30000000);

    struct Case { bool enabled; bool on; juce::Colour face; };
    for (const auto c : { Case { true, true, colours[ColourSet::active] },
                          Case { true, false, colours[ColourSet::control] },
                          Case { false, true, shadow.overlaidWith (colours[ColourSet::active].withAlpha (0.2f)) },
                          Case { false, false, shadow.overlaidWith (colours[ColourSet::control].withAlpha (0.2f)) } })
    {
        SCOPED_TRACE (testing::Message() << "enabled " << c.enabled << ", on " << c.on);
        auto button = makeButton (true);
        button->setLookAndFeel (&look.lookAndFeel);
        button->setToggleState (c.on);
        button->setEnabled (c.enabled);

        const auto painted = guitest::paintToImage (*button);
        EXPECT_TRUE (guitest::near (painted.getPixelAt ((int) faceProbe.x, (int) faceProbe.y), c.face, 3))
            << painted.getPixelAt ((int) faceProbe.x, (int) faceProbe.y).toDisplayString (true);

        if (! c.enabled)
        {
            // The second button is the same but paints no label. Comparing the two paintings
            // isolates the text that was laid over the face.
            auto plain = makeButton (true, false);
            plain->setLookAndFeel (&look.lookAndFeel);
            plain->setToggleState (c.on);
            plain->setEnabled (false);
            const float text = strongestTextOverTranslucentFace (painted, guitest::paintToImage (*plain));
            EXPECT_GT (text, 0.15f);   // the label is there ...
            EXPECT_LT (text, 0.25f);   // ... at alpha 0.2
            plain->setLookAndFeel (nullptr);
        }
        // The look-and-feel is detached so the button no longer refers to `look` once it is
        // destroyed.
        button->setLookAndFeel (nullptr);
    }
}

TEST_F (TextButtonTest, ADisabledButtonIgnoresPresses)
{
    auto button = makeButton (true);
    guitest::TestWindow window (*button);
    guitest::Mouse mouse (window);
    // The button is disabled only after it is shown, so the click reaches a live but disabled
    // component.
    button->setEnabled (false);

    mouse.click (inside);
    EXPECT_TRUE (clicked.empty());
    EXPECT_FALSE (button->getToggleState());
    EXPECT_FALSE (button->isShownDown());
}
