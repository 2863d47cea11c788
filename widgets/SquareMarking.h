#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

class SplinePoint;

/** The rubber-band box of the spline editor.

    Dragged open on empty space, it selects every position (a point or one of its handles)
    inside it; on release it fits itself around what it selected and widens the selection to
    everything in its horizontal range. Placed, it moves or stretches (from a corner handle)
    the selected positions with it, or deletes them. It never lets the selection pass its
    unselected neighbours: it moves and grows only within bounds one pixel past the nearest
    unselected positions on either side, and never beyond the editor's area. Every position
    moves through the point model's setters, exactly as a drag would move it, so the
    editor's limits, the grid and the linked end heights hold; each step is written into the
    band point array at once.

    Positions are in the editor's pixels (y grows downward). Message thread only.
*/
class SquareMarking
{
public:
    struct SelectionEntry
    {
        SplinePoint* point = nullptr;
        bool element[3] { false, false, false };   // the point itself, handle 1, handle 2
    };

    SquareMarking (int x, int y, SplinePoint* firstPoint);

    juce::Rectangle<double> box;
    bool drawing = true;
    juce::Rectangle<double> moveBounds;
    juce::Point<double> anchor;
    SplinePoint* firstPoint = nullptr;
    bool resizing = false;
    bool moving = false;
    juce::Point<double> grabOffset;
    int cornerIndex = 0;   // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    std::vector<SelectionEntry> selection;

    /** The box spanned by the anchor and the mouse, kept inside the editor. */
    void spanToMouse (double x, double y);

    /** Selects what lies in the box, or with fullHeight in its horizontal range. */
    void collectSelection (bool fullHeight);

    std::vector<juce::Point<double>> allPositions() const;
    std::vector<juce::Point<double>> selectedPositions() const;

    /** Moves the selected positions from the old rectangle's frame into the new one's,
        through the point model's setters, then writes the list. */
    void mapSelection (juce::Rectangle<double> oldBox, juce::Rectangle<double> newBox);

    std::array<juce::Rectangle<double>, 4> cornerHandles() const;
    bool hitCornerHandle (int x, int y);

    void resizeTo (double x, double y);
    void moveTo (double x, double y);
    void fitToSelection();
    void deleteSelected();

private:
    juce::Rectangle<double> editorArea() const;

    JUCE_DECLARE_NON_COPYABLE (SquareMarking)
};
