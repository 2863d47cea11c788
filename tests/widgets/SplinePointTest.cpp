/*
 * Tests the spline point model. PointList builds a linked list of SplinePoint objects over a flat
 * band array, scaled to a pixel width and height. The setters, insertion, removal and conversion
 * edit that list, and writeToBandArray writes it back. Most tests copy a stored band, build a list
 * over the copy's data, act on it, then check the points or the written array. Two pieces of
 * shared state need setting first: the global gridLockActive flag, and the random generator seeded
 * through SplinePoint::seedRandom.
 */
#include "widgets/SplinePoint.h"
#include "widgets/ShapeLibrary.h"
#include "widgets/SplineOscillatorEditor.h"

#include "SplineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace splinetest;

namespace
{
    // These feed the setter and hostile-array cases, which expect such values to be refused or
    // loaded as finite numbers.
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();

    // Returns a reference into the band rather than a copy, so tests can both read stored fields
    // and spoil them; BandPoints::indexOf maps a point and field offset to the flat index.
    double& value (BandValues& band, int point, int offset) { return band[(size_t) BandPoints::indexOf (point, offset)]; }

    // Addresses a field of modulation group g of a point, counted from that group's start offset.
    double& group (BandValues& band, int point, int g, int offset)
    {
        return value (band, point, BandPoints::modulationGroupStart[g] + offset);
    }

    // Sets the global grid-lock flag for one scope and clears it in the destructor, so a failing
    // case cannot leave snapping on for later cases or tests.
    struct GridLock
    {
        explicit GridLock (bool on) { gridLockActive.store (on); }
        ~GridLock() { gridLockActive.store (false); }
    };

    /** An editor that is never shown: the flag holder the model asks about linked ends. */
    struct LinkedEnds
    {
        // The model reads independentEnds, so linked ends means that flag is false.
        explicit LinkedEnds (bool linked) { editor.independentEnds = ! linked; }
        SplineOscillatorEditor editor { "spline editor", nullptr, nullptr, nullptr, nullptr };
    };

    // Six points of every kind, with values that do not survive fraction × width / width.
    BandValues mixedBand()
    {
        // Each entry is x fraction, y fraction and kind, followed by handle fractions: two for
        // kind 2 and four for kind 3.
        auto band = makeBand ({ { 0.0, 0.3, 0 },
                                { 0.2137, 0.9, 2, 0.1, 0.05 },
                                { 0.33333333333333331, 0.1, 1 },
                                { 0.61803398874989485, 0.7, 3, 0.4, 0.2, 0.55, 0.99 },
                                { 0.77, 0.123, 2, 0.7, 0.6 },
                                { 1.0, 0.3, 1 } });
        group (band, 2, 0, BandPoints::modulationMode) = 0.02;   // a vertical range on point 2
        group (band, 2, 0, BandPoints::modulationAmount) = 0.075;
        group (band, 2, 0, BandPoints::modulationSource) = 0.03;
        group (band, 2, 0, BandPoints::modulationSpeed) = 0.25;
        group (band, 2, 0, BandPoints::modulationShape) = 0.04;
        value (band, 1, 0) = 0.5;        // values the model never writes are kept as they are
        value (band, 3, 27) = 0.125;
        // Index 700 lies past slot 480, which later tests treat as the start of the region writing
        // never touches.
        band[700] = 0.875;
        return band;
    }
}

