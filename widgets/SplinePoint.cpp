/*
 * Keeps the envelope's points as a heap-allocated doubly linked list whose head is the first
 * point, and moves them between pixel positions and the band point array, where each coordinate is
 * stored as a fraction of a slot size. readFromBandArray rebuilds the list from the array,
 * stopping at the first point on the right edge or at the first end marker; writeToBandArray
 * validates the list, writes it back, marks every later slot as ended and tells the editor.
 * Setters, insertion and removal keep points ordered from 0 to width, handles between their
 * segment's points, and horizontal modulation ranges clear of their neighbours, shrinking or
 * switching ranges off when they no longer fit. After any change to the links, indices and the
 * head and last caches must be renewed through renumber and refreshLastCaches before the next read
 * or write.
 */
#include "widgets/SplinePoint.h"

#include "engine/EnvelopeSegment.h"
#include "widgets/SplineOscillatorEditor.h"

#include <algorithm>
#include <cmath>

// Process-wide grid lock, read by snapX and snapY with relaxed loads; while it is set, every x or
// y the setters take is rounded to the grid.
std::atomic<bool> gridLockActive { false };

namespace
{
    // Shared state of the pseudo-random generator behind point placement; seedRandom resets it and
    // nextRandom advances it.
    std::atomic<std::uint32_t> randomState { 1u };

    // Stored values that are NaN or infinite read as 0, so a damaged array still gives finite
    // positions.
    double finiteOrZero (double v) noexcept { return std::isfinite (v) ? v : 0.0; }

    // The segment types that own handle 1; of these, only cubic also owns handle 2.
    bool isCurved (int type) noexcept { return type == SplinePoint::quadratic || type == SplinePoint::cubic; }

    // A range is shrunk by a fifth per try; from the largest amount a stored array can hold
    // this ends well within this many tries, and the cap keeps it bounded whatever comes in.
    constexpr int maxShrinkTries = 256;
    // Horizontal modulation whose amount falls below this while it is being shrunk is switched off
    // instead of kept.
    constexpr double smallestAmount = 0.001;
}

//==============================================================================
SplinePoint::SplinePoint (int newType, SplinePoint* previous, SplinePoint* listHead)
    : type (newType)
{
    // Linked in after previous and before previous's former successor.
    if (previous != nullptr)
    {
        prev = previous;
        next = previous->next;
        if (next != nullptr)
            next->prev = this;
        previous->next = this;
    }

    // Without a predecessor the node starts a list of its own and is its own head, with no size,
    // editor or band array taken from anywhere.
    if (prev == nullptr)
    {
        head = this;
        return;
    }

    // Size, editor and band array come from the head, so the whole list shares one frame;
    // renumbering from the head gives the new node its index.
    head = listHead != nullptr ? listHead : previous->findHead();
    width = head->width;
    height = head->height;
    editor = head->editor;
    bandArray = head->bandArray;
    head->renumber();
}

//==============================================================================
// List helpers

SplinePoint* SplinePoint::findHead()
{
    // Walks back to the node with no predecessor; this walk, like the others here, takes time
    // linear in the list's length.
    auto* node = this;
    while (node->prev != nullptr)
        node = node->prev;
    return node;
}

// The last point is the final node before the first end-marker node or before the list's end, so
// end-marker nodes never count as points.
SplinePoint* SplinePoint::findLast()
{
    auto* node = findHead();
    while (node->next != nullptr && node->next->type != endMarker)
        node = node->next;
    return node;
}

bool SplinePoint::isLast()
{
    return findLast() == this;
}

// Caches head and last in every node; needed after any insertion or removal, since until then
// those caches are stale.
void SplinePoint::refreshLastCaches()
{
    auto* lastPoint = findLast();
    auto* listHead = findHead();
    for (auto* node = listHead; node != nullptr; node = node->next)
    {
        node->last = lastPoint;
        node->head = listHead;
    }
}

// Counts from this node up to the last point inclusive; called on the head, it gives the number of
// points that insertAfter checks against maxPoints.
int SplinePoint::countPoints()
{
    int count = 0;
    auto* lastPoint = findLast();
    for (auto* node = this; node != nullptr; node = node->next)
    {
        ++count;
        if (node == lastPoint)
            break;
    }
    return count;
}

// Like the other list walks here, this reaches only this node and those after it; call it on the
// head for the whole list.
void SplinePoint::setEditorForList (SplineOscillatorEditor* newEditor)
{
    for (auto* node = this; node != nullptr; node = node->next)
        node->editor = newEditor;
}

