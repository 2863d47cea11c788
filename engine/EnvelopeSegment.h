#pragma once

#include "engine/SafeMath.h"

#include <array>

/** Layout of a band point array: the 1024 doubles that hold one band's spline points.

    Point i (0..15) takes the 30 values from index 30 × i; everything from index 480 on is
    unused. The editor, the state format and the renderer all read and write through these
    offsets, so a change here changes every stored shape.
*/
namespace BandPoints
{
    constexpr int arraySize = 1024;
    constexpr int maxPoints = 16;
    constexpr int valuesPerPoint = 30;

    // Offsets inside one point (b = valuesPerPoint × i).
    constexpr int pointX = 1;
    constexpr int pointY = 2;
    constexpr int handle1X = 3;
    constexpr int handle1Y = 4;
    constexpr int handle2X = 5;
    constexpr int handle2Y = 6;
    constexpr int segmentType = 7;  // type / 100

    // The three modulation groups: the point itself, handle 1, handle 2.
    constexpr int modulationGroups = 3;
    inline constexpr int modulationGroupStart[modulationGroups] = { 8, 13, 18 };

    // Offsets inside one modulation group.
    constexpr int modulationMode = 0;    // mode / 100
    constexpr int modulationAmount = 1;  // amount × 0.5
    constexpr int modulationSource = 2;  // source / 100
    constexpr int modulationSpeed = 3;   // unscaled
    constexpr int modulationShape = 4;   // shape / 100

    /** What the point model stores for a handle-1 speed of 0 (the double nearest 1/2.01). */
    constexpr double handle1ZeroSpeed = 0.49751243781094534;

    /** Index of value `offset` of point `point`. */
    constexpr int indexOf (int point, int offset) noexcept { return valuesPerPoint * point + offset; }

    /** Reads back an integer field stored as value / 100: the float sum v × 100 + 0.5,
        truncated toward zero. Outside values saturate; NaN reads as 0. */
    inline int readStoredInt (double stored) noexcept
    {
        return saturatingInt ((float) (stored * 100.0) + 0.5f);
    }
}

/** Kinds of point, as stored (× 1/100) and as rendered. */
enum class SegmentType : int
{
    start = 0,      // the curve's first point; also ends a list when it appears later
    linear = 1,
    quadratic = 2,
    cubic = 3,
    endMarker = 10
};

/** One modulation setting of a point or handle. Kept, converted and compared so that a
    change to it counts as a change of the shape; the renderer does not draw it. */
struct EnvelopeModulation
{
    int mode = 0;
    float amount = 0.0f;  // the stored amount × 0.5
    float speed = 0.0f;
    int shape = 0;
    int source = 0;
};

/** Render form of one stored point: its position, its two handles, its type and its three
    modulation groups. A default segment is an end marker. Two segments compare equal when
    everything that can change the shape is equal (the modulation amount is not compared;
    a NaN coordinate is never equal, so such a point always counts as changed). */
struct EnvelopeSegment
{
    float x[3] { 0.0f, 0.0f, 0.0f };  // point, handle 1, handle 2
    float y[3] { 0.0f, 0.0f, 0.0f };
    int type = (int) SegmentType::endMarker;
    EnvelopeModulation modulation[BandPoints::modulationGroups];

    bool operator== (const EnvelopeSegment& other) const noexcept;
    bool operator!= (const EnvelopeSegment& other) const noexcept { return ! (*this == other); }
};

using EnvelopeSegments = std::array<EnvelopeSegment, BandPoints::maxPoints>;

/** Converts all 16 points of a band point array (1024 doubles) into render form, also those
    after the end of the list. A null array leaves `out` untouched. */
void convertPointsForRendering (EnvelopeSegment out[BandPoints::maxPoints], const double* points);

/** One render state: draws a segment list into a table of one envelope cycle.

    At each render it copies the 16 segments of its source list, makes every type other than
    0..3 an end marker and every coordinate a finite value in 0..1, then draws the pieces
    (linear, quadratic or cubic Bézier, sampled five steps per output sample and filled
    forward), turns every sample v into 1 − v (top of the editor = 1) and repeats the last
    drawn value to the end. Points come from state chunks and shape files, so nothing in
    them can make a piece write outside the table.
*/
class EnvelopeTable
{
public:
    /** The list copied at every render; a null source renders an empty (all-1) table. */
    void setSource (const EnvelopeSegment* newSource) noexcept { source = newSource; }

    /** Draws `length` samples into `table`, which must hold `length` samples already
        cleared to 0. Nothing happens when length < 1; at most
        `TransportGlobals::maxCycleSamples` samples are drawn. */
    void render (int length, float* table) noexcept;

private:
    const EnvelopeSegment* source = nullptr;
    EnvelopeSegments segments;
};