//==============================================================================
TEST (SplinePointModel, ReadAndWriteRoundTripExactlyToTheBit)
{
    // Distinct heights per point make any misplaced point change the bytes; at i = 15 the height
    // is 0.9355, still inside the area.
    auto sixteen = evenBand (16);
    for (int i = 0; i < 16; ++i)
        value (sixteen, i, BandPoints::pointY) = 0.0617 * i + 0.01;

    const struct
    {
        const char* name;
        BandValues band;
    } cases[] = {
        { "three points, cubic end", makeBand ({ { 0.0, 0.4, 0 }, { 0.5, 0.8123456789, 1 }, { 1.0, 0.4, 3, 0.7, 0.1, 0.8, 0.95 } }) },
        { "every kind, modulation and leftovers", mixedBand() },
        { "sixteen points", sixteen },
        { "two points", makeBand ({ { 0.0, 0.6180339887, 0 }, { 1.0, 0.6180339887, 3, 0.3, 0.1, 0.9, 0.2 } }) },
    };
    // An odd height and a large square show that the exact round trip does not depend on the pixel
    // scale.
    const std::pair<double, double> sizes[] = { { 680.0, 350.0 }, { 680.0, 321.0 }, { 999.0, 999.0 } };

    std::vector<std::pair<std::string, BandValues>> all;
    for (const auto& c : cases)
        all.push_back ({ c.name, c.band });

    // The factory shapes as the shape browser ships them.
    for (const auto& name : ShapeLibrary::factoryShapeNames())
    {
        ShapeLibrary::Points points {};
        ASSERT_TRUE (ShapeLibrary::parseShapeText (getFactoryShapeXml ("init:" + name), points)) << name;
        all.push_back ({ "factory shape " + name, points });
    }
    // Four hand-made cases plus nine factory shapes; a change in the library's shape count fails
    // here before any round trip runs.
    ASSERT_EQ (all.size(), 4u + 9u);

    for (const auto& [name, original] : all)
        for (const auto& [w, h] : sizes)
        {
            SCOPED_TRACE (name + " at " + std::to_string (w) + " x " + std::to_string (h));
            // Each size starts from an untouched copy, so one size's writes cannot hide another's.
            auto band = original;
            PointList list (band.data(), w, h);
            EXPECT_TRUE (list.head->validate());

            list.head->writeToBandArray();
            // memcmp over the whole band compares bits, so a last-bit rounding change or an
            // altered leftover slot fails where a tolerant double comparison might pass.
            EXPECT_EQ (std::memcmp (band.data(), original.data(), sizeof (band)), 0);

            // And again from what was written.
            PointList again (band.data(), w, h);
            // Loading what was just written and writing again must give the same bits, so the
            // format stays stable over repeated saves.
            again.head->writeToBandArray();
            EXPECT_EQ (std::memcmp (band.data(), original.data(), sizeof (band)), 0);
        }
}

TEST (SplinePointModel, APointAtTheRightEdgeEndsTheListAndWritingMarksTheRestAsEnded)
{
    // The second point sits at x = 1.0, so the list ends there; points 2 and 3 are stale slots
    // after the end.
    auto band = makeBand ({ { 0.0, 0.5, 0 }, { 1.0, 0.5, 1 }, { 0.3, 0.2, 1 }, { 0.6, 0.9, 2, 0.5, 0.5 } });
    const auto original = band;

    PointList list (band.data(), 680.0, 350.0);
    EXPECT_EQ (list.count(), 2);

    list.head->writeToBandArray();
    // Writing stamps the end marker 0.1 into the segment type of every slot from 2 to 15 but keeps
    // those slots' stale x values.
    for (int i = 2; i < 16; ++i)
    {
        EXPECT_EQ (value (band, i, BandPoints::segmentType), 0.1) << i;
        EXPECT_EQ (value (band, i, BandPoints::pointX), value (const_cast<BandValues&> (original), i, BandPoints::pointX)) << i;
    }
}

