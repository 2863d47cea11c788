/*
 * Implements a rubber-band box that selects, moves, stretches and deletes positions in a linked
 * list of spline points. The mouse first spans the box from an anchor, and collectSelection
 * records which point or handle positions fall inside it. fitToSelection then snaps the box around
 * them and derives moveBounds from the nearest positions on each side. Once placed, moveTo and
 * resizeTo clamp a candidate box into moveBounds and pass the old and new boxes to mapSelection,
 * which rescales each selected position through the point's setters and writes the band array. The
 * selection holds raw pointers into the list headed by firstPoint, so deleteSelected empties it
 * before removing points.
 */
#include "widgets/SquareMarking.h"

#include "widgets/SplinePoint.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Side length in pixels of each square corner handle, drawn outside the box's corners.
    constexpr double cornerSize = 15.0;
    // Smallest width and height a corner drag may leave; a drag that would go smaller is ignored
    // rather than clamped.
    constexpr double smallestSide = 15.0;

    // Closed test: a point on any edge counts as inside, unlike juce::Rectangle::contains, which
    // excludes the right and bottom edges, so a zero-width box still holds positions on its line.
    bool containsPosition (const juce::Rectangle<double>& r, juce::Point<double> p) noexcept
    {
        return p.x >= r.getX() && p.x <= r.getRight() && p.y >= r.getY() && p.y <= r.getBottom();
    }

    // Edges included, with room for the rounding of a box placed flush against an edge.
    bool liesInside (const juce::Rectangle<double>& inner, const juce::Rectangle<double>& outer) noexcept
    {
        constexpr double slack = 1.0e-9;
        return inner.getX() >= outer.getX() - slack && inner.getY() >= outer.getY() - slack
            && inner.getRight() <= outer.getRight() + slack && inner.getBottom() <= outer.getBottom() + slack;
    }

    // Linear remap from the old span into the new one: v 30 with old start 10 and length 40,
    // mapped into start 0 and length 80, gives (20 / 40) * 80 = 40. A zero, negative or NaN old
    // length only shifts v by the change of start, which avoids dividing by it.
    double mapInto (double v, double oldStart, double oldLength, double newStart, double newLength) noexcept
    {
        if (! (oldLength > 0.0))
            return v - oldStart + newStart;
        return (v - oldStart) / oldLength * newLength + newStart;
    }

    // Follows next from the head and stops after the node findLast returns, even if next links
    // continue past it; a null head visits nothing.
    template <typename Visit>
    void forEachPoint (SplinePoint* first, Visit&& visit)
    {
        if (first == nullptr)
            return;
        auto* lastPoint = first->findLast();
        for (auto* node = first; node != nullptr; node = node->next)
        {
            visit (*node);
            if (node == lastPoint)
                break;
        }
    }
}

// Starts as an empty box at the press position, which is also kept as the anchor spanToMouse
// measures from.
SquareMarking::SquareMarking (int x, int y, SplinePoint* first)
    : box ((double) x, (double) y, 0.0, 0.0),
      anchor ((double) x, (double) y),
      firstPoint (first)
{
}

juce::Rectangle<double> SquareMarking::editorArea() const
{
    // Without a point list the area is huge, so the clamps against it change nothing; otherwise it
    // is the editor size read from the first point.
    if (firstPoint == nullptr)
        return { -1.0e9, -1.0e9, 2.0e9, 2.0e9 };
    return { 0.0, 0.0, firstPoint->width, firstPoint->height };
}

void SquareMarking::spanToMouse (double x, double y)
{
    const auto area = editorArea();
    // Clamping the mouse first keeps the spanned box inside the editor.
    x = juce::jlimit (area.getX(), area.getRight(), x);
    y = juce::jlimit (area.getY(), area.getBottom(), y);

    // Normalises for any drag direction: anchor (50, 40) and mouse (20, 60) give x 20, y 40, width
    // 30, height 20.
    const double left = std::min (anchor.x, x), top = std::min (anchor.y, y);
    box = { left, top, std::max (anchor.x, x) - left, std::max (anchor.y, y) - top };
}

void SquareMarking::collectSelection (bool fullHeight)
{
    selection.clear();
    if (firstPoint == nullptr)
        return;

    // With fullHeight the test keeps the box's horizontal range but runs from 0 to the editor
    // height, so it also catches positions above and below the box.
    const auto test = fullHeight ? juce::Rectangle<double> (box.getX(), 0.0, box.getWidth(), firstPoint->height) : box;

    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        SelectionEntry entry;
        entry.point = &p;
        // Index 0 is the point, 1 and 2 its handles; an element the point lacks is never marked.
        for (int which = 0; which < 3; ++which)
            entry.element[which] = p.hasElement (which) && containsPosition (test, { p.getX (which), p.getY (which) });

        // Points with nothing inside are skipped, so every stored entry has at least one flag set.
        if (entry.element[0] || entry.element[1] || entry.element[2])
            selection.push_back (entry);
    });
}