void SplinePoint::setBandArrayForList (double* newBandArray)
{
    for (auto* node = this; node != nullptr; node = node->next)
        node->bandArray = newBandArray;
}

// Only finite, positive sizes are taken, since writeOwnValues divides by them to get fractions.
void SplinePoint::setSize (double newWidth, double newHeight)
{
    if (std::isfinite (newWidth) && newWidth > 0.0)
        width = newWidth;
    if (std::isfinite (newHeight) && newHeight > 0.0)
        height = newHeight;
}

void SplinePoint::copySizeFromHead()
{
    auto* listHead = findHead();
    for (auto* node = this; node != nullptr; node = node->next)
    {
        node->width = listHead->width;
        node->height = listHead->height;
    }
}

// Each index is its predecessor's plus one and the head's is 0; started mid-list, this relies on
// the predecessor's index already being right.
void SplinePoint::renumber()
{
    for (auto* node = this; node != nullptr; node = node->next)
        node->index = node->prev != nullptr ? node->prev->index + 1 : 0;
}

void SplinePoint::clearModulationDragging()
{
    for (auto* node = this; node != nullptr; node = node->next)
        for (auto& group : node->modulation)
            group.dragging = false;
}

bool SplinePoint::isDraggingModulation() const
{
    for (auto* node = this; node != nullptr; node = node->next)
        for (auto& group : node->modulation)
            if (group.dragging)
                return true;
    return false;
}

void SplinePoint::clearGrabFlags()
{
    for (auto* node = this; node != nullptr; node = node->next)
        node->grabPoint = node->grabHandle1 = node->grabHandle2 = false;
}

// Deletes every node after this one and makes this node the tail.
void SplinePoint::freeFollowing()
{
    auto* node = next;
    next = nullptr;
    while (node != nullptr)
    {
        auto* following = node->next;
        delete node;
        node = following;
    }
}

// Detaches the node and joins its neighbours; it neither deletes the node nor renumbers the list,
// which the caller must do.
void SplinePoint::unlink() noexcept
{
    if (prev != nullptr)
        prev->next = next;
    if (next != nullptr)
        next->prev = prev;
    prev = next = nullptr;
}

// A point always has its point element; handle 1 exists only on curved types and handle 2 only on
// cubic ones.
bool SplinePoint::hasElement (int which) const noexcept
{
    if (which == handle1Element)
        return isCurved (type);
    if (which == handle2Element)
        return type == cubic;
    return true;
}

//==============================================================================
// Reading and writing

double* SplinePoint::coordinate (int slot) noexcept
{
    // The slot order matches the stored array: x, y, handle 1 x and y, handle 2 x and y; any slot
    // past 4 maps to h2y.
    switch (slot)
    {
        case 0: return &x;
        case 1: return &y;
        case 2: return &h1x;
        case 3: return &h1y;
        case 4: return &h2x;
        default: return &h2y;
    }
}

void SplinePoint::readFromBandArray()
{
    // Reads only when this node can address a slot of the array; called on the head, it rebuilds
    // the whole list.
    if (bandArray == nullptr || index < 0 || index >= maxPoints)
        return;

    // Everything after this node is rebuilt from the array, so no old node survives the read.
    freeFollowing();

    for (auto* node = this; node != nullptr;)
    {
        const double* values = node->bandArray + BandPoints::indexOf (node->index, 0);

        for (int slot = 0; slot < 6; ++slot)
        {
            // A fraction of 0.5 with a slot size of 400 gives a coordinate of 200 pixels.
            const double fraction = finiteOrZero (values[BandPoints::pointX + slot]);
            *node->coordinate (slot) = fraction * node->sizeForSlot (slot);
            // Each pixel value is remembered together with the fraction it came from, so writing
            // an unmoved coordinate returns exactly the same fraction.
            node->stored[slot] = { fraction, *node->coordinate (slot), true };
        }
        node->type = BandPoints::readStoredInt (values[BandPoints::segmentType]);

        for (int g = 0; g < BandPoints::modulationGroups; ++g)
        {
            const double* group = values + BandPoints::modulationGroupStart[g];
            auto& m = node->modulation[g];
            m.mode = BandPoints::readStoredInt (group[BandPoints::modulationMode]);
            // Amounts are stored halved, so a stored 0.25 reads as 0.5 here; writeOwnValues halves
            // the amount again.
            m.amount = 2.0 * finiteOrZero (group[BandPoints::modulationAmount]);
            m.source = BandPoints::readStoredInt (group[BandPoints::modulationSource]);
            m.speed = finiteOrZero (group[BandPoints::modulationSpeed]);
            m.shape = BandPoints::readStoredInt (group[BandPoints::modulationShape]);
            m.dragging = false;
        }

        // A point short of the right edge always has a successor, up to the last slot.
        if (node->stored[0].fraction < 1.0 && node->index < maxPoints - 1)
        {
            // The successor starts as an end marker and the next pass reads its real type, so a
            // stored end marker in that slot ends the list at findLast below.
            auto* following = new SplinePoint (endMarker, node, node->findHead());
            following->index = node->index + 1;
            node = following;
        }
        else
        {
            // A point on the right edge (a fraction of 1.0 or more), or one in the last slot, ends
            // the read.
            node = nullptr;
        }
    }

    // The list ends before the first end marker; what the array holds after it is kept
    // there but is no part of the list.
    findLast()->freeFollowing();
    refreshLastCaches();
    // validate may correct one problem it meets, such as setting the last point's x to the width.
    validate();
}