TEST (SplinePointModel, SettersKeepTheRulesAndSnapToTheGrid)
{
    // 640 x 320: grid steps of 20 in both directions.
    const auto stored = makeBand ({ { 0.0, 0.5, 0 },
                                    { 0.25, 0.5, 1 },
                                    { 0.5, 0.5, 2, 0.375, 0.25 },
                                    { 1.0, 0.5, 3, 0.625, 0.25, 0.875, 0.75 } });
    // which selects the element: 0 the point, 1 handle 1, 2 handle 2. accepted is the setter's
    // return, and expected is the coordinate read back afterwards.
    struct Case
    {
        const char* name;
        int point, which;
        bool vertical, grid;
        double v;
        bool accepted;
        double expected;
    };
    // Traced at 640 × 320: point 1 sits at 160, point 2 at 320 with its handle at 240, and the
    // last point's handles at 400 and 560. A refused move leaves the old coordinate, so 230 for
    // point 2 reads back 320. Heights from 0 to 320 are taken, and 321 is refused. With grid lock,
    // 203 snaps to 200, 27 to 20 and 249 to 240.
    const Case cases[] = {
        { "the start point stays at the left edge", 0, 0, false, false, 10.0, false, 0.0 },
        { "the last point stays at the right edge", 3, 0, false, false, 600.0, false, 640.0 },
        { "a point onto the previous point's x", 1, 0, false, false, 0.0, false, 160.0 },
        { "a point between its neighbours", 1, 0, false, false, 100.0, true, 100.0 },
        { "a point onto the next segment's handle", 1, 0, false, false, 240.0, false, 160.0 },
        { "a point left of its own handle", 2, 0, false, false, 230.0, false, 320.0 },
        { "a point right of its own handle", 2, 0, false, false, 300.0, true, 300.0 },
        { "handle 1 onto its point", 2, 1, false, false, 320.0, false, 240.0 },
        { "handle 1 left of the previous point", 2, 1, false, false, 150.0, false, 240.0 },
        { "handle 2 onto handle 1", 3, 2, false, false, 400.0, false, 560.0 },
        { "handle 2 between handle 1 and its point", 3, 2, false, false, 500.0, true, 500.0 },
        { "a height above the area", 1, 0, true, false, -1.0, false, 160.0 },
        { "a height below the area", 1, 0, true, false, 321.0, false, 160.0 },
        { "the bottom edge", 1, 0, true, false, 320.0, true, 320.0 },
        { "no number", 1, 0, false, false, notANumber, false, 160.0 },
        { "no height", 1, 0, true, false, infinity, false, 160.0 },
        { "grid lock: x to the nearest column", 1, 0, false, true, 203.0, true, 200.0 },
        { "grid lock: y to the nearest row", 1, 0, true, true, 27.0, true, 20.0 },
        { "grid lock: a handle too", 2, 1, false, true, 249.0, true, 240.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The lock lives for one iteration, so only the grid cases snap.
        GridLock lock (c.grid);
        auto band = stored;
        PointList list (band.data(), 640.0, 320.0);
        auto* p = list.at (c.point);

        // Both setters return whether the value was taken; the next check shows that a refused
        // value leaves the coordinate unchanged.
        const bool accepted = c.vertical ? p->setY (c.v, c.which) : p->setX (c.v, c.which);
        EXPECT_EQ (accepted, c.accepted);
        EXPECT_EQ (c.vertical ? p->getY (c.which) : p->getX (c.which), c.expected);
        // Every case, taken or refused, must leave the list consistent.
        EXPECT_TRUE (list.head->validate());
    }
}

TEST (SplinePointModel, LinkedEndsShareOneHeightWhicheverMoves)
{
    // Both ends start at fraction 0.5, which is 175 px at height 350.
    const auto stored = makeBand ({ { 0.0, 0.5, 0 }, { 0.5, 0.2, 1 }, { 1.0, 0.5, 1 } });

    for (const bool linked : { true, false })
        for (const int moved : { 0, 2 })
        {
            SCOPED_TRACE (std::string (linked ? "linked, " : "independent, ") + (moved == 0 ? "first moved" : "last moved"));
            LinkedEnds ends (linked);
            auto band = stored;
            // The editor is the fourth argument; the other tests pass none.
            PointList list (band.data(), 680.0, 350.0, &ends.editor);
            auto* first = list.at (0);
            auto* last = list.at (2);

            ASSERT_TRUE (list.at (moved)->setY (100.0, 0));
            EXPECT_EQ (list.at (moved)->y, 100.0);
            // Linked, the other end follows to 100; independent, it keeps its stored 175.
            EXPECT_EQ ((moved == 0 ? last : first)->y, linked ? 100.0 : 175.0);

            // A random height for an inserted last point moves the first one along too.
            if (linked)
            {
                // Seeding fixes the random height of the inserted point, so the comparison is
                // repeatable.
                SplinePoint::seedRandom (5);
                auto* added = last->insertAfter (SplinePoint::linear);
                ASSERT_NE (added, nullptr);
                EXPECT_EQ (first->y, added->y);
            }
        }
}

TEST (SplinePointModel, InsertingAndRemovingNeverGoesPastSixteenPoints)
{
    struct Case
    {
        int points;
        bool insertTaken;
    };
    for (const auto& c : { Case { 1, true }, Case { 2, true }, Case { 15, true }, Case { 16, false } })
    {
        SCOPED_TRACE (std::to_string (c.points) + " points");
        // The one-point case is built by hand with only a start point.
        auto band = c.points > 1 ? evenBand (c.points) : makeBand ({ { 0.0, 0.5, 0 } });
        for (size_t i = 480; i < band.size(); ++i)
            band[i] = 0.75;   // beyond the 16 point slots: never touched

        PointList list (band.data(), 680.0, 350.0);
        ASSERT_EQ (list.count(), c.points);

        SplinePoint::seedRandom (11);
        auto* added = list.head->insertAfter (SplinePoint::linear);
        EXPECT_EQ (added != nullptr, c.insertTaken);
        // At sixteen points insertion returns null and the count stays at sixteen.
        const int afterInsert = juce::jmin (16, c.points + 1);
        EXPECT_EQ (list.count(), afterInsert);

        // A handle turned into a point adds a point as well.
        if (auto* second = list.at (1); second != nullptr && ! second->isLast())
        {
            second->type = SplinePoint::quadratic;
            second->h1x = second->prev->x + 0.5 * (second->x - second->prev->x);
            second->h1y = 10.0;
            second->removeOrConvertAt (second->h1x, 10.0, SplinePoint::handle1Element);
            EXPECT_EQ (list.count(), juce::jmin (16, afterInsert + 1));
        }

        list.head->writeToBandArray();
        for (size_t i = 480; i < band.size(); ++i)
            ASSERT_EQ (band[i], 0.75) << i;

        // Removing the second point takes one away; the last point always stays.
        const int before = list.count();
        // With two points the second is the last, which is kept, so a middle point is removed only
        // when there are more than two.
        if (before > 2)
        {
            list.at (1)->remove (SplinePoint::pointElement);
            EXPECT_EQ (list.count(), before - 1);
        }
        // Removing the last point is refused, so the expected count below is unchanged by this
        // call.
        list.head->findLast()->remove (SplinePoint::pointElement);
        EXPECT_EQ (list.count(), juce::jmax (1, before > 2 ? before - 1 : before));
    }
}

TEST (SplinePointModel, RemovingRewritesTheNeighbourAndTheArrayHoldsItsNewHandles)
{
    struct Case
    {
        const char* name;
        BandValues band;
        int point, which;
        int expectedCount;
        int checkedPoint;   // index after the removal
        int expectedType;
        double h1x, h2x;    // fractions of the width expected in the array
    };
    // Traced for the first case: removing point 1 (x 0.4, handle 0.2) leaves two points, and the
    // following quadratic becomes cubic with handles 0.2 and 0.7. In the third case the count
    // stays 3 and slot 1 becomes linear. The last case shows that removing the last point changes
    // nothing.
    const Case cases[] = {
        { "quadratic before quadratic: the next one becomes cubic",
          makeBand ({ { 0.0, 0.5, 0 }, { 0.4, 0.5, 2, 0.2, 0.1 }, { 1.0, 0.5, 2, 0.7, 0.9 } }), 1, 0, 2, 1, 3, 0.2, 0.7 },
        { "quadratic before linear: the next one takes the handle",
          makeBand ({ { 0.0, 0.5, 0 }, { 0.4, 0.5, 2, 0.2, 0.1 }, { 1.0, 0.5, 1 } }), 1, 0, 2, 1, 2, 0.2, 0.0 },
        { "quadratic before cubic: moves to its handle as a line",
          makeBand ({ { 0.0, 0.5, 0 }, { 0.4, 0.5, 2, 0.2, 0.1 }, { 1.0, 0.5, 3, 0.6, 0.1, 0.8, 0.9 } }), 1, 0, 3, 1, 1, 0.2, 0.0 },
        { "cubic before linear: the next one takes both handles",
          makeBand ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 3, 0.2, 0.1, 0.4, 0.9 }, { 1.0, 0.5, 1 } }), 1, 0, 2, 1, 3, 0.2, 0.4 },
        { "cubic, handle 1: handle 2 takes its place",
          makeBand ({ { 0.0, 0.5, 0 }, { 1.0, 0.5, 3, 0.2, 0.1, 0.4, 0.9 } }), 1, 1, 2, 1, 2, 0.4, 0.4 },
        { "cubic, handle 2: quadratic",
          makeBand ({ { 0.0, 0.5, 0 }, { 1.0, 0.5, 3, 0.2, 0.1, 0.4, 0.9 } }), 1, 2, 2, 1, 2, 0.2, 0.4 },
        { "the last point stays",
          makeBand ({ { 0.0, 0.5, 0 }, { 1.0, 0.5, 3, 0.2, 0.1, 0.4, 0.9 } }), 1, 0, 2, 1, 3, 0.2, 0.4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto band = c.band;
        PointList list (band.data(), 680.0, 350.0);
        list.at (c.point)->remove (c.which);

        EXPECT_EQ (list.count(), c.expectedCount);
        // readStoredInt turns the stored type back into the kind number compared here.
        EXPECT_EQ (BandPoints::readStoredInt (value (band, c.checkedPoint, BandPoints::segmentType)), c.expectedType);
        EXPECT_NEAR (value (band, c.checkedPoint, BandPoints::handle1X), c.h1x, 1e-12);
        if (c.expectedType == 3)
            EXPECT_NEAR (value (band, c.checkedPoint, BandPoints::handle2X), c.h2x, 1e-12);
        // The slot just past the remaining points must carry the end marker.
        EXPECT_EQ (value (band, c.expectedCount, BandPoints::segmentType), 0.1);
        EXPECT_TRUE (list.head->validate());
    }
}