std::vector<juce::Point<double>> SquareMarking::allPositions() const
{
    std::vector<juce::Point<double>> positions;
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        for (int which = 0; which < 3; ++which)
            if (p.hasElement (which))
                positions.push_back ({ p.getX (which), p.getY (which) });
    });
    return positions;
}

std::vector<juce::Point<double>> SquareMarking::selectedPositions() const
{
    std::vector<juce::Point<double>> positions;
    for (const auto& entry : selection)
        for (int which = 0; which < 3; ++which)
            if (entry.element[which])
                positions.push_back ({ entry.point->getX (which), entry.point->getY (which) });
    return positions;
}

void SquareMarking::mapSelection (juce::Rectangle<double> oldBox, juce::Rectangle<double> newBox)
{
    struct Target
    {
        SplinePoint* point;
        int which;
        double x, y;
    };

    // All targets are computed from the positions as they stand before any setter runs, so earlier
    // moves don't distort the mapping of later ones.
    std::vector<Target> targets;
    for (const auto& entry : selection)
        for (int which = 0; which < 3; ++which)
            if (entry.element[which])
                targets.push_back ({ entry.point, which,
                                     mapInto (entry.point->getX (which), oldBox.getX(), oldBox.getWidth(), newBox.getX(), newBox.getWidth()),
                                     mapInto (entry.point->getY (which), oldBox.getY(), oldBox.getHeight(), newBox.getY(), newBox.getHeight()) });

    // Each position goes through the setters, which check it against its neighbours as they
    // stand at that moment. A refused target is approached as far as the rules allow, as a
    // drag towards it would go. A selected neighbour may still be in the way until it has
    // moved itself, so the moves are repeated while any of them gets further; a pass that
    // changes nothing ends it, and there are never more passes than positions.
    const auto approach = [] (const Target& t, bool vertical, double target)
    {
        auto* p = t.point;
        const auto current = [&] { return vertical ? p->getY (t.which) : p->getX (t.which); };
        const auto set = [&] (double v) { return vertical ? p->setY (v, t.which) : p->setX (v, t.which); };

        const double start = current();
        if (start == target)
            return false;

        // On refusal, 40 halvings between the last accepted and the refused value leave the
        // position as close to the target as the setter allows; each accepted midpoint really
        // moves it.
        if (! set (target))
        {
            double reached = start, refused = target;
            for (int step = 0; step < 40; ++step)
            {
                const double middle = 0.5 * (reached + refused);
                (set (middle) ? reached : refused) = middle;
            }
        }
        return std::abs (current() - start) > 1.0e-6;   // creeping up on a refused target is no progress
    };

    for (std::size_t pass = 0; pass <= targets.size(); ++pass)
    {
        bool moved = false;
        for (const auto& t : targets)
        {
            // The call comes before || so approach still runs once moved is already true; x is
            // tried before y for each target.
            moved = approach (t, false, t.x) || moved;
            moved = approach (t, true, t.y) || moved;
        }
        if (! moved)
            break;
    }

    // The band array is written once, after all passes.
    if (firstPoint != nullptr)
        firstPoint->writeToBandArray();
}

std::array<juce::Rectangle<double>, 4> SquareMarking::cornerHandles() const
{
    const double x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    // Order top-left, top-right, bottom-left, bottom-right, matching cornerIndex; each handle
    // touches its corner from outside.
    return { { { x - cornerSize, y - cornerSize, cornerSize, cornerSize },
               { x + w, y - cornerSize, cornerSize, cornerSize },
               { x - cornerSize, y + h, cornerSize, cornerSize },
               { x + w, y + h, cornerSize, cornerSize } } };
}

// The first handle in index order that contains the mouse wins, and it sets the resizing state
// that resizeTo requires.
bool SquareMarking::hitCornerHandle (int x, int y)
{
    const auto handles = cornerHandles();
    for (int i = 0; i < 4; ++i)
    {
        if (handles[(size_t) i].contains ((double) x, (double) y))
        {
            resizing = true;
            cornerIndex = i;
            return true;
        }
    }
    return false;
}

void SquareMarking::resizeTo (double x, double y)
{
    if (! resizing)
        return;

    // Clamping the mouse to moveBounds keeps a dragged corner from crossing the neighbouring
    // positions.
    x = x < moveBounds.getX() ? moveBounds.getX() : std::min (x, moveBounds.getRight());
    y = y < moveBounds.getY() ? moveBounds.getY() : std::min (y, moveBounds.getBottom());

    const double bx = box.getX(), by = box.getY(), bw = box.getWidth(), bh = box.getHeight();
    double nx = bx, ny = by, nw = bw, nh = bh;

    // Corners 0 and 1 move the top edge and corners 0 and 2 the left edge; the opposite edges stay
    // put.
    const bool top = cornerIndex == 0 || cornerIndex == 1;
    const bool left = cornerIndex == 0 || cornerIndex == 2;

    if (top)
    {
        // With by 100 and bh 50, a y above 135 would leave less than smallestSide, so the whole
        // resize is dropped.
        if (y > by + bh - smallestSide)
            return;
        ny = y;
        nh = std::max (0.0, by + bh - y);
    }
    else
    {
        if (y < by + smallestSide)
            return;
        nh = y - by;
    }

    if (left)
    {
        if (x > bx + bw - smallestSide)
            return;
        nx = x;
        nw = std::max (0.0, bx + bw - x);
    }
    else
    {
        if (x < bx + smallestSide)
            return;
        nw = x - bx;
    }

    const juce::Rectangle<double> resized (nx, ny, nw, nh);
    // Positions are remapped from the current box to the new one before box is replaced, since
    // mapSelection needs both frames; a rectangle outside moveBounds changes nothing.
    if (liesInside (resized, moveBounds))
    {
        mapSelection (box, resized);
        box = resized;
    }
}

