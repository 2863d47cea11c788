#pragma once

// Band point arrays and point lists for the tests of the spline point model, the selection
// box and the spline editor.

#include "engine/EnvelopeSegment.h"
#include "widgets/SplinePoint.h"

#include <array>
#include <initializer_list>
#include <memory>

namespace splinetest
{
    using BandValues = std::array<double, BandPoints::arraySize>;

    /** One stored point as fractions of the area, y from the top. */
    struct StoredPoint
    {
        double x, y;
        int type;
        double h1x = 0.0, h1y = 0.0, h2x = 0.0, h2y = 0.0;
    };

    /** A band point array as the point writer stores one: the points, the handle-1 speed
        of an unmodulated handle, and end markers after the last point. */
    inline BandValues makeBand (std::initializer_list<StoredPoint> points)
    {
        BandValues values {};
        int i = 0;
        for (const auto& p : points)
        {
            double* b = values.data() + BandPoints::indexOf (i, 0);
            b[BandPoints::pointX] = p.x;
            b[BandPoints::pointY] = p.y;
            b[BandPoints::handle1X] = p.h1x;
            b[BandPoints::handle1Y] = p.h1y;
            b[BandPoints::handle2X] = p.h2x;
            b[BandPoints::handle2Y] = p.h2y;
            b[BandPoints::segmentType] = p.type / 100.0;
            b[BandPoints::modulationGroupStart[1] + BandPoints::modulationSpeed] = BandPoints::handle1ZeroSpeed;
            ++i;
        }
        for (; i < BandPoints::maxPoints; ++i)
            values[(size_t) BandPoints::indexOf (i, BandPoints::segmentType)] = 0.1;
        return values;
    }

    /** n points: the start, n − 2 linear points at even steps, a linear last point at 1. */
    inline BandValues evenBand (int n)
    {
        BandValues values = makeBand ({});
        for (int i = 0; i < n; ++i)
        {
            double* b = values.data() + BandPoints::indexOf (i, 0);
            b[BandPoints::pointX] = n > 1 ? (double) i / (n - 1) : 0.0;
            b[BandPoints::pointY] = 0.25 + 0.5 * (i % 2);
            b[BandPoints::segmentType] = i == 0 ? 0.0 : 0.01;
            b[BandPoints::modulationGroupStart[1] + BandPoints::modulationSpeed] = BandPoints::handle1ZeroSpeed;
        }
        return values;
    }

    /** A point list read from an array, freed with the object. */
    struct PointList
    {
        PointList (double* band, double width, double height, SplineOscillatorEditor* editor = nullptr)
        {
            head = new SplinePoint (SplinePoint::start, nullptr, nullptr);
            head->setSize (width, height);
            head->editor = editor;
            head->bandArray = band;
            head->renumber();
            head->readFromBandArray();
        }

        ~PointList()
        {
            head->freeFollowing();
            delete head;
        }

        /** Point i of the list (null past the end). */
        SplinePoint* at (int i) const
        {
            auto* node = head;
            while (node != nullptr && i-- > 0)
                node = node->next;
            return node;
        }

        int count() const { return head->countPoints(); }

        SplinePoint* head;
    };
}