TEST (SplinePointModel, ADoubleClickedHandleTwoBecomesAPointWithItsHandleWritten)
{
    auto band = makeBand ({ { 0.0, 0.5, 0 }, { 1.0, 0.5, 3, 0.25, 0.125, 0.625, 0.875 } });
    PointList list (band.data(), 640.0, 320.0);
    auto* end = list.at (1);

    // At 640 × 320, handle 2 sits at (400, 280). Converting it inserts a point there, as the
    // written fractions below show.
    end->removeOrConvertAt (end->h2x, end->h2y, SplinePoint::handle2Element);

    ASSERT_EQ (list.count(), 3);
    EXPECT_EQ (list.at (2)->type, SplinePoint::linear);
    // Slot 1 becomes a quadratic ending at the old handle 2 and keeping handle 1; the old end
    // follows as linear, then the end marker.
    EXPECT_EQ (value (band, 1, BandPoints::segmentType), 0.02);
    EXPECT_EQ (value (band, 1, BandPoints::pointX), 0.625);
    EXPECT_EQ (value (band, 1, BandPoints::pointY), 0.875);
    EXPECT_EQ (value (band, 1, BandPoints::handle1X), 0.25);
    EXPECT_EQ (value (band, 1, BandPoints::handle1Y), 0.125);
    EXPECT_EQ (value (band, 2, BandPoints::segmentType), 0.01);
    EXPECT_EQ (value (band, 3, BandPoints::segmentType), 0.1);
}

