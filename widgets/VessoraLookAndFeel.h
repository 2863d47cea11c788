/*
 * Declares the editor's look-and-feel as a subclass of LookAndFeel_V3 that overrides its drawing
 * of buttons, tick boxes, text-editor outlines, sliders, popup-menu fonts and table headers.
 * colourSet and skinImages are public and are read directly, and three shared font slots are set
 * and read through small inline accessors. The getters hand out shares of the same font objects,
 * so a font stays alive while any holder keeps one. The class cannot be copied.
 */
#pragma once

#include "widgets/ColourSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class SkinImages;

/** The editor's look-and-feel: holds the current colour scheme and the editor's shared
    fonts, and draws JUCE's own buttons, tick boxes, text-editor outlines, rotary sliders,
    popup menus and table headers in the scheme's colours. One per editor window. */
class VessoraLookAndFeel : public juce::LookAndFeel_V3
{
public:
    explicit VessoraLookAndFeel (SkinImages* skinImages);
    ~VessoraLookAndFeel() override;

    // The medium slot is the one the draw overrides read; setting it to empty makes buttons and
    // popup menus fall back to fixed sizes.
    void setLargeFont (std::shared_ptr<juce::Font> font) { largeFont = std::move (font); }
    void setMediumFont (std::shared_ptr<juce::Font> font) { mediumFont = std::move (font); }
    void setSmallFont (std::shared_ptr<juce::Font> font) { smallFont = std::move (font); }

    // Each call returns a further share of the stored font, or an empty pointer if none was set.
    std::shared_ptr<juce::Font> getLargeFont() const { return largeFont; }
    std::shared_ptr<juce::Font> getMediumFont() const { return mediumFont; }
    std::shared_ptr<juce::Font> getSmallFont() const { return smallFont; }

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOver, bool isButtonDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOver, bool isButtonDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isMouseOver, bool isButtonDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool isMouseOver, bool isButtonDown) override;

    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    juce::Font getPopupMenuFont() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    // Read on every paint, so assigning a new scheme restyles the controls at their next repaint.
    ColourSet colourSet;
    // Not deleted by this class.
    SkinImages* skinImages = nullptr;

private:
    std::shared_ptr<juce::Font> largeFont, mediumFont, smallFont;

    JUCE_DECLARE_NON_COPYABLE (VessoraLookAndFeel)
};