void SquareMarking::moveTo (double x, double y)
{
    auto candidate = box;

    // The first call only records where inside the box the mouse grabbed it; the box moves from
    // the next call on.
    if (! moving)
    {
        grabOffset = { x - box.getX(), y - box.getY() };
    }
    else
    {
        const double wantedX = x - grabOffset.x, wantedY = y - grabOffset.y;
        // The origin is kept between the bounds' start and their end minus the box size, so the
        // whole box stays within moveBounds.
        candidate.setX (wantedX < moveBounds.getX() ? moveBounds.getX()
                                                    : std::min (wantedX, moveBounds.getRight() - box.getWidth()));
        candidate.setY (wantedY < moveBounds.getY() ? moveBounds.getY()
                                                    : std::min (wantedY, moveBounds.getBottom() - box.getHeight()));
    }

    moving = true;

    // The first and the last point never leave their edges.
    if (firstPoint != nullptr)
        for (const auto& entry : selection)
        {
            // Only a selected point itself pins the box: the first point holds its left edge at 0,
            // the last holds its right edge at the editor width.
            if (! entry.element[0])
                continue;
            if (entry.point == firstPoint)
                candidate.setX (0.0);
            else if (entry.point->isLast())
                candidate.setX (firstPoint->width - box.getWidth());
        }

    // A candidate outside moveBounds leaves the box and all positions unchanged.
    if (liesInside (candidate, moveBounds))
    {
        mapSelection (box, candidate);
        box = candidate;
    }
}

void SquareMarking::fitToSelection()
{
    const auto selected = selectedPositions();
    // Fewer than two selected positions, or no point list, leave the box as it is.
    if (selected.size() < 2 || firstPoint == nullptr)
        return;

    // Each new extreme is stored padded by one pixel, so selected x values 20 to 80 give left 19
    // and right 81.
    double left = 10000.0, right = -1.0, top = 10000.0, bottom = -1.0;
    for (const auto& p : selected)
    {
        if (left > p.x)
            left = p.x - 1.0;
        if (p.x > right)
            right = p.x + 1.0;
        if (top > p.y)
            top = p.y - 1.0;
        if (p.y > bottom)
            bottom = p.y + 1.0;
    }

    const double areaWidth = firstPoint->width, areaHeight = firstPoint->height;
    const auto all = allPositions();

    // Positions above or below the box in its horizontal range make it taller.
    const juce::Rectangle<double> strip (left, 0.0, right - left, areaHeight);
    for (const auto& q : all)
    {
        if (! containsPosition (strip, q))
            continue;
        if (q.y > bottom + 1.0)
            bottom = q.y + 1.0;
        if (top - 1.0 > q.y)
            top = q.y - 1.0;
    }

    // From one pixel left of the nearest position at or left of the box to one pixel right of
    // the nearest one at or right of it.
    moveBounds = { 0.0, 0.0, areaWidth, areaHeight };
    for (const auto& q : all)
    {
        if (q.x <= left && q.x >= moveBounds.getX())
            moveBounds.setX (q.x - 1.0);   // keeps the width: the right edge moves along
        if (q.x >= right && q.x <= moveBounds.getRight())
            moveBounds.setRight (q.x + 1.0);
    }

    // A position on an edge of the area would put the box and its bounds a pixel outside it.
    const auto area = editorArea();
    // Clipping keeps the box and its bounds inside the editor when a position lies on its edge.
    moveBounds = moveBounds.getIntersection (area);
    box = juce::Rectangle<double> (left, top, right - left, bottom - top).getIntersection (area);
    // Collecting again over the full height makes the selection everything in the box's horizontal
    // range.
    collectSelection (true);
}

void SquareMarking::deleteSelected()
{
    for (const auto& entry : selection)
    {
        // Handles go first: handle 2 only on cubic points, handle 1 only while the point still has
        // it.
        if (entry.element[2] && entry.point->type == SplinePoint::cubic)
            entry.point->remove (SplinePoint::handle2Element);
        if (entry.element[1] && entry.point->hasElement (SplinePoint::handle1Element))
            entry.point->remove (SplinePoint::handle1Element);
    }

    // A removed point may be deleted, so each entry is visited once and then forgotten.
    const auto entries = std::move (selection);
    // A moved-from vector is valid but unspecified, so it is cleared explicitly.
    selection.clear();
    for (const auto& entry : entries)
        if (entry.element[0])
            entry.point->remove (SplinePoint::pointElement);
}