void SplinePoint::writeOwnValues()
{
    // This node's values start at indexOf(index, 0); writeToBandArray has already checked index
    // against maxPoints.
    double* values = bandArray + BandPoints::indexOf (index, 0);

    for (int slot = 0; slot < 6; ++slot)
    {
        const double pixels = *coordinate (slot);
        auto& memo = stored[slot];
        // Only a coordinate that changed since it was read or last written gets a new fraction,
        // pixels over slot size: 150 over 400 gives 0.375.
        if (! (memo.known && memo.pixels == pixels))
            memo = { pixels / sizeForSlot (slot), pixels, true };
        values[BandPoints::pointX + slot] = memo.fraction;
    }
    // Integers are stored divided by 100 and read back through readStoredInt.
    values[BandPoints::segmentType] = type / 100.0;

    // A zero speed on handle 1's modulation is replaced before writing, in the node as well as in
    // the array.
    if (modulation[1].speed == 0.0)
        modulation[1].speed = BandPoints::handle1ZeroSpeed;

    for (int g = 0; g < BandPoints::modulationGroups; ++g)
    {
        double* group = values + BandPoints::modulationGroupStart[g];
        const auto& m = modulation[g];
        group[BandPoints::modulationMode] = m.mode / 100.0;
        group[BandPoints::modulationAmount] = m.amount * 0.5;
        group[BandPoints::modulationSource] = m.source / 100.0;
        group[BandPoints::modulationSpeed] = m.speed;
        group[BandPoints::modulationShape] = m.shape / 100.0;
    }
}

void SplinePoint::markEndAfter()
{
    // Every slot after this point is marked as ended, so a later read stops here even where the
    // array still holds old points.
    for (int i = index + 1; i < maxPoints; ++i)
        bandArray[BandPoints::indexOf (i, BandPoints::segmentType)] = endMarker / 100.0;
}

void SplinePoint::writeToBandArray()
{
    // Its result is ignored: validate corrects at most one problem per call, and the write goes
    // ahead either way.
    validate();

    if (bandArray == nullptr || index < 0 || index >= maxPoints)
        return;

    auto* lastPoint = findLast();
    for (auto* node = this; node != nullptr; node = node->next)
    {
        // Writing stops at the last point, or earlier at a node that cannot address the array.
        if (node->index < 0 || node->index >= maxPoints || node->bandArray == nullptr)
            break;

        node->writeOwnValues();

        if (node == lastPoint)
        {
            node->markEndAfter();
            break;
        }
    }

    // Reached only after the early checks passed, so the editor hears of each write that began.
    if (editor != nullptr)
        editor->bandArrayWritten();
}

//==============================================================================
// Geometry

bool SplinePoint::linkedEnds() const noexcept
{
    // The ends are linked only while an editor is set and its independentEnds is false.
    return editor != nullptr && ! editor->independentEnds;
}

double SplinePoint::snapX (double v) const noexcept
{
    if (! gridLockActive.load (std::memory_order_relaxed))
        return v;
    // Rounds to the nearest grid line and clamps the result to 0..width: with a step of 25, 37
    // becomes 25 and 38 becomes 50.
    const double step = width / gridColumns;
    return juce::jlimit (0.0, width, step * std::floor (v / step + 0.5));
}

double SplinePoint::snapY (double v) const noexcept
{
    if (! gridLockActive.load (std::memory_order_relaxed))
        return v;
    const double step = height / gridRows;
    return juce::jlimit (0.0, height, step * std::floor (v / step + 0.5));
}

