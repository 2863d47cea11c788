/*
 * A themed push or toggle button that keeps its press and hover look in two flags. The mouse
 * handlers set isDown and isHovered. Paint reads those flags and the toggle state, picks the face
 * colour from getColours, and then draws the name, one character per line when vertical.
 */
#include "widgets/FenkTextButton.h"

FenkTextButton::FenkTextButton (const juce::String& name, bool toggle, bool withText, bool vertical,
                                std::shared_ptr<juce::Font> sharedFont, std::shared_ptr<EventAggregator> sharedAggregator,
                                std::function<void (FenkTextButton*)> clickCallback)
    : Colorable (name, std::move (sharedAggregator)),
      font (std::move (sharedFont)),
      isToggle (toggle),
      drawsText (withText),
      verticalText (vertical),
      onClick (std::move (clickCallback))
{
}

FenkTextButton::~FenkTextButton()
{
    onClick = nullptr;
    font.reset();
}

void FenkTextButton::mouseEnter (const juce::MouseEvent&)
{
    // A press that left and came back no longer shows as pressed.
    isDown = false;
    isHovered = true;
}

void FenkTextButton::mouseMove (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void FenkTextButton::mouseExit (const juce::MouseEvent&)
{
    isDown = false;
    isHovered = false;
    colourSetChanged();
}

void FenkTextButton::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    // The right button neither toggles nor calls back.
    if (e.mods.isRightButtonDown())
    {
        repaint();
        return;
    }

    if (isToggle)
        toggleState = ! toggleState;
    // The face stays pressed until mouseUp or mouseExit clears isDown.
    isDown = true;
    isHovered = true;

    // The callback may rebuild the page and delete this button: it runs last, from a copy.
    if (auto callback = onClick)
        callback (this);
}

void FenkTextButton::mouseUp (const juce::MouseEvent&)
{
    isDown = false;
    repaint();
}

void FenkTextButton::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    // A disabled button clears its press and hover, so it paints neither. The flags stay cleared
    // after it is enabled again.
    if (! enabled)
    {
        isDown = false;
        isHovered = false;
    }

    const auto& colours = getColours();
    const auto faded = [enabled] (juce::Colour c) { return enabled ? c : c.withAlpha (0.2f); };
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    // The shadow sits at 2,2, under a face drawn at 1 (or 1.5 when down), so a darker rim shows
    // below and to the right.
    g.setColour (juce::Colour (0x30000000));
    g.fillRoundedRectangle (2.0f, 2.0f, width - 2.0f, height - 2.0f, 6.0f);

    float offset = 1.0f;
    // The active colour takes precedence over hover, so a hovered toggle that is on still shows as
    // on. Hover is never faded, since it is cleared above whenever disabled.
    if (isDown || (isToggle && toggleState))
    {
        g.setColour (faded (colours[ColourSet::active]));
        offset = 1.5f;   // a pressed or switched-on face sits half a pixel lower and further right
    }
    else if (isHovered)
    {
        g.setColour (colours[ColourSet::hover]);
    }
    else
    {
        g.setColour (faded (colours[ColourSet::control]));
    }
    g.fillRoundedRectangle (offset, offset, width - 2.0f, height - 2.0f, 6.0f);

    if (! drawsText)
        return;

    juce::String label = getName();
    if (verticalText)
    {
        juce::StringArray characters;
        // Splits the label one character at a time, so "Go" becomes "G\no".
        for (auto p = label.getCharPointer(); ! p.isEmpty(); ++p)
            characters.add (juce::String::charToString (*p));
        label = characters.joinIntoString ("\n");
    }

    g.setColour (faded (colours[ColourSet::text]));
    // Without a shared font, a default juce::Font is used.
    g.setFont (font != nullptr ? *font : juce::Font());
    g.drawFittedText (label, 1, 1, getWidth() - 2, getHeight() - 2, juce::Justification::centred, 1);
}