TEST (SplinePointModel, HostileArraysLoadBoundedAndFinite)
{
    struct Case
    {
        const char* name;
        std::function<void (BandValues&)> spoil;
        std::function<void (PointList&)> check;
    };

    // Slots 480 and beyond are filled with 0.75 after spoiling, so the final check catches writes
    // outside the point slots.
    const auto base = makeBand ({ { 0.0, 0.5, 0 }, { 0.3, 0.2, 2, 0.1, 0.1 }, { 0.6, 0.8, 1 }, { 1.0, 0.5, 1 } });
    // The expected results: NaN everywhere loads all sixteen slots with the head at height 0. A
    // huge x is clamped to 680 and ends the list there. A stored type of 0.5 is read as 50 and
    // kept, while an infinite type does not end the list. Falling x loads unchanged but fails
    // validate. An early end marker ends the list with its point placed at the right edge.
    const Case cases[] = {
        { "not a number everywhere", [] (BandValues& b) { b.fill (notANumber); },
          [] (PointList& l) { EXPECT_EQ (l.count(), 16); EXPECT_EQ (l.head->y, 0.0); } },
        { "infinite positions", [] (BandValues& b) { value (b, 1, BandPoints::pointX) = -infinity; value (b, 2, BandPoints::pointY) = infinity; },
          [] (PointList& l) { EXPECT_EQ (l.at (1)->x, 0.0); EXPECT_EQ (l.at (2)->y, 0.0); } },
        { "a point beyond the right edge ends the list there", [] (BandValues& b) { value (b, 2, BandPoints::pointX) = 1.0e300; },
          [] (PointList& l) { EXPECT_EQ (l.count(), 3); EXPECT_EQ (l.at (2)->x, 680.0); } },
        { "types outside the known kinds", [] (BandValues& b) { value (b, 1, BandPoints::segmentType) = 0.5; value (b, 2, BandPoints::segmentType) = infinity; },
          [] (PointList& l) { EXPECT_EQ (l.at (1)->type, 50); EXPECT_EQ (l.count(), 4); } },
        { "falling x", [] (BandValues& b) { value (b, 1, BandPoints::pointX) = 0.9; },
          [] (PointList& l) { EXPECT_FALSE (l.head->validate()); EXPECT_EQ (l.count(), 4); } },
        { "an end marker before the last point", [] (BandValues& b) { value (b, 2, BandPoints::segmentType) = 0.1; },
          [] (PointList& l) { EXPECT_EQ (l.count(), 2); EXPECT_EQ (l.at (1)->x, 680.0); } },
        { "all zero", [] (BandValues& b) { b.fill (0.0); },
          [] (PointList& l) { EXPECT_EQ (l.count(), 16); } },
        { "non-numeric horizontal ranges", [] (BandValues& b)
          {
              for (int p = 0; p < 4; ++p)
                  for (int g = 0; g < 3; ++g)
                  {
                      group (b, p, g, BandPoints::modulationMode) = 0.01;
                      // Mode 0.01 with NaN or infinite amounts must load with every amount at
                      // zero.
                      group (b, p, g, BandPoints::modulationAmount) = (p + g) % 2 == 0 ? notANumber : infinity;
                  }
          },
          [] (PointList& l)
          {
              for (int p = 0; p < 4; ++p)
                  for (const auto& m : l.at (p)->modulation)
                      EXPECT_EQ (m.amount, 0.0);
          } },
        { "horizontal ranges far too wide", [] (BandValues& b)
          {
              for (int p = 0; p < 4; ++p)
              {
                  group (b, p, 0, BandPoints::modulationMode) = 0.01;
                  // An amount of 1e300 cannot shrink into the gap between neighbours, so fitting
                  // must end with the group switched off.
                  group (b, p, 0, BandPoints::modulationAmount) = 1.0e300;
              }
          },
          [] (PointList& l)
          {
              for (int p = 0; p < 4; ++p)
                  EXPECT_EQ (l.at (p)->modulation[0].mode, SplinePoint::modulationOff) << p;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto band = base;
        c.spoil (band);
        for (size_t i = 480; i < band.size(); ++i)
            band[i] = 0.75;

        PointList list (band.data(), 680.0, 350.0);
        // The results of validate are ignored; repeated calls on spoiled data must still leave
        // finite values and no more than sixteen points.
        for (int i = 0; i < 3; ++i)
            list.head->validate();
        // Fitting runs on every point before the checks, because the wide-range case expects the
        // groups already switched off.
        for (auto* p = list.head; p != nullptr; p = p->next)
            p->shrinkModulationToFit();
        c.check (list);

        EXPECT_LE (list.count(), 16);
        for (auto* p = list.head; p != nullptr; p = p->next)
        {
            for (double v : { p->x, p->y, p->h1x, p->h1y, p->h2x, p->h2y })
                EXPECT_TRUE (std::isfinite (v));
            for (const auto& m : p->modulation)
                EXPECT_TRUE (std::isfinite (m.amount));
        }

        list.head->writeToBandArray();
        for (size_t i = 480; i < band.size(); ++i)
            ASSERT_EQ (band[i], 0.75) << i;
    }
}

TEST (SplinePointModel, HitTestReachesFivePixelsFromAPointAndFourFromAHandle)
{
    auto band = makeBand ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 1, 0.25, 0.25 }, { 1.0, 0.5, 2, 0.75, 0.25 } });
    // At 400 × 200, point 1 is at (200, 100) and point 2's handle at (300, 50).
    PointList list (band.data(), 400.0, 200.0);
    auto* linearPoint = list.at (1);   // at (200, 100), with a stored but unused handle at (100, 50)
    auto* curved = list.at (2);        // handle at (300, 50)

    // (205, 95) hits although it is about 7.1 px away in a straight line, while (206, 100) at 6 px
    // misses, so the reach is measured along each axis.
    EXPECT_TRUE (linearPoint->hitTest (205.0, 95.0));
    EXPECT_TRUE (linearPoint->hoverPoint);
    EXPECT_FALSE (linearPoint->hitTest (206.0, 100.0));
    // A linear segment's stored handle takes no hits.
    EXPECT_FALSE (linearPoint->hitTest (100.0, 50.0));   // a linear segment has no handle
    EXPECT_TRUE (curved->hitTest (304.0, 46.0));
    EXPECT_TRUE (curved->hoverHandle1);
    EXPECT_FALSE (curved->hoverPoint);
    // A miss also clears the hover flag the earlier hit set.
    EXPECT_FALSE (curved->hitTest (305.0, 50.0));
    EXPECT_FALSE (curved->hoverHandle1);
}