double SplinePoint::horizontalHalfRange (int group) const noexcept
{
    // The group index is clamped to 0..2. The half range is amount times width over two: 0.2 on a
    // width of 400 reaches 40 pixels each side. It is 0 unless the group is horizontal.
    const auto& m = modulation[juce::jlimit (0, 2, group)];
    return m.mode == modulationHorizontal ? m.amount * width * 0.5 : 0.0;
}

double SplinePoint::verticalHalfRange (int group) const noexcept
{
    const auto& m = modulation[juce::jlimit (0, 2, group)];
    return m.mode == modulationVertical ? m.amount * height * 0.5 : 0.0;
}

double SplinePoint::leftExtent() const noexcept
{
    // A curved point's left reach starts at handle 1, which lies left of the point.
    return isCurved (type) ? h1x - horizontalHalfRange (1) : x - horizontalHalfRange (0);
}

double SplinePoint::rightExtent() const noexcept
{
    return x + horizontalHalfRange (0);
}

bool SplinePoint::setX (double v, int which)
{
    if (! std::isfinite (v))
        return false;

    // Snapping comes first, so every check below applies to the snapped position; a refused
    // position leaves the node unchanged.
    v = snapX (v);
    const bool horizontal0 = modulation[0].mode == modulationHorizontal;
    const bool horizontal1 = modulation[1].mode == modulationHorizontal;
    const bool horizontal2 = modulation[2].mode == modulationHorizontal;

    if (which == pointElement)
    {
        const double half = horizontalHalfRange (0);
        const double lo = v - half, hi = v + half;

        // The first and the last point stay at the edges.
        if (lo < 0.0 || hi > width || isHead() || isLast())
            return false;
        // The point, counting its own range, must stay strictly right of its predecessor.
        if (lo <= prev->x)
            return false;

        if (isCurved (type))
        {
            if (lo <= h1x || (horizontal1 && lo <= h1x + horizontalHalfRange (1)))
                return false;
            if (type == cubic && ((horizontal2 && lo <= h1x + horizontalHalfRange (2)) || lo <= h2x))
                return false;
        }

        // The range may neither reach the next segment's leftmost element nor overlap the previous
        // point's right range.
        if ((next != nullptr && hi >= next->leftExtent()) || lo <= prev->rightExtent())
            return false;

        x = v;
        return true;
    }

    // The head has no handles to move.
    if (isHead())
        return false;

    if (which == handle1Element)
    {
        const double half = horizontalHalfRange (1);
        const double lo = v - half, hi = v + half;

        // Handle 1, counting its range, stays inside 0..width and strictly between the previous
        // point and its own point.
        if (lo < 0.0 || hi > width || hi >= x || lo <= prev->x)
            return false;
        if (type == cubic && (hi >= h2x || (horizontal2 && hi >= h2x - horizontalHalfRange (2))))
            return false;
        if ((horizontal0 && hi >= x - horizontalHalfRange (0)) || lo <= prev->rightExtent())
            return false;

        // The next segment's handles and point are checked against the handle's range as well.
        if (next != nullptr)
        {
            if (next->type == cubic && hi >= next->h2x)
                return false;
            if (isCurved (next->type) && hi >= next->h1x)
                return false;
            if (hi >= next->x && ! isLast())
                return false;
        }

        h1x = v;
        validate();
        return true;
    }

    if (which == handle2Element)
    {
        // Handle 2 stays right of handle 1 and its range, and left of its own point.
        if (horizontal1 && v < h1x + horizontalHalfRange (1))
            return false;

        const double half = horizontalHalfRange (2);
        const double lo = v - half, hi = v + half;

        if (lo < 0.0 || hi > width || hi >= x || h1x >= lo)
            return false;

        h2x = v;
        validate();
        return true;
    }

    return false;
}

bool SplinePoint::setY (double v, int which)
{
    // Heights outside 0..height are refused, not clamped.
    if (! std::isfinite (v) || v < 0.0 || v > height)
        return false;

    v = snapY (v);

    // Handles move freely in height; validate then checks the list.
    if (which == handle1Element || which == handle2Element)
    {
        (which == handle1Element ? h1y : h2y) = v;
        validate();
        return true;
    }

    y = v;

    // The envelope wraps from its last point to its first: while the ends are linked they
    // share one height, whichever of them moved.
    if (linkedEnds())
    {
        auto* lastPoint = findLast();
        auto* listHead = findHead();
        if (this == listHead && lastPoint != this)
            lastPoint->y = v;
        else if (this == lastPoint && listHead != this)
            listHead->y = v;
    }
    return true;
}

