/*
 * Tests a rubber-band selection box drawn over a spline in a 640 x 320 area: which points and
 * handles a drawn box takes, how it fits itself around them, how far it may move or resize, how
 * linked end points follow, and in which order deleting removes handles and points. Each case
 * builds a Marked fixture, whose band array feeds a point list. It then draws a box by pressing,
 * dragging, collecting the selection and fitting, in that order, before moving, resizing or
 * deleting through the box. Expectations are checked on the point list and, where an edit must be
 * written back, on the band array too.
 */
#include "widgets/SquareMarking.h"
#include "widgets/SplineOscillatorEditor.h"
#include "widgets/SplinePoint.h"

#include "SplineTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace splinetest;

namespace
{
    // 640 x 320: the start (0, 160), linear points at (160, 80), (320, 240), (480, 80) and
    // the last point (640, 160).
    BandValues fivePoints()
    {
        // Types 0 and 1 are stored as 0.0 and 0.01 (type / 100), and the fractions scale by 640
        // and 320, so { 0.25, 0.25 } becomes the point (160, 80).
        return makeBand ({ { 0.0, 0.5, 0 }, { 0.25, 0.25, 1 }, { 0.5, 0.75, 1 }, { 0.75, 0.25, 1 }, { 1.0, 0.5, 1 } });
    }

    // Owns one band array and the point list read from it, so each case starts from a fresh spline
    // that no other case has edited.
    struct Marked
    {
        // The values are copied into the band member first, and the list is built on that member's
        // storage, so edits written back through the list show up in band.
        explicit Marked (BandValues values, SplineOscillatorEditor* editor = nullptr)
            : band (values), list (band.data(), 640.0, 320.0, editor)
        {
        }

        /** Drags a box open from one corner to the other and releases it. */
        std::shared_ptr<SquareMarking> draw (juce::Point<int> from, juce::Point<double> to)
        {
            // The calls follow a mouse gesture: press at from, drag to to, gather what lies inside
            // (collectSelection gets false), shrink the box around it, then clear drawing as a
            // release would.
            auto box = std::make_shared<SquareMarking> (from.x, from.y, list.head);
            box->spanToMouse (to.x, to.y);
            box->collectSelection (false);
            box->fitToSelection();
            box->drawing = false;
            return box;
        }

        // After an edit, validate must pass, every point must lie within 640 x 320, and x must
        // rise strictly from each point to the next, so no edit may reorder or stack points.
        void expectOrderedInside()
        {
            EXPECT_TRUE (list.head->validate());
            for (auto* p = list.head; p != nullptr; p = p->next)
            {
                EXPECT_GE (p->x, 0.0);
                EXPECT_LE (p->x, 640.0);
                EXPECT_GE (p->y, 0.0);
                EXPECT_LE (p->y, 320.0);
                if (p->next != nullptr)
                    EXPECT_LT (p->x, p->next->x);
            }
        }

        // band must stay declared before list: members are built in declaration order, and list's
        // constructor reads band.data() at once.
        BandValues band;
        PointList list;
    };

    // The 1e-9 tolerance only absorbs floating-point error; the expected edges are whole pixels.
    void expectRectangle (const juce::Rectangle<double>& r, double x, double y, double w, double h)
    {
        EXPECT_NEAR (r.getX(), x, 1e-9);
        EXPECT_NEAR (r.getY(), y, 1e-9);
        EXPECT_NEAR (r.getWidth(), w, 1e-9);
        EXPECT_NEAR (r.getHeight(), h, 1e-9);
    }
}