TEST (SplinePointModel, ModulationRangesDragAndShrinkWithinBounds)
{
    auto band = makeBand ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 1 }, { 1.0, 0.5, 1 } });
    group (band, 1, 0, BandPoints::modulationMode) = 0.02;
    group (band, 1, 0, BandPoints::modulationAmount) = 0.1;
    PointList list (band.data(), 400.0, 200.0);
    auto* p = list.at (1);

    // Grabbing 38 px below the point starts a drag on group 0.
    ASSERT_TRUE (p->hitTestModulation (200.0, 100.0 + 0.19 * 200.0, false, 0));
    EXPECT_TRUE (p->modulation[0].dragging);
    // Dragging onto the point floors the amount at 0.05 instead of zero.
    p->setModulationAmountFromDrag (200.0, 100.0, 0);   // dragged down to nothing
    EXPECT_EQ (p->modulation[0].amount, 0.05);

    // A horizontal range around x = 200 fits between the neighbours at 0 and 400 once it
    // reaches no further than 200 px either side: 1.5 → 1.2 → 0.96 (192 px each side).
    p->modulation[0] = { SplinePoint::modulationHorizontal, 0, 1.5, 0.0, 0, false };
    // One call keeps scaling by 0.8 until the range fits and returns false because it had to
    // shrink; the second call returns true because nothing changed.
    EXPECT_FALSE (p->shrinkModulationToFit());
    EXPECT_NEAR (p->modulation[0].amount, 1.5 * 0.8 * 0.8, 1e-12);
    EXPECT_TRUE (p->shrinkModulationToFit());

    // With no room at all it ends switched off.
    list.at (0)->modulation[0] = { SplinePoint::modulationHorizontal, 0, 1.0, 0.0, 0, false };
    list.at (0)->shrinkModulationToFit();
    EXPECT_EQ (list.at (0)->modulation[0].mode, SplinePoint::modulationOff);

    // An unmodulated handle-1 speed is written as the stored constant, in the point too.
    p->modulation[1].speed = 0.0;
    // Writing also updates the point's own speed, so the model and the array agree after saving.
    list.head->writeToBandArray();
    EXPECT_EQ (group (band, 1, 1, BandPoints::modulationSpeed), 0.49751243781094534);
    EXPECT_EQ (p->modulation[1].speed, 0.49751243781094534);
}