//==============================================================================
bool SplinePoint::validate()
{
    // Each node is checked once per call; the walk is as long as the list.
    for (auto* node = this; node != nullptr; node = node->next)
    {
        // Each failing check returns false at once, so one call corrects at most one problem; some
        // problems are corrected, others only reported.
        if (node->isHead() && node->index != 0)
        {
            node->index = 0;
            return false;
        }

        const bool nodeIsLast = node->isLast();
        const double w = node->width, h = node->height;

        // The last point is pinned to the right edge.
        if (nodeIsLast && node->x != w)
        {
            node->x = w;
            return false;
        }

        if (node->x < 0.0 || node->x > w || node->y < 0.0 || node->y > h || node->h1x < 0.0 || node->h1x > w)
            return false;

        // A negative handle 1 height is set to 0; one above the height is only reported.
        if (node->h1y < 0.0 || node->h1y > h)
        {
            if (node->h1y < 0.0)
                node->h1y = 0.0;
            return false;
        }

        // Handle 1 is pulled back onto its point when it has passed it.
        if (node->h1x > node->x)
        {
            node->h1x = node->x;
            return false;
        }

        if (node->type == cubic && (node->h1x > node->h2x || node->h2x < 0.0 || node->h2x > w))
            return false;

        if (node->h2y < 0.0 || node->h2y > h)
        {
            if (node->h2y < 0.0)
                node->h2y = 0.0;
            if (node->h2y > h)
                node->h2y = h;
            return false;
        }

        // Reaching the last point means every check passed; its modulation is fitted, and a list
        // of one point has its height set again through setY.
        if (nodeIsLast)
        {
            node->shrinkModulationToFit();
            if (node->isHead())
                node->setY (node->y, pointElement);
            return true;
        }

        // An index out of range, or not one less than the next node's, makes the list renumber
        // from here and refresh its caches.
        if (node->index < 0 || node->index > maxPoints || node->next->index != node->index + 1)
        {
            refreshLastCaches();
            node->renumber();
            return false;
        }

        if (node->x > node->next->x)
            return false;
    }
    return true;
}

bool SplinePoint::hitTest (double px, double py)
{
    // The point answers within 5 pixels each way and a handle within 4, half the size of the
    // squares paint draws; only handles the type has can be hit.
    hoverPoint = std::abs (px - x) <= 5.0 && std::abs (py - y) <= 5.0;
    hoverHandle1 = isCurved (type) && std::abs (px - h1x) <= 4.0 && std::abs (py - h1y) <= 4.0;
    hoverHandle2 = type == cubic && std::abs (px - h2x) <= 4.0 && std::abs (py - h2y) <= 4.0;
    return hoverPoint || hoverHandle1 || hoverHandle2;
}

//==============================================================================
// Inserting and removing

SplinePoint* SplinePoint::insertAfter (int newType)
{
    // Only the three segment types can be inserted, never an end marker; null comes back for any
    // other type or when the list is full.
    if (newType != linear && newType != quadratic && newType != cubic)
        return nullptr;

    auto* listHead = findHead();
    if (listHead->countPoints() >= maxPoints)
        return nullptr;

    // The new point gets a random position between its neighbours and random heights.
    auto* added = new SplinePoint (newType, this, listHead);
    added->randomize();
    listHead->refreshLastCaches();

    auto* lastPoint = listHead->findLast();
    // The new point narrows its neighbours' room, so the horizontal modulation of every point is
    // fitted again.
    for (auto* node = listHead; node != nullptr; node = node->next)
    {
        node->shrinkModulationToFit();
        if (node == lastPoint)
            break;
    }
    return added;
}