TEST (SquareMarkingSelection, FitsAroundTheSelectionWithBoundsInsideTheEditor)
{
    // The expected box is the chosen points plus 1 px on every side, cut to the editor; the bounds
    // run from 1 px before the left neighbour to 1 px past the right one. Points (160, 80) and
    // (320, 240) give 159..321 by 79..241, so (159, 79, 162, 162), inside 0..481 with neighbours
    // at 0 and 480. With the first point, the box would start at -1 and is cut to 0. A single
    // point keeps the drawn 20 x 20 box and empty bounds.
    const struct
    {
        const char* name;
        juce::Point<int> from;
        juce::Point<double> to;
        int selectedPositions;
        juce::Rectangle<double> box, bounds;
    } cases[] = {
        { "two inner points", { 150, 70 }, { 330, 250 }, 2, { 159, 79, 162, 162 }, { 0, 0, 481, 320 } },
        { "the first point: not a pixel left of the editor", { 0, 60 }, { 170, 200 }, 2, { 0, 79, 161, 82 }, { 0, 0, 321, 320 } },
        { "the last point: not a pixel right of it", { 470, 70 }, { 700, 170 }, 2, { 479, 79, 161, 82 }, { 319, 0, 321, 320 } },
        { "one point only: nothing to fit", { 150, 70 }, { 170, 90 }, 1, { 150, 70, 20, 20 }, { 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Marked marked (fivePoints());
        auto box = marked.draw (c.from, c.to);
        EXPECT_EQ ((int) box->selectedPositions().size(), c.selectedPositions);
        expectRectangle (box->box, c.box.getX(), c.box.getY(), c.box.getWidth(), c.box.getHeight());
        expectRectangle (box->moveBounds, c.bounds.getX(), c.bounds.getY(), c.bounds.getWidth(), c.bounds.getHeight());
    }
}

TEST (SquareMarkingSelection, FittingTakesInTheHandlesOfTheHorizontalRange)
{
    // Point 1 is quadratic (type 2) at (200, 160) with handle 1 at (150, 20); point 2 is cubic
    // (type 3) at (400, 170) with handles at (250, 300) and (350, 10).
    Marked marked (makeBand ({ { 0.0, 0.5, 0 },
                               { 0.3125, 0.5, 2, 0.234375, 0.0625 },
                               { 0.625, 0.53125, 3, 0.390625, 0.9375, 0.546875, 0.03125 },
                               { 1.0, 0.5, 1 } }));
    // Points at (200, 160) and (400, 170); their handles lie far above and below the box.
    auto box = marked.draw ({ 190, 150 }, { 410, 180 });

    ASSERT_EQ (box->selection.size(), 2u);
    EXPECT_TRUE (box->selection[0].element[0]);
    EXPECT_FALSE (box->selection[0].element[1]);   // handle 1 at x = 150 lies left of the box
    // Point 2's handles, at x 250 and 350, fall inside the drawn 190..410, so both are taken even
    // though their y values lie outside 150..180.
    EXPECT_TRUE (box->selection[1].element[0] && box->selection[1].element[1] && box->selection[1].element[2]);
    // Horizontally the box spans the points, 199 to 401. Vertically the taken handles stretch it
    // from 10 - 1 = 9 to 300 + 1 = 301, a height of 292.
    expectRectangle (box->box, 199.0, 9.0, 202.0, 292.0);
}

TEST (SquareMarkingSelection, MovingMapsThroughTheSettersAndStopsAtTheNeighbours)
{
    // Far down: the fitted box is 162 high, so its top stops at 320 - 162 = 158 and point 1 at 158
    // + 1 = 159. Far left: the box's left edge moves from 159 to 0, taking point 1 from 160 to 1.
    // Far right: its right edge moves from 321 to the bound 481, taking point 2 up to 480.
    const struct
    {
        const char* name;
        double dx, dy;
        bool grid;
        double x1, x2, y1;   // where points 1 and 2 end up
    } cases[] = {
        { "right and down", 50.0, 30.0, false, 210.0, 370.0, 110.0 },
        { "far left: the first point is not reached", -500.0, 0.0, false, 1.0, 161.0, 80.0 },
        { "far right: the last inner point is not passed", 500.0, 0.0, false, 320.0, 480.0, 80.0 },
        { "far down: the box stays in the editor", 0.0, 900.0, false, 160.0, 320.0, 159.0 },
        { "grid lock snaps the mapped positions", 33.0, 0.0, true, 200.0, 360.0, 80.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // gridLockActive is global, so it is set for each case and cleared again before the
        // checks, so that later cases and tests start with the lock off.
        gridLockActive.store (c.grid);
        Marked marked (fivePoints());
        auto box = marked.draw ({ 150, 70 }, { 330, 250 });

        // Under the grid lock one step: each step maps from where the positions were snapped.
        const int steps = c.grid ? 1 : 4;
        // The first moveTo is the press, inside the box; each later position is taken relative to
        // it, so point 1 ends at 160 + dx.
        box->moveTo (200.0, 150.0);   // the press
        // Without the grid, the drag comes in four parts (50 px right as 12.5 px quarters), so the
        // far cases meet their limit partway through.
        for (int step = 1; step <= steps; ++step)
            box->moveTo (200.0 + c.dx * step / steps, 150.0 + c.dy * step / steps);
        gridLockActive.store (false);

        EXPECT_NEAR (marked.list.at (1)->x, c.x1, 1e-3);
        EXPECT_NEAR (marked.list.at (2)->x, c.x2, 1e-3);
        // Even in the far-right case, point 2 stays strictly below its neighbour at 480, though
        // within 1e-3 of it.
        EXPECT_LT (marked.list.at (2)->x, 480.0);
        EXPECT_NEAR (marked.list.at (1)->y, c.y1, 1e-3);
        // However far the drag goes, the box may not leave the bounds worked out when it was
        // fitted.
        EXPECT_TRUE (box->moveBounds.contains (box->box));
        marked.expectOrderedInside();

        // Every step reached the band array.
        EXPECT_EQ (marked.band[(size_t) BandPoints::indexOf (1, BandPoints::pointX)], marked.list.at (1)->x / 640.0);
    }
}

TEST (SquareMarkingSelection, TheEndsStayAtTheEdgesAndCarryTheOtherEndAlong)
{
    for (const bool withFirst : { true, false })
    {
        SCOPED_TRACE (withFirst ? "first point selected" : "last point selected");
        SplineOscillatorEditor ends ("spline editor", nullptr, nullptr, nullptr, nullptr);
        // With independentEnds false, the first and last points are linked: the checks below
        // expect both to keep their edges and to share one y.
        ends.independentEnds = false;
        Marked marked (fivePoints(), &ends);
        // One box takes the start and point 1; the other takes point 3 and the last point.
        auto box = withFirst ? marked.draw ({ 0, 60 }, { 170, 200 }) : marked.draw ({ 470, 70 }, { 640, 170 });
        const double left = box->box.getX();

        // A press at the box's centre, then a move 40 right and 30 down. Only the 30 applies, so
        // the selected end goes from y 160 to 190, the other end follows, and the box keeps its
        // left edge.
        box->moveTo (box->box.getCentreX(), 120.0);
        box->moveTo (box->box.getCentreX() + 40.0, 150.0);

        EXPECT_EQ (box->box.getX(), left);   // only vertical moves
        EXPECT_EQ (marked.list.head->x, 0.0);
        EXPECT_EQ (marked.list.head->findLast()->x, 640.0);
        EXPECT_NEAR (marked.list.head->y, 190.0, 1e-9);
        EXPECT_EQ (marked.list.head->findLast()->y, marked.list.head->y);
    }
}

TEST (SquareMarkingSelection, ResizingScalesFromEachCornerWithinTheBounds)
{
    // The box around points 1 and 2 is (159, 79, 162, 162) within (0, 0, 481, 320).
    const struct
    {
        const char* name;
        int corner;
        juce::Point<double> mouse;
        // The expected box after resizing. Corner 0 is top left, 1 top right, 2 bottom left and 3
        // bottom right. Dragging bottom right to y 93 would leave 93 - 79 = 14 px of height, below
        // the 15 px the last case reaches, so the whole resize is dropped, width included. Top
        // right at x 700 stops at the bound 481 (width 322). Bottom left at (-50, 400) stops at x
        // 0 and y 320 (width 321, height 241).
        juce::Rectangle<double> box;
    } cases[] = {
        { "bottom right outwards", 3, { 400, 300 }, { 159, 79, 241, 221 } },
        { "bottom right up to 14 px below the top: unchanged", 3, { 400, 93 }, { 159, 79, 162, 162 } },
        { "top left outwards", 0, { 100, 50 }, { 100, 50, 221, 191 } },
        { "top right past the bounds: held at them", 1, { 700, 79 }, { 159, 79, 322, 162 } },
        { "bottom left past the editor: held at it", 2, { -50, 400 }, { 0, 79, 321, 241 } },
        { "top left inwards to 15 px", 0, { 306, 226 }, { 306, 226, 15, 15 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Marked marked (fivePoints());
        auto box = marked.draw ({ 150, 70 }, { 330, 250 });
        // The centre of the chosen handle, rounded to whole pixels, must hit it. hitCornerHandle
        // records cornerIndex, so it has to come before resizeTo.
        const auto handle = box->cornerHandles()[(size_t) c.corner].getCentre().toInt();
        ASSERT_TRUE (box->hitCornerHandle (handle.x, handle.y));
        ASSERT_EQ (box->cornerIndex, c.corner);

        box->resizeTo (c.mouse.x, c.mouse.y);

        expectRectangle (box->box, c.box.getX(), c.box.getY(), c.box.getWidth(), c.box.getHeight());
        // The selected positions are scaled with the box; 1e-6 of slack allows for rounding in
        // that scaling.
        for (const auto& p : box->selectedPositions())
        {
            EXPECT_GE (p.x, box->box.getX() - 1e-6);
            EXPECT_LE (p.x, box->box.getRight() + 1e-6);
            EXPECT_GE (p.y, box->box.getY() - 1e-6);
            EXPECT_LE (p.y, box->box.getBottom() + 1e-6);
        }
        marked.expectOrderedInside();
    }
}

TEST (SquareMarkingSelection, DeletingRemovesHandlesBeforeTheirPoints)
{
    // A cubic point at (320, 250) with handle 1 at (200, 100) and handle 2 at (280, 250).
    Marked marked (makeBand ({ { 0.0, 0.5, 0 }, { 0.5, 0.78125, 3, 0.3125, 0.3125, 0.4375, 0.78125 }, { 1.0, 0.5, 1 } }));
    // The box 270..330 by 240..260 holds the point (320, 250) and its handle 2 at (280, 250), but
    // not handle 1 at (200, 100).
    auto box = marked.draw ({ 270, 240 }, { 330, 260 });
    ASSERT_EQ (box->selection.size(), 1u);
    EXPECT_FALSE (box->selection[0].element[1]);

    box->deleteSelected();

    // Handle 2 went first (the point became quadratic), then the point handed its remaining
    // handle to the next segment.
    ASSERT_EQ (marked.list.count(), 2);
    // With the middle point gone, index 1 is the former last point at (640, 160).
    auto* last = marked.list.at (1);
    EXPECT_EQ (last->type, SplinePoint::quadratic);
    EXPECT_EQ (last->h1x, 200.0);
    // 0.02 is the quadratic type 2 over 100, stored as makeBand stores types; 0.3125 is 200 / 640,
    // the x of the handle that was handed over.
    EXPECT_EQ (marked.band[(size_t) BandPoints::indexOf (1, BandPoints::segmentType)], 0.02);
    EXPECT_EQ (marked.band[(size_t) BandPoints::indexOf (1, BandPoints::handle1X)], 0.3125);
    // Deleting also empties the selection, so the box holds no reference to removed points.
    EXPECT_TRUE (box->selection.empty());
}