TEST (SplinePointModel, RandomPlacementIsRepeatableAndLandsBetweenTheNeighbours)
{
    std::vector<int> first, second;
    // The same seed must give the same 1000 values, within 0 to 32767.
    SplinePoint::seedRandom (123);
    for (int i = 0; i < 1000; ++i)
        first.push_back (SplinePoint::nextRandom());
    SplinePoint::seedRandom (123);
    for (int i = 0; i < 1000; ++i)
        second.push_back (SplinePoint::nextRandom());
    EXPECT_EQ (first, second);
    EXPECT_GE (*std::min_element (first.begin(), first.end()), 0);
    EXPECT_LE (*std::max_element (first.begin(), first.end()), 32767);
    EXPECT_GT (*std::max_element (first.begin(), first.end()), 30000);   // the whole range is used

    // A seed above the signed 32-bit range shows that the full unsigned seed is accepted.
    for (const std::uint32_t seed : { 1u, 2u, 77u, 4000000000u })
        for (const int type : { 1, 2, 3 })
        {
            SCOPED_TRACE ("seed " + std::to_string (seed) + ", type " + std::to_string (type));
            auto band = makeBand ({ { 0.0, 0.5, 0 }, { 0.25, 0.5, 1 }, { 0.75, 0.5, 2, 0.6, 0.1 }, { 1.0, 0.5, 1 } });
            PointList list (band.data(), 680.0, 350.0);
            SplinePoint::seedRandom (seed);
            // Point 1 is at 170, and the next segment's handle is at 0.6 × 680 = 408. The new
            // point must land between them, and any handle must lie between 170 and the new x.
            auto* added = list.at (1)->insertAfter (type);
            ASSERT_NE (added, nullptr);
            EXPECT_GE (added->x, 170.0);
            EXPECT_LE (added->x, 0.6 * 680.0);
            EXPECT_GE (added->y, 0.0);
            EXPECT_LE (added->y, 350.0);
            if (type != 1)
            {
                EXPECT_GE (added->h1x, 170.0);
                EXPECT_LE (added->h1x, added->x);
            }
            EXPECT_TRUE (list.head->validate());
        }
}