// Returns true only when this node was unlinked; deleting it, renumbering and writing are left to
// remove.
bool SplinePoint::removeElement (int which)
{
    // The start point has nothing to remove, whatever type a stored array gave it.
    if (isHead())
        return false;

    const bool lastPoint = isLast();
    const bool inner = prev != nullptr && next != nullptr && ! lastPoint;

    switch (type)
    {
        case linear:
            if (which == pointElement)
            {
                // A linear point is removed only when it lies between two points.
                if (inner)
                {
                    unlink();
                    return true;
                }
            }
            else
            {
                // Linear segments have no handles; asking to remove one only turns off the handle
                // modulation.
                modulation[1].mode = modulation[2].mode = modulationOff;
            }
            break;

        case quadratic:
            if (which == pointElement && inner)
            {
                // Removing a quadratic point keeps its bend by handing its handle to the next
                // segment.
                if (next->type == quadratic)
                {
                    // The next segment takes this one's handle: its own becomes handle 2.
                    next->type = cubic;
                    // For example, when next's handle is at (50,20) and this one's at (30,40),
                    // next ends with handle 1 at (30,40) and handle 2 at (50,20).
                    next->h2x = next->h1x;
                    next->h2y = next->h1y;
                    next->h1x = h1x;
                    next->h1y = h1y;
                    unlink();
                    return true;
                }
                if (next->type == linear)
                {
                    next->type = quadratic;
                    next->h1x = h1x;
                    next->h1y = h1y;
                    unlink();
                    return true;
                }
                if (next->type == cubic)
                {
                    // A cubic next segment has no free handle slot, so the point moves onto its
                    // own handle and its segment becomes a line.
                    x = h1x;
                    y = h1y;
                    type = linear;
                }
            }
            else if (which == handle1Element)
            {
                type = linear;
            }
            modulation[1].mode = modulation[2].mode = modulationOff;
            break;

        case cubic:
            if (which == pointElement)
            {
                // The last cubic point stays as it is.
                if (lastPoint)
                    break;
                // A following line takes both handles and becomes cubic.
                if (inner && next->type == linear)
                {
                    next->type = cubic;
                    next->h1x = h1x;
                    next->h1y = h1y;
                    next->h2x = h2x;
                    next->h2y = h2y;
                    unlink();
                    return true;
                }
                // Otherwise the point moves to handle 2, and the segment becomes quadratic with
                // handle 1 kept.
                x = h2x;
                y = h2y;
                type = quadratic;
            }
            else if (which == handle1Element)
            {
                // Handle 2's position becomes the one remaining handle.
                h1x = h2x;
                h1y = h2y;
                type = quadratic;
            }
            else if (which == handle2Element)
            {
                type = quadratic;
            }
            // Each path that reaches this line leaves the segment without a handle 2.
            modulation[2].mode = modulationOff;
            break;

        default:
            break;
    }
    return false;
}

bool SplinePoint::remove (int which)
{
    // The last point stays: the envelope always reaches the right edge.
    if (which == pointElement && ! isHead() && isLast())
        return false;

    // The head is found first, because this node may be unlinked and deleted below.
    auto* listHead = findHead();
    const bool unlinked = removeElement (which);

    // Indices, caches, checks and the write run on the list without this node, before it is freed.
    listHead->renumber();
    listHead->refreshLastCaches();
    listHead->validate();
    listHead->writeToBandArray();

    // Only an unlinked node is deleted; a converted one stays in the list.
    if (unlinked)
        delete this;
    return unlinked;
}

bool SplinePoint::removeOrConvertAt (double px, double py, int which)
{
    auto* listHead = findHead();
    listHead->clearGrabFlags();
    clearHoverFlags();

    // Points, and anything on the head, go through remove; only handles are turned into points
    // below.
    if (which == pointElement || isHead())
        return remove (which);

    // Turning a handle into a point adds a point: never past the array's capacity.
    if (listHead->countPoints() >= maxPoints)
        return false;

    // Handle 1 becomes a new linear point before this one, at the click, while this segment loses
    // the handle; if setX or setY refuses the click, the random placement stays.
    if (which == handle1Element && isCurved (type))
    {
        auto* before = prev;
        removeElement (handle1Element);
        if (auto* added = before->insertAfter (linear))
        {
            added->setX (px, pointElement);
            added->setY (py, pointElement);
        }
    }
    else if (which == handle2Element && type == cubic)
    {
        // This segment becomes a line, and a quadratic point goes in before it at old handle 2,
        // with old handle 1 as its handle.
        const double oldH1x = h1x, oldH1y = h1y, oldH2x = h2x, oldH2y = h2y;
        type = linear;
        if (auto* added = prev->insertAfter (quadratic))
        {
            // Its handle starts at the segment's start so that neither move blocks the other.
            added->h1x = added->prev->x;
            added->setX (oldH2x, pointElement);
            added->setY (oldH2y, pointElement);
            added->setX (oldH1x, handle1Element);
            added->setY (oldH1y, handle1Element);
        }
    }
    else
    {
        return false;
    }

    listHead->renumber();
    listHead->refreshLastCaches();
    listHead->validate();
    listHead->writeToBandArray();
    // False, since no node was deleted here.
    return false;
}

//==============================================================================
// Modulation

