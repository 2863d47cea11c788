/*
 * Draws JUCE buttons, tick boxes, text-editor outlines, rotary knobs and table headers in colours
 * looked up by role in colourSet. The medium font comes from the shared pointer when one is set,
 * and fixed-size JUCE fonts are used otherwise. Every draw method reads colourSet while painting,
 * so a changed scheme shows on the next repaint. Linear sliders draw nothing.
 */
#include "widgets/VessoraLookAndFeel.h"

#include <cmath>

// The pointer is stored as given; the destructor does not delete it.
VessoraLookAndFeel::VessoraLookAndFeel (SkinImages* images)
    : skinImages (images)
{
}

VessoraLookAndFeel::~VessoraLookAndFeel()
{
    // Drops this object's shares of the fonts; other holders of the same pointers keep them alive.
    largeFont.reset();
    mediumFont.reset();
    smallFont.reset();
}

//==============================================================================
void VessoraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool isMouseOver, bool isButtonDown)
{
    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();

    // The frame fills the button less 2 px at the right and bottom, and it is drawn at half alpha
    // when the button is disabled; the fill at 2.2 px inset leaves it showing as a border.
    auto frame = colourSet[ColourSet::outline];
    if (! button.isEnabled())
        frame = frame.withMultipliedAlpha (0.5f);
    g.setColour (frame);
    g.fillRoundedRectangle (0.0f, 0.0f, width - 2.0f, height - 2.0f, 12.0f);

    // Pressed wins over hover, and hover over the plain control colour; the colour argument JUCE
    // passes is not used.
    g.setColour (isButtonDown ? colourSet[ColourSet::active]
                              : (isMouseOver ? colourSet[ColourSet::hover] : colourSet[ColourSet::control]));
    g.fillRoundedRectangle (2.2f, 2.2f, width - 6.4f, height - 6.4f, 12.0f);
}

juce::Font VessoraLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Without the shared font: 60 % of the button height, capped at 18, so a 20 px button gets 12
    // and a 40 px one 18.
    if (mediumFont != nullptr)
        return *mediumFont;
    return juce::Font (juce::jmin (18.0f, (float) buttonHeight * 0.6f));
}

void VessoraLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);

    // Disabled text is drawn at half alpha; held-down text takes the hover colour unless the
    // scheme sets plainButtonText.
    if (! button.isEnabled())
        g.setColour (colourSet[ColourSet::text].withMultipliedAlpha (0.5f));
    else if (button.getState() == juce::Button::buttonDown && ! colourSet.plainButtonText)
        g.setColour (colourSet[ColourSet::hover]);
    else
        g.setColour (colourSet[ColourSet::text]);

    const int width = button.getWidth();
    const int height = button.getHeight();
    // For a 100 by 30 button: yIndent min(4, 9) = 4 and cornerSize 15; with a 20 px font,
    // fontHeight is 12 and leftIndent is min(12, 2 + 7) = 9, or 2 + 3 = 5 when connected on the
    // left.
    const int yIndent = juce::jmin (4, juce::roundToInt ((float) height * 0.3f));
    const int cornerSize = juce::jmin (height, width) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));

    g.drawFittedText (button.getButtonText(), leftIndent, yIndent, width - leftIndent - rightIndent,
                      height - yIndent * 2, juce::Justification::centred, 2);
}

void VessoraLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool isMouseOver,
                                           bool isButtonDown)
{
    const auto height = (float) button.getHeight();
    // 75 % of the height, capped at 15 and then enlarged by 10 %: a 30 px button gets a 16.5 px
    // box centred vertically at x 4.
    const float s = juce::jmin (height * 0.75f, 15.0f) * 1.1f;

    drawTickBox (g, button, 4.0f, (height - s) * 0.5f, s, s, button.getToggleState(), button.isEnabled(),
                 isMouseOver, isButtonDown);

    g.setColour (colourSet[ColourSet::text]);
    if (mediumFont != nullptr)
        g.setFont (*mediumFont);
    // setOpacity after setColour halves the alpha of the text colour for a disabled button.
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // The text starts 5 px past the box: with s 16.5, x is 21.
    const int x = (int) s + 5;
    g.drawFittedText (button.getButtonText(), x, 0, button.getWidth() - x - 2, button.getHeight(),
                      juce::Justification::centredLeft, 10);
}

void VessoraLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                      bool ticked, bool isEnabled, bool isMouseOver, bool isButtonDown)
{
    // The box sits where the tick goes, so the two always coincide.
    g.setColour (colourSet[ColourSet::outline]);
    g.fillRoundedRectangle (x, y, w, h, 3.0f);

    g.setColour (isButtonDown ? colourSet[ColourSet::active]
                              : (isMouseOver ? colourSet[ColourSet::hover] : colourSet[ColourSet::control]));
    g.fillRoundedRectangle (x + 1.4f, y + 1.4f, w - 2.8f, h - 2.8f, 3.0f);

    if (ticked)
    {
        juce::Path tick;
        // The tick is drawn in a 9 by 9 unit space, then scaled by w / 9 and h / 9 and moved to x,
        // y, so it fits any box size.
        tick.startNewSubPath (1.5f, 3.0f);
        tick.lineTo (3.0f, 6.0f);
        tick.lineTo (6.0f, 0.0f);

        // A disabled tick uses a fixed mid-grey in place of the scheme's text colour.
        g.setColour (isEnabled ? colourSet[ColourSet::text] : juce::Colour (0xff808080));
        g.strokePath (tick, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                      juce::AffineTransform::scale (w / 9.0f, h / 9.0f).translated (x, y));
    }
}

void VessoraLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Disabled editors get no outline at all.
    if (! editor.isEnabled())
        return;

    // A focused, editable editor gets one thicker frame in the active colour; otherwise a 1.5 px
    // outline plus a faint second ring (alpha 64 of 255) inset by 1.5 px.
    if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        g.setColour (colourSet[ColourSet::active]);
        g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 2.5f);
        return;
    }

    g.setColour (colourSet[ColourSet::outline]);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 1.5f);
    g.setColour (colourSet[ColourSet::outline].withAlpha ((juce::uint8) 64));
    g.drawRect (juce::Rectangle<float> (1.5f, 1.5f, (float) width - 3.0f, (float) height - 3.0f), 1.5f);
}

juce::Font VessoraLookAndFeel::getPopupMenuFont()
{
    if (mediumFont != nullptr)
        return *mediumFont;
    // Fallback size when no medium font is set.
    return juce::Font (10.0f);
}

//==============================================================================
void VessoraLookAndFeel::drawLinearSlider (juce::Graphics&, int, int, int, int, float, float, float,
                                           juce::Slider::SliderStyle, juce::Slider&)
{
    // The editor has no linear sliders.
}

int VessoraLookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    // Fixed at 20 whatever the slider's size.
    return 20;
}

void VessoraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPosProportional, float rotaryStartAngle,
                                           float rotaryEndAngle, juce::Slider&)
{
    const int w = width - 1;
    const int h = height - 1;
    // The radius is half the smaller side less 2: a 101 by 81 area gives w 100, h 80 and r min(40,
    // 50) - 2 = 38.
    const auto r = (float) (juce::jmin (h / 2, w / 2) - 2);
    const float centreX = (float) x + (float) w * 0.5f;
    const float centreY = (float) y + (float) h * 0.5f;
    const juce::Rectangle<float> knob (centreX - r, centreY - r, 2.0f * r, 2.0f * r);

    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // The shadow offset grows with width: w 100 gives 100 / 50 + 1 = 3 px down and right.
    const auto shadowOffset = (float) ((double) w / 50.0 + 1.0);
    g.setColour (colourSet[ColourSet::shadow]);
    g.fillEllipse (knob.translated (shadowOffset, shadowOffset));

    g.setColour (colourSet[ColourSet::hover]);
    g.fillEllipse (knob);

    float innerProportion = 0.9f;
    // Narrower knobs get a thicker value ring: w 20 gives 0.9 - 20 / 200 = 0.8.
    if (w < 40)
        innerProportion -= (float) (40 - w) / 200.0f;
    juce::Path ring;
    ring.addPieSegment (knob, rotaryStartAngle, angle, innerProportion);
    g.setColour (colourSet[ColourSet::active]);
    g.fillPath (ring);

    const juce::Point<float> centre (centreX, centreY);
    // JUCE rotary angles run clockwise from 12 o'clock, so subtracting halfPi turns them into the
    // cos/sin convention; with y growing downward, angle 0 points straight up to the rim.
    const auto end = centre + juce::Point<float> (r * std::cos (angle - juce::MathConstants<float>::halfPi),
                                                  r * std::sin (angle - juce::MathConstants<float>::halfPi));
    // The pointer's shadow line is drawn 1 px down and right of the pointer, beneath it.
    const juce::Point<float> shadowShift (1.0f, 1.0f);
    g.setColour (colourSet[ColourSet::shadow]);
    g.drawLine ({ centre + shadowShift, end + shadowShift }, 1.7f);
    g.setColour (colourSet[ColourSet::pointer]);
    g.drawLine ({ centre, end }, 1.7f);
}

//==============================================================================
void VessoraLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto width = (float) header.getWidth();
    const auto height = (float) header.getHeight();

    g.setColour (colourSet[ColourSet::control]);
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 5.0f);
    // Rounded only at the top: the plain fill from y 10 down covers the lower rounded corners.
    g.fillRect (0.0f, 10.0f, width, height - 10.0f);

    g.setColour (colourSet[ColourSet::divider]);
    // A 1 px divider sits at the right edge of each visible column.
    for (int i = header.getNumColumns (true); --i >= 0;)
        g.fillRect (header.getColumnPosition (i).getRight() - 1, 0, 1, header.getHeight() - 1);
}

void VessoraLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&,
                                                const juce::String& columnName, int, int width, int height,
                                                bool isMouseOver, bool isMouseDown, int columnFlags)
{
    // Fixed translucent highlights, not taken from the scheme.
    if (isMouseDown)
        g.fillAll (juce::Colour (0x8899aadd));
    else if (isMouseOver)
        g.fillAll (juce::Colour (0x5599aadd));

    int textRight = width - 4;

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        // When sorted forwards the arrow's apex sits at 35 % of the height and its base at 65 %,
        // so it points up; backwards swaps them. The text is cut short where the arrow begins.
        const float top = (float) height * (forwards ? 0.35f : 0.65f);
        const float bottom = (float) height - top;
        const float a = (float) height * 0.5f;
        const float ax = (float) textRight - a * 1.25f;
        textRight = (int) ax;

        juce::Path triangle;
        triangle.addTriangle (ax, bottom, ax + a * 0.5f, top, ax + a, bottom);
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (triangle);
    }

    g.setColour (colourSet[ColourSet::text]);
    // Bold, at half the header height.
    g.setFont (juce::Font ((float) height * 0.5f, juce::Font::bold));
    g.drawFittedText (columnName, 4, 0, textRight - 4, height, juce::Justification::centredLeft, 1);
}
