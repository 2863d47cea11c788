#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The twelve colours the editor paints with, one of nine schemes.

    Widgets look a colour up by its role at paint time and never keep a copy, so a new
    scheme shows at the next repaint. The roles, by index:
     0 pointer and curves     1 hover            2 active           3 page background
     4 control face           5 divider          6 outline          7 panel
     8 selected panel         9 spare           10 shadow          11 text
    Scheme 6 draws held-down button text and selected panel outlines in its own way
    (the two flags below are false for it).
*/
class ColourSet
{
public:
    static constexpr int numColours = 12;
    static constexpr int numSets = 9;

    enum Role
    {
        pointer = 0, hover = 1, active = 2, background = 3, control = 4, divider = 5,
        outline = 6, panel = 7, selectedPanel = 8, spare = 9, shadow = 10, text = 11
    };

    ColourSet();

    /** Loads scheme n; numbers outside 0..8 are taken modulo 9, a negative remainder
        selecting scheme 8. Neither repaints nor notifies: the caller posts the colour
        event afterwards. */
    void select (int n);

    /** The scheme names, in menu order. */
    static const char* getSetName (int n) noexcept;

    const juce::Colour& operator[] (int role) const noexcept { return colours[(size_t) juce::jlimit (0, numColours - 1, role)]; }

    std::array<juce::Colour, numColours> colours;
    bool plainButtonText = true;
    bool plainPanelOutline = true;
    int index = 0;
};