std::pair<double, double> SplinePoint::modulationBounds (int which)
{
    // The head has no room, given as 0..0.
    if (isHead())
        return { 0.0, 0.0 };

    const double pointReach = modulation[0].mode == modulationHorizontal ? horizontalHalfRange (0) : 0.0;

    // A point's range runs from its nearest handle, or from the previous point for a line, up to
    // the next segment's leftmost reach.
    if (which == pointElement)
    {
        const double low = type == cubic ? h2x : (type == quadratic ? h1x : prev->x);
        const double high = next != nullptr ? next->leftExtent() : width;
        return { low, high };
    }

    if (which == handle1Element)
    {
        if (type == cubic)
            return { prev->rightExtent(), h2x - (modulation[2].mode == modulationHorizontal ? horizontalHalfRange (2) : 0.0) };
        if (type == quadratic)
            return { prev->rightExtent(), x - pointReach };
        return { 0.0, 0.0 };
    }

    // Handle 2 lies between handle 1 and the point less the point's range.
    return { h1x, x - pointReach };
}

bool SplinePoint::hitTestModulation (double px, double py, bool openMenu, int which)
{
    which = juce::jlimit (0, 2, which);
    auto& group = modulation[which];
    const double ex = getX (which), ey = getY (which);

    bool hit = false;
    // A vertical range is hit within 5 pixels sideways and within amount times height up or down;
    // a horizontal one the same way, turned on its side.
    if (group.mode == modulationVertical)
        hit = std::abs (px - ex) <= 5.0 && std::abs (py - ey) <= group.amount * height;
    else if (group.mode == modulationHorizontal)
        hit = std::abs (px - ex) <= group.amount * width && std::abs (py - ey) <= 5.0;

    if (! hit)
        return false;

    if (openMenu && editor != nullptr)
        editor->showPointMenu (this);
    // The group stays dragging until clearModulationDragging resets it.
    group.dragging = true;
    return true;
}

void SplinePoint::setModulationAmountFromDrag (double px, double py, int which)
{
    which = juce::jlimit (0, 2, which);
    auto& group = modulation[which];
    const double ex = getX (which), ey = getY (which);

    if (group.mode == modulationVertical)
    {
        // The amount is twice the distance over the height: with a height of 200, the element at
        // 100 and the pointer at 60, it is 0.4, a range of 60..140, which fits and is taken; one
        // reaching past 0 or the height is ignored.
        const double a = std::abs (py - ey) * 2.0 / height;
        if (height >= ey + a * height / 2.0 && ey - a * height / 2.0 >= 0.0)
            group.amount = a;
        // Vertical amounts never go below 0.05, even when the drag was refused.
        if (group.amount < 0.05)
            group.amount = 0.05;
    }
    else if (group.mode == modulationHorizontal)
    {
        const auto [low, high] = modulationBounds (which);
        const double a = std::abs (px - ex) * 2.0 / width;
        // A horizontal amount is taken only when its range stays within modulationBounds;
        // otherwise the old one stays.
        if (high >= ex + a * width / 2.0 && low <= ex - a * width / 2.0)
            group.amount = a;
    }
}

bool SplinePoint::fitsModulation (int g) const noexcept
{
    // Room for group g lies between the previous point's right reach and the next segment's
    // leftmost reach; for handles, the neighbouring elements narrow it further.
    double right = next != nullptr ? next->leftExtent() : width;
    double left = prev != nullptr ? prev->rightExtent() : 0.0;

    if (g == 1)
    {
        double limit = type == quadratic ? x : h2x;
        if (modulation[0].mode == modulationHorizontal)
            limit = x - horizontalHalfRange (0);
        if (type == cubic && modulation[2].mode == modulationHorizontal)
            limit = x - horizontalHalfRange (2);
        right = std::min (right, limit);
    }
    else if (g == 2)
    {
        left = std::max (left, h1x + horizontalHalfRange (1));
    }

    const double position = getX (g);
    const double half = horizontalHalfRange (g);
    return right >= position + half && left <= position - half;
}

bool SplinePoint::shrinkModulationToFit()
{
    bool fittedAtOnce = true;

    for (int g = 0; g < 3; ++g)
    {
        if (g == 1 && ! isCurved (type))
            continue;
        if (g == 2 && type != cubic)
            continue;

        auto& group = modulation[g];
        if (group.mode == modulationOff || group.mode == modulationVertical)
            continue;

        // Each failed try scales the amount by 0.8 (0.5, 0.4, 0.32 and on) until it fits; the
        // group switches off once the amount is below 0.001 or not a number, or after 256 tries.
        for (int tries = 0; ! fitsModulation (g); ++tries)
        {
            fittedAtOnce = false;
            if (! (group.amount >= smallestAmount) || tries >= maxShrinkTries)
            {
                group.mode = modulationOff;
                break;
            }
            group.amount *= 0.8;
        }
    }
    // True only when no group had to shrink or switch off.
    return fittedAtOnce;
}

//==============================================================================
// Placement

void SplinePoint::seedRandom (std::uint32_t seed) noexcept
{
    randomState.store (seed, std::memory_order_relaxed);
}

int SplinePoint::nextRandom() noexcept
{
    auto state = randomState.load (std::memory_order_relaxed);
    std::uint32_t advanced;
    do
    {
        // A linear congruential step applied with compare-exchange, so callers on different
        // threads each advance the state once and get different values.
        advanced = state * 1103515245u + 12345u;
    } while (! randomState.compare_exchange_weak (state, advanced, std::memory_order_relaxed));
    // Bits 16 to 30 of the new state, a value from 0 to 32767.
    return (int) ((advanced >> 16) & 0x7fffu);
}

double SplinePoint::randomBetween (double lo, double hi) noexcept
{
    const double span = hi - lo;
    // An empty, reversed or NaN span gives lo.
    if (! (span > 0.0))
        return lo;
    // Maps 0..32767 onto lo..hi with both ends included: with lo 10 and hi 20, a draw of 16384
    // gives about 15.
    return nextRandom() / (32767.0 / span) + lo;
}

void SplinePoint::randomize()
{
    // The end points keep their x at the edges; inner points are moved, and their handles are
    // drawn in order so that h1x ≤ h2x ≤ x.
    if (! isHead() && ! isLast())
    {
        const double lo = prev != nullptr ? prev->x : 0.0;
        x = randomBetween (lo, next != nullptr ? next->leftExtent() : width);

        if (type == cubic)
        {
            h2x = randomBetween (lo, x);
            h1x = randomBetween (lo, h2x);
        }
        else if (type == quadratic)
        {
            h1x = randomBetween (lo, x);
        }
    }

    // The height goes through setY so linked ends still match; handle heights are set directly.
    setY (randomBetween (0.0, height), pointElement);
    h2y = randomBetween (0.0, height);
    h1y = randomBetween (0.0, height);
}

//==============================================================================
void SplinePoint::paint (juce::Graphics& g, juce::Path& curve, juce::Colour colour)
{
    const auto fx = (float) x, fy = (float) y;

    // Each call adds this point's segment to the shared path; painted from the head in list order,
    // the calls build one connected curve.
    if (isHead())
        curve.startNewSubPath (fx, fy);
    else if (type == linear)
        curve.lineTo (fx, fy);
    else if (type == quadratic)
        curve.quadraticTo ((float) h1x, (float) h1y, fx, fy);
    else if (type == cubic)
        curve.cubicTo ((float) h1x, (float) h1y, (float) h2x, (float) h2y, fx, fy);

    const juce::Colour hoverColour (0xffc8ffc8);

    // Guide lines join each handle to its point; a quadratic's single handle is joined to both
    // ends of its segment.
    if (prev != nullptr && isCurved (type))
    {
        g.setColour (juce::Colour (0x80c8c8c8));
        g.drawLine ((float) prev->x, (float) prev->y, (float) h1x, (float) h1y, 0.5f);
        if (type == quadratic)
            g.drawLine ((float) h1x, (float) h1y, fx, fy, 0.5f);
        else
            g.drawLine ((float) h2x, (float) h2y, fx, fy, 0.5f);

        g.setColour (hoverHandle1 ? hoverColour : colour);
        g.fillRect (juce::Rectangle<float> (8.0f, 8.0f).withCentre ({ (float) h1x, (float) h1y }));

        if (type == cubic)
        {
            const juce::Point<float> centre ((float) h2x, (float) h2y);
            g.setColour (hoverHandle2 ? hoverColour : colour);
            g.fillRect (juce::Rectangle<float> (8.0f, 8.0f).withCentre (centre));
            g.setColour (juce::Colours::black);
            g.drawRect (juce::Rectangle<float> (8.5f, 8.5f).withCentre (centre), 0.5f);
        }
    }

    // The point is drawn last, so it sits above its handles' lines.
    g.setColour (hoverPoint ? hoverColour : colour);
    g.fillRect (juce::Rectangle<float> (10.0f, 10.0f).withCentre ({ fx, fy }));
    g.setColour (juce::Colours::black);
    g.drawRect (juce::Rectangle<float> (11.0f, 11.0f).withCentre ({ fx, fy }), 1.0f);
}
