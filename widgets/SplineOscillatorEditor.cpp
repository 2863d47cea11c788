/*
 * Edits a band's envelope curve as a linked list of spline points built from a band point array,
 * and hands each edit back to that array. On first use the band is read, through the processor
 * when connectToProcessor was called and otherwise from the raw pointer, clamped into 0..1, and
 * turned into points or into a default three-point curve. Mouse, key and menu edits change the
 * points, which write into the editor's own copy, and bandArrayWritten hands that copy over,
 * waiting while a LockedSection is open. A store refused because the band changed elsewhere marks
 * the band replaced, which ends the edit and stops further writes. Loads go through owner
 * callbacks, after any waiting write is flushed.
 */
#include "widgets/SplineOscillatorEditor.h"

#include "engine/EnvelopeSegment.h"
#include "engine/TidewarpAudioProcessor.h"
#include "widgets/MenuPlacement.h"
#include "widgets/ShapeLibrary.h"

#include <cmath>
#include <cstring>

namespace
{
    // The byte count of one whole band array, used by each memcpy to or from the band.
    constexpr int bandArrayBytes = (int) sizeof (double) * BandPoints::arraySize;
    // Only this many leading values are clamped by validateBandArray; any values after them are
    // left as read.
    constexpr int pointValues = BandPoints::maxPoints * BandPoints::valuesPerPoint;   // 480

    // Result ids of the point and background menus; handleMenuResult tells them apart by value and
    // by range, so the three add items must stay consecutive and the quick load ids must stay
    // above every other id.
    enum MenuIds
    {
        deleteItem = 4,
        // result - addLinearItem + SplinePoint::linear gives the point type, so 1000, 1001 and
        // 1002 become linear, linear + 1 and linear + 2.
        addLinearItem = 1000,
        addQuadraticItem = 1001,
        addCubicItem = 1002,
        saveShapeItem = 2003,
        loadShapeItem = 2004,
        gridLockItem = 2005,
        // Name i of the quick load list gets 3000 + i; for example, the fourth name is item 3003.
        quickLoadFirstItem = 3000
    };

    // Inclusive on all four edges, so a press exactly on the right or bottom edge still counts as
    // inside the box.
    bool boxContains (const SquareMarking& marking, double x, double y) noexcept
    {
        const auto& r = marking.box;
        return x >= r.getX() && x <= r.getRight() && y >= r.getY() && y <= r.getBottom();
    }

    // One segment, named by its end point, as the curve draws it.
    void addSegment (juce::Path& path, const SplinePoint& end)
    {
        // A point whose type is none of these three, such as the start point, adds nothing, and
        // the path stays where it was.
        const auto fx = (float) end.x, fy = (float) end.y;
        if (end.type == SplinePoint::linear)
            path.lineTo (fx, fy);
        else if (end.type == SplinePoint::quadratic)
            path.quadraticTo ((float) end.h1x, (float) end.h1y, fx, fy);
        else if (end.type == SplinePoint::cubic)
            path.cubicTo ((float) end.h1x, (float) end.h1y, (float) end.h2x, (float) end.h2y, fx, fy);
    }

    // The next node is read before each visit, and the walk ends at the node findLast returned
    // even when that node's next is not null; it also ends early when visit returns false.
    template <typename Visit>
    void forEachPoint (SplinePoint* first, Visit&& visit)
    {
        if (first == nullptr)
            return;
        auto* lastPoint = first->findLast();
        for (auto* node = first; node != nullptr;)
        {
            auto* following = node == lastPoint ? nullptr : node->next;
            if (! visit (*node))
                return;
            node = following;
        }
    }
}

//==============================================================================
void UpdateParamsFromPointsTimer::trigger()
{
    // The first edit starts a one-second wait; edits during that wait only set pending, so a burst
    // of drags is written about once a second rather than on every move.
    if (! isTimerRunning())
        startTimer (1000);
    else
        pending = true;
}

void UpdateParamsFromPointsTimer::timerCallback()
{
    // Stopped first, so each start fires once; the restart below is the only repeat.
    stopTimer();

    // Hiding the editor writes what waits, so a hidden editor has nothing to write here.
    if (point == nullptr || ! editor.isVisible())
        return;

    editor.writePointsBack();

    // An edit that came in during the wait gets a half-second follow-up write, so the last change
    // of a burst is written too.
    if (pending)
    {
        pending = false;
        startTimer (500);
    }
}

// Drops both the running wait and the pending mark, so nothing that was waiting gets written
// later.
void UpdateParamsFromPointsTimer::cancel() noexcept
{
    stopTimer();
    pending = false;
}

//==============================================================================
SplineOscillatorEditor::LockedSection::LockedSection (SplineOscillatorEditor& e) : editor (e)
{
    // One static CriticalSection is shared by every editor; it is re-entrant, so sections nested
    // on one thread only raise this editor's lockDepth.
    getEditorLock().enter();
    ++editor.lockDepth;
}

SplineOscillatorEditor::LockedSection::~LockedSection()
{
    // A hand-over requested while sections were open runs once the outermost one closes, and only
    // after the lock is released, so the store never runs with the editor lock held.
    --editor.lockDepth;
    getEditorLock().exit();

    if (editor.lockDepth == 0 && editor.handOverDeferred)
        editor.handOver();
}

// A function-local static, created on first use, so every editor and paint take the same lock.
juce::CriticalSection& SplineOscillatorEditor::getEditorLock() noexcept
{
    static juce::CriticalSection lock;
    return lock;
}

//==============================================================================
SplineOscillatorEditor::SplineOscillatorEditor (const juce::String& name,
                                                std::shared_ptr<EventAggregator> aggregator,
                                                const ColourSet* colourSet, double* band,
                                                std::shared_ptr<ComponentRepaintTimer> timer)
    : juce::Component (name)
{
    repaintTimer = std::move (timer);
    lastBlinkTime = juce::Time::getCurrentTime();
    colours = colourSet;
    eventAggregator = aggregator;
    targetArray = band;
    // This test decides which dragged component names count as shape ids; as set here, only
    // factory shapes pass.
    acceptsShapeId = [] (const std::string& id) { return isFactoryShape (id); };

    // Keyboard focus is what lets keyPressed receive Delete and Backspace, which remove a
    // selection.
    setWantsKeyboardFocus (true);
    setBufferedToImage (true);
}

SplineOscillatorEditor::~SplineOscillatorEditor()
{
    // The owner may be taking itself apart around us: no callbacks from here on, only the
    // hand-over of an edit still waiting to be written.
    destroying = true;
    // The shared repaint timer is left first, so it keeps no pointer to this editor.
    leaveRepaintTimer();
    // The waiting edit is written before the timer is cancelled; cancelling first would lose it,
    // because flushPendingWrites writes only when the timer still reports a pending write.
    flushPendingWrites();
    updateTimer.cancel();
    selectionBox.reset();

    // The editor owns the whole list: the points after the first are freed through it, then the
    // first point itself.
    if (firstPoint != nullptr)
    {
        firstPoint->freeFollowing();
        delete firstPoint;
        firstPoint = nullptr;
    }
}

// From here on, readBand and handOver go through these two functions instead of targetArray.
void SplineOscillatorEditor::connectToProcessor (TidewarpAudioProcessor& processor, int slot, int band)
{
    auto* owner = &processor;
    fetchBandArray = [owner, slot, band] (double* destination, std::uint64_t& mark)
    {
        // The mark filled in by the copy is the one setBandArrayIfUnchanged is later given.
        return owner->copyBandArray (band, slot, destination, &mark);
    };
    storeBandArray = [owner, slot, band] (const double* source, std::uint64_t& mark)
    {
        // No value back counts as a refusal. On success the mark moves to the returned value, so
        // the next store is checked against this write, and the band's envelope tables are
        // updated.
        const auto written = owner->setBandArrayIfUnchanged (band, slot, source, mark);
        if (! written.has_value())
            return false;
        mark = *written;
        owner->updateEnvelopeTables (slot, band);
        return true;
    };
}

//==============================================================================
// The band point array

bool SplineOscillatorEditor::readBand (double* destination)
{
    // False when there is neither a processor connection nor a raw array; initialisePoints then
    // leaves bandArray null.
    if (fetchBandArray)
        return fetchBandArray (destination, bandMark);
    if (targetArray == nullptr)
        return false;
    std::memcpy (destination, targetArray, (size_t) bandArrayBytes);
    return true;
}

void SplineOscillatorEditor::handOver()
{
    // Cleared before storing, so the LockedSection destructor does not run a second hand-over for
    // the same request.
    handOverDeferred = false;

    // The one way the editor's points reach the band: every edit ends here.
    if (bandArray != nullptr && ! bandReplaced)
    {
        if (storeBandArray)
        {
            // A refused store means the band is no longer what the editor read: the edit ends here
            // and later hand-overs skip the store.
            if (! storeBandArray (bandArray, bandMark))
                noteBandReplaced();
        }
        else if (targetArray != nullptr)
        {
            std::memcpy (targetArray, bandArray, (size_t) bandArrayBytes);   // the caller's alone
        }
    }

    // Listeners and repaint are skipped during destruction and once the band is replaced,
    // including a refusal just above.
    if (! destroying && ! bandReplaced)
    {
        notifyPointsChanged();
        repaint();
    }
}

void SplineOscillatorEditor::noteBandReplaced()
{
    // The flag stays set from here on, so every later store, timed write and edit is skipped.
    if (bandReplaced)
        return;

    // The points held here are of a curve that is gone: the edit in progress ends (a
    // grabbed point or handle, the box and what it selected, a waiting write) and nothing
    // of it is written. The box is dropped after the call that is using it (mouseDrag
    // keeps its own reference), so it is never destroyed under its own feet.
    bandReplaced = true;
    updateTimer.cancel();
    menuPoint = nullptr;
    dropSelectionBox();
    forEachPoint (firstPoint, [] (SplinePoint& p) { p.clearHoverFlags(); return true; });
    clearSelectedAndDragFlags();

    // Skipped while destroying, because the owner may be taking itself apart.
    if (! destroying && onBandReplaced)
    {
        auto told = onBandReplaced;   // the owner may replace this editor later, not now
        told();
    }
}

void SplineOscillatorEditor::bandArrayWritten()
{
    // Nothing to hand over when the band could not be read.
    if (bandArray == nullptr)
        return;

    // The copy is clamped into 0..1 before it is stored; only the clamping matters here, and the
    // returned validity is unused.
    validateBandArray();

    // Inside a LockedSection the hand-over waits until the outermost section closes.
    if (lockDepth > 0)
        handOverDeferred = true;
    else
        handOver();
}

bool SplineOscillatorEditor::validateBandArray()
{
    if (bandArray == nullptr)
        return false;

    // Points 0 and 1 at the same x: an empty band, or no curve at all.
    bool valid = bandArray[BandPoints::indexOf (0, BandPoints::pointX)] != bandArray[BandPoints::indexOf (1, BandPoints::pointX)];

    // Each value is limited to 0..1, with NaN becoming 0; a value already in range compares equal
    // and is left alone. For example, 1.2 becomes 1.0 and -0.3 becomes 0.0, and either one makes
    // the result false.
    for (int i = 0; i < pointValues; ++i)
    {
        const double v = bandArray[i];
        const double clamped = std::isnan (v) ? 0.0 : juce::jlimit (0.0, 1.0, v);
        if (! (clamped == v))
        {
            bandArray[i] = clamped;
            valid = false;
        }
    }
    // Also false when only clamping was needed, so initialisePoints then builds the default curve
    // even though the clamped array is in range.
    return valid;
}

void SplineOscillatorEditor::writePointsBack()
{
    // Nothing is written once the band is replaced, so a timer or flush cannot put the old curve
    // back.
    if (firstPoint == nullptr || bandReplaced)
        return;
    firstPoint->writeToBandArray();
}

void SplineOscillatorEditor::flushPendingWrites()
{
    // Writes only when the update timer holds a waiting edit; the timer is cancelled before the
    // write so it cannot write the same edit again.
    if (! updateTimer.hasPendingWrite())
        return;
    updateTimer.cancel();
    writePointsBack();
}

// Unlike writePointsBack this does not check bandReplaced; handOver still skips the store in that
// case.
void SplineOscillatorEditor::writeList()
{
    if (firstPoint != nullptr)
        firstPoint->writeToBandArray();
}

void SplineOscillatorEditor::notifyPointsChanged()
{
    // Only a showing, enabled editor tells its owner, and it passes the editor's own copy of the
    // band.
    if (isShowing() && isEnabled() && onPointsChanged)
        onPointsChanged (bandArray);
}

//==============================================================================
// Building the list

void SplineOscillatorEditor::initialisePoints()
{
    // The list is built once; later calls keep the existing points.
    if (firstPoint != nullptr)
        return;

    // When reading succeeds, bandArray points into ownCopy, so every point edits the editor's own
    // copy. When reading fails it stays null, validation fails, and the default curve is built
    // with no array behind it.
    bandArray = readBand (ownCopy.data()) ? ownCopy.data() : nullptr;

    if (validateBandArray())
        buildPointsFromBandArray();
    else
        buildDefaultPoints();

    // paint draws nothing until this is set.
    pointsReady = true;
    repaint();
}

void SplineOscillatorEditor::setUpFirstPoint()
{
    // The start point gets the component's current size, so point coordinates are in pixels of
    // that size.
    firstPoint = new SplinePoint (SplinePoint::start, nullptr, nullptr);
    firstPoint->setSize ((double) getWidth(), (double) getHeight());
    firstPoint->editor = this;
    firstPoint->bandArray = bandArray;
    firstPoint->renumber();
}

void SplineOscillatorEditor::buildPointsFromBandArray()
{
    setUpFirstPoint();
    firstPoint->readFromBandArray();
    // After shrinkModulationToFit on every point, the list is written back at once, so the band
    // matches the points as the editor holds them.
    forEachPoint (firstPoint, [] (SplinePoint& p) { p.shrinkModulationToFit(); return true; });
    firstPoint->writeToBandArray();
}

void SplineOscillatorEditor::buildDefaultPoints()
{
    setUpFirstPoint();
    // Start at (0, 0), a linear point at mid-width, and a cubic end at full width with handles at
    // 70% and 80% of the width. For example, on a 200 by 100 editor the points lie at x 0, 100 and
    // 200, with handles at (140, 10) and (160, 95).
    const double w = firstPoint->width, h = firstPoint->height;
    firstPoint->x = 0.0;
    firstPoint->y = 0.0;

    // Either insert may return null, and the steps that depend on it are then skipped.
    if (auto* middle = firstPoint->insertAfter (SplinePoint::linear))
    {
        middle->x = w / 2.0;

        if (auto* end = middle->insertAfter (SplinePoint::cubic))
        {
            end->x = w;
            end->h1x = 0.7 * w;
            end->h1y = 0.1 * h;
            end->h2x = 0.8 * w;
            end->h2y = 0.95 * h;
        }
    }

    firstPoint->validate();
    firstPoint->renumber();
    // The list receives bandArray before its first write.
    firstPoint->setBandArrayForList (bandArray);
    firstPoint->writeToBandArray();
}

//==============================================================================
// Editing

bool SplineOscillatorEditor::containsPoint (const SplinePoint* point)
{
    // A linear scan that stops at the first match, false for null; it guards callers holding a
    // point from an earlier event, such as menuPoint.
    bool found = false;
    forEachPoint (firstPoint, [&] (SplinePoint& p) { found = &p == point; return ! found; });
    return point != nullptr && found;
}

void SplineOscillatorEditor::clearSelectedAndDragFlags()
{
    if (firstPoint != nullptr)
    {
        firstPoint->clearGrabFlags();
        firstPoint->clearModulationDragging();
    }
}

SplinePoint* SplineOscillatorEditor::hitTestPoints (int x, int y)
{
    // Returns the first point in list order that accepts the position; that point's hover flags
    // then say which element was hit, as mouseDown reads them.
    SplinePoint* hit = nullptr;
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        if (p.hitTest ((double) x, (double) y))
            hit = &p;
        return hit == nullptr;
    });

    if (hit != nullptr)
        repaint();
    return hit;
}

SplinePoint* SplineOscillatorEditor::addPointAfter (SplinePoint* point, int type)
{
    // A point not in this list is refused.
    if (! containsPoint (point))
        return nullptr;

    auto* added = point->insertAfter (type);
    if (added == nullptr)
        return nullptr;

    // Links the back pointer of the point after the new one, and gives the new point the band
    // array.
    if (added->next != nullptr)
        added->next->prev = added;
    added->bandArray = bandArray;
    firstPoint->validate();
    return added;
}

void SplineOscillatorEditor::insertAtClick (int x, int y)
{
    // Nothing is added once the list holds maxPoints or fails validation.
    if (firstPoint == nullptr || ! firstPoint->validate() || firstPoint->countPoints() >= SplinePoint::maxPoints)
        return;

    const double cx = x, cy = y;
    SplinePoint* end = nullptr;
    // The first point at or right of the click ends the segment the click falls in.
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        if (p.x >= cx)
            end = &p;
        return end == nullptr;
    });

    // A click past the last point finds none, and a click at or left of the start finds the start
    // itself; either way the curve is left unchanged.
    if (end == nullptr || end->isHead() || ! end->validate())
        return;

    bool changed = false;

    // A line becomes a quadratic bent toward the click, which becomes its handle.
    if (end->type == SplinePoint::linear)
    {
        end->type = SplinePoint::quadratic;
        end->h1x = cx;
        end->h1y = cy;
        changed = true;
    }
    else if (end->type == SplinePoint::quadratic)
    {
        // The quadratic becomes a cubic. A click right of the old handle becomes handle 2 and the
        // old handle stays handle 1; otherwise the old handle moves to handle 2 and the click
        // becomes handle 1, so the handles stay in x order.
        end->type = SplinePoint::cubic;
        if (cx > end->h1x)
        {
            end->h2x = end->x;
            end->h2y = end->y;
            end->setX (cx, SplinePoint::handle2Element);
            end->setY (cy, SplinePoint::handle2Element);
        }
        else
        {
            end->h2x = end->h1x;
            end->h2y = end->h1y;
            end->setX (cx, SplinePoint::handle1Element);
            end->setY (cy, SplinePoint::handle1Element);
        }
        changed = true;
    }
    else if (end->type == SplinePoint::cubic)
    {
        // A cubic is split by inserting a new point before end, and the old handles are shared out
        // according to where the click lies relative to them.
        const double oldH1x = end->h1x, oldH1y = end->h1y, oldH2x = end->h2x, oldH2y = end->h2y;
        SplinePoint* added = nullptr;

        if (cx > oldH2x)
        {
            // The new point takes the whole curve; the rest of the segment becomes a line.
            if ((added = addPointAfter (end->prev, SplinePoint::cubic)) != nullptr)
            {
                added->h1x = oldH1x;
                added->h1y = oldH1y;
                added->h2x = oldH2x;
                added->h2y = oldH2y;
                end->type = SplinePoint::linear;
            }
        }
        else if (cx > oldH1x && cx < oldH2x)
        {
            // Click between the handles: the new point keeps handle 1 as a quadratic, and end
            // becomes a quadratic that uses the old handle 2.
            if ((added = addPointAfter (end->prev, SplinePoint::quadratic)) != nullptr)
            {
                added->h1x = oldH1x;
                added->h1y = oldH1y;
                end->type = SplinePoint::quadratic;
                end->h1x = oldH2x;
                end->h1y = oldH2y;
            }
        }
        else if (cx < oldH1x)
        {
            // Click left of both handles: a straight line leads to the new point, and end keeps
            // its cubic.
            added = addPointAfter (end->prev, SplinePoint::linear);
        }

        // A click exactly at a handle's x matches no branch above and adds no point.
        if (added != nullptr)
        {
            added->setX (cx, SplinePoint::pointElement);
            added->setY (cy, SplinePoint::pointElement);
            changed = true;
        }
    }

    // Validated again even when nothing changed; listeners hear only of a real change.
    firstPoint->validate();
    if (changed)
        notifyPointsChanged();
}

//==============================================================================
// Mouse and keys

void SplineOscillatorEditor::mouseMove (const juce::MouseEvent& e)
{
    // Hover flags are refreshed on every move, so paint can mark the segments under the pointer.
    mouseOver = true;
    hitTestPoints (e.x, e.y);
    repaint();
}

void SplineOscillatorEditor::mouseEnter (const juce::MouseEvent& e)
{
    mouseMove (e);
}

void SplineOscillatorEditor::mouseExit (const juce::MouseEvent&)
{
    mouseOver = false;
    // Clears every hover flag, so no segment stays marked after the pointer leaves.
    forEachPoint (firstPoint, [] (SplinePoint& p) { p.clearHoverFlags(); return true; });
    repaint();
}

void SplineOscillatorEditor::mouseDown (const juce::MouseEvent& e)
{
    mouseOver = true;
    // No edit starts without points, after the band was replaced, or while a modulation range is
    // being dragged.
    if (firstPoint == nullptr || bandReplaced || firstPoint->isDraggingModulation())
        return;

    const bool popup = e.mods.isPopupMenu();
    const double px = e.position.x, py = e.position.y;

    // A press on the range of a selected element starts resizing that range.
    bool rangeHit = false;
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        // Only selected elements are tested, in the order point, handle 1, handle 2; the first
        // range hit ends the walk.
        const bool selected[3] = { p.grabPoint, p.grabHandle1, p.grabHandle2 };
        for (int which = 0; which < 3 && ! rangeHit; ++which)
            if (selected[which] && p.hitTestModulation (px, py, popup, which))
                rangeHit = true;
        return ! rangeHit;
    });
    if (rangeHit)
    {
        repaint();
        return;
    }

    // Menus open after the lock is released.
    SplinePoint* pointMenuFor = nullptr;
    bool backgroundMenu = false;
    {
        // The selection box is read and replaced under the shared lock that paint takes before
        // drawing it.
        LockedSection locked (*this);

        // A press inside the box moves it when the left button is down; any other button only
        // repaints, and no point is hit-tested.
        if (selectionBox != nullptr && boxContains (*selectionBox, px, py))
        {
            if (e.mods.isLeftButtonDown())
                selectionBox->moveTo (px, py);
            repaint();
            return;
        }

        if (auto* hit = hitTestPoints (e.x, e.y))
        {
            // A hit drops the box and any earlier grab, then grabs the hovered element: the point
            // first, then handle 1, otherwise handle 2.
            dropSelectionBox();
            clearSelectedAndDragFlags();
            if (hit->hoverPoint)
                hit->grabPoint = true;
            else if (hit->hoverHandle1)
                hit->grabHandle1 = true;
            else
                hit->grabHandle2 = true;

            if (popup)
                pointMenuFor = hit;
            else
                repaint();
        }
        else
        {
            clearSelectedAndDragFlags();
            backgroundMenu = popup;

            // A press on a corner handle keeps the current box; anywhere else a new box starts at
            // the press.
            if (selectionBox == nullptr || ! selectionBox->hitCornerHandle (e.x, e.y))
                selectionBox = std::make_shared<SquareMarking> (e.x, e.y, firstPoint);
            repaint();
        }
    }

    if (pointMenuFor != nullptr)
        showPointMenu (pointMenuFor);
    else if (backgroundMenu)
        showBackgroundMenu();
}

void SplineOscillatorEditor::mouseDrag (const juce::MouseEvent& e)
{
    // Drags are ignored without points or once the band was replaced.
    if (firstPoint == nullptr || bandReplaced)
        return;

    const double px = e.position.x, py = e.position.y;

    if (selectionBox != nullptr && selectionBox->moving)
    {
        // The move writes the band, and a refused write drops the box: it stays alive
        // until the move has returned.
        const auto box = selectionBox;
        box->moveTo (px, py);
        repaint();
        return;
    }

    SplinePoint* grabbed = nullptr;
    // The first hovered point ends the walk and stops any modulation drag; before that, each
    // earlier point with a range being dragged has its amount set from the pointer.
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        if (p.hoverPoint || p.hoverHandle1 || p.hoverHandle2)
        {
            grabbed = &p;
            firstPoint->clearModulationDragging();
            return false;
        }
        for (int which = 0; which < 3; ++which)
            if (p.modulation[which].dragging)
            {
                p.setModulationAmountFromDrag (px, py, which);
                repaint();
                break;
            }
        return true;
    });

    if (grabbed != nullptr)
    {
        if (grabbed->hoverPoint)
        {
            grabbed->setY (py, SplinePoint::pointElement);
            // A point that is both head and last moves only vertically.
            if (! (grabbed->isHead() && grabbed->isLast()))
                grabbed->setX (px, SplinePoint::pointElement);
            repaint();
        }
        if (grabbed->hoverHandle1)
        {
            grabbed->setX (px, SplinePoint::handle1Element);
            grabbed->setY (py, SplinePoint::handle1Element);
            repaint();
        }
        if (grabbed->hoverHandle2)
        {
            grabbed->setX (px, SplinePoint::handle2Element);
            grabbed->setY (py, SplinePoint::handle2Element);
            repaint();
        }
    }

    firstPoint->validate();

    // The drag writes the editor's copy at once. bandReplaced is checked again afterwards because
    // that write may have ended the edit; otherwise the timer schedules a write-back.
    if (grabbed != nullptr)
    {
        firstPoint->writeToBandArray();
        if (! bandReplaced)
        {
            updateTimer.point = firstPoint;
            updateTimer.trigger();
        }
        return;
    }

    // Drawing and resizing the box run under the shared lock that paint also takes.
    LockedSection locked (*this);
    if (selectionBox == nullptr)
        return;

    // While drawing, the box spans from its start to the pointer, and the selection is collected
    // again on every move.
    if (selectionBox->drawing)
    {
        selectionBox->spanToMouse (px, py);
        selectionBox->collectSelection (false);
        repaint();
    }
    else if (selectionBox->resizing)
    {
        selectionBox->resizeTo (px, py);
        repaint();
    }
}

void SplineOscillatorEditor::mouseUp (const juce::MouseEvent& e)
{
    if (firstPoint == nullptr)
        return;

    // Hover flags are recomputed at the release position.
    hitTestPoints (e.x, e.y);
    firstPoint->clearModulationDragging();
    mouseOver = true;

    LockedSection locked (*this);
    if (selectionBox != nullptr)
    {
        // A freshly drawn box shrinks to fit what it selected; a box holding fewer than two points
        // is dropped, so a plain click leaves no box.
        if (selectionBox->drawing)
            selectionBox->fitToSelection();
        selectionBox->drawing = selectionBox->moving = selectionBox->resizing = false;
        if (selectionBox->selectedPositions().size() < 2)
            dropSelectionBox();
    }
    repaint();
}

void SplineOscillatorEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (firstPoint == nullptr || bandReplaced)
        return;

    const double px = e.position.x, py = e.position.y;

    // A double-click outside a box that is being moved drops the box.
    if (selectionBox != nullptr && selectionBox->moving && ! boxContains (*selectionBox, px, py))
        dropSelectionBox();

    SplinePoint* hit = nullptr;
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        if (p.hitTest ((double) e.x, (double) e.y))
            hit = &p;
        return hit == nullptr;
    });

    if (hit != nullptr)
    {
        // Hover flags for handles the point's type lacks are cleared, so only a real element is
        // chosen: handle 1 first, then the point, otherwise handle 2.
        if (hit->type == SplinePoint::linear)
            hit->hoverHandle1 = hit->hoverHandle2 = false;
        else if (hit->type == SplinePoint::quadratic)
            hit->hoverHandle2 = false;

        const int which = hit->hoverHandle1 ? SplinePoint::handle1Element
                        : (hit->hoverPoint ? SplinePoint::pointElement : SplinePoint::handle2Element);

        // The box and the menu may hold the point that is about to go.
        dropSelectionBox();
        menuPoint = nullptr;
        // The element is removed or its point converted, and the event ends here without starting
        // the update timer.
        hit->removeOrConvertAt (px, py, which);
        repaint();
        return;
    }

    // A double-click away from any element inserts or reshapes at the click, then starts the timed
    // write-back.
    insertAtClick (e.x, e.y);
    firstPoint->clearGrabFlags();
    notifyPointsChanged();
    if (! bandReplaced)
    {
        updateTimer.point = firstPoint;
        updateTimer.trigger();
    }
}

bool SplineOscillatorEditor::keyPressed (const juce::KeyPress& key)
{
    // Only Delete and Backspace are taken; every other key passes on.
    if (! (key.isKeyCode (juce::KeyPress::backspaceKey) || key.isKeyCode (juce::KeyPress::deleteKey)))
        return false;

    LockedSection locked (*this);
    // A box that is being moved or resized is left alone. Otherwise the box is dropped first and
    // kept alive by the local copy until deleteSelected returns. The key is consumed whether or
    // not anything was deleted.
    if (! bandReplaced && selectionBox != nullptr && ! selectionBox->moving && ! selectionBox->resizing)
    {
        const auto box = selectionBox;
        dropSelectionBox();
        menuPoint = nullptr;
        box->deleteSelected();
        repaint();
    }
    return true;
}

void SplineOscillatorEditor::visibilityChanged()
{
    // Hiding or removing the editor writes any waiting edit at once, because the timer skips
    // hidden editors.
    if (! isVisible())
        flushPendingWrites();
}

void SplineOscillatorEditor::parentHierarchyChanged()
{
    if (getParentComponent() == nullptr)
        flushPendingWrites();
}

//==============================================================================
// Menus

juce::PopupMenu SplineOscillatorEditor::createPointMenu()
{
    juce::PopupMenu menu;
    // Empty when menuPoint is no longer in the list; showPointMenu then opens nothing.
    if (! containsPoint (menuPoint))
        return menu;

    const bool isLastPoint = menuPoint->isLast();
    const bool atEnd = menuPoint->isHead() || isLastPoint;
    // The positions of the first and last points cannot be deleted, only their handles.
    const bool offersDelete = ! (atEnd && menuElement == SplinePoint::pointElement);
    // The last point and a full list get no add items.
    const bool full = firstPoint->countPoints() >= SplinePoint::maxPoints;

    if (offersDelete)
        menu.addItem (deleteItem, "Delete");
    if (offersDelete && ! isLastPoint)
        menu.addSeparator();
    if (! isLastPoint && ! full)
    {
        menu.addItem (addLinearItem, "Add Linear after");
        menu.addItem (addQuadraticItem, "Add Quadratic after");
        menu.addItem (addCubicItem, "Add Cubic after");
    }
    return menu;
}

juce::PopupMenu SplineOscillatorEditor::createBackgroundMenu()
{
    juce::PopupMenu menu;
    if (onSaveShape)
        menu.addItem (saveShapeItem, "Save shape");
    if (onLoadShape)
        menu.addItem (loadShapeItem, "Load shape");

    // Quick load appears only when both callbacks are set and there is at least one name; the
    // names are gathered just before the menu opens.
    if (getShapeNames && onLoadShapeByName && ! quickLoadNames.empty())
    {
        juce::PopupMenu quickLoad;
        for (size_t i = 0; i < quickLoadNames.size(); ++i)
            quickLoad.addItem (quickLoadFirstItem + (int) i, quickLoadName (quickLoadNames[i]));
        menu.addSubMenu ("Quick load", quickLoad);
    }

    // The item is ticked while grid lock is on; the flag is atomic.
    menu.addItem (gridLockItem, "Grid lock", true, gridLockActive.load());
    return menu;
}

juce::String SplineOscillatorEditor::quickLoadName (const std::string& path)
{
    const auto text = juce::String::fromUTF8 (path.c_str(), (int) path.size());
    // Either separator counts, and -1 from both keeps the whole string. The last occurrence of the
    // extension is cut off; for example, "/a/b/Soft.tidewarpshape" gives "Soft".
    const int separator = juce::jmax (text.lastIndexOfChar ('/'), text.lastIndexOfChar ('\\'));
    auto name = text.substring (separator + 1);
    const int extension = name.lastIndexOf (".tidewarpshape");
    return extension >= 0 ? name.substring (0, extension) : name;
}

void SplineOscillatorEditor::showPointMenu (SplinePoint* point)
{
    menuPoint = point;
    // Records which element the right-click was on, from the hover flags: handle 1, then handle 2,
    // otherwise the point.
    menuElement = point->hoverHandle1 ? SplinePoint::handle1Element
                : (point->hoverHandle2 ? SplinePoint::handle2Element : SplinePoint::pointElement);

    auto menu = createPointMenu();
    // A menu without items is not shown.
    if (menu.getNumItems() > 0)
        launchMenu (std::move (menu));
}

void SplineOscillatorEditor::showBackgroundMenu()
{
    if (getShapeNames && onLoadShapeByName)
        quickLoadNames = getShapeNames();
    launchMenu (createBackgroundMenu());
}

void SplineOscillatorEditor::launchMenu (juce::PopupMenu menu)
{
    menu.setLookAndFeel (&getLookAndFeel());
    // The result callback holds a SafePointer, so an editor deleted while the menu is open is
    // skipped.
    juce::Component::SafePointer<SplineOscillatorEditor> safeEditor (this);
    menu.showMenuAsync (belowTheMouse (juce::PopupMenu::Options().withTargetComponent (menuScale.targetFor (*this))), [safeEditor] (int result) { menuItemChosen (result, safeEditor); });
}

void SplineOscillatorEditor::menuItemChosen (int result, juce::Component::SafePointer<SplineOscillatorEditor> editor)
{
    // Result 0 means the menu was dismissed without a choice.
    if (auto* target = editor.getComponent(); target != nullptr && result != 0)
        target->handleMenuResult (result);

    // A load may have replaced the editor by now.
    if (auto* target = editor.getComponent())
        target->followPointer();
}

// After a menu closes, hover state is rebuilt from where the pointer is now, since no mouse move
// may follow.
void SplineOscillatorEditor::followPointer()
{
    forEachPoint (firstPoint, [] (SplinePoint& p) { p.clearHoverFlags(); return true; });
    juce::Point<int> at;
    mouseOver = pointerIsOver (*this, at);
    if (mouseOver)
        hitTestPoints (at.x, at.y);
    repaint();
}

void SplineOscillatorEditor::handleMenuResult (int result)
{
    // Once the band was replaced, the point list is of a curve that is gone: its edits are
    // left alone (the hand-over would refuse them anyway). Saving and loading shapes and
    // the grid lock do not touch it and still work.
    if (result == deleteItem)
    {
        if (! bandReplaced && containsPoint (menuPoint))
        {
            auto* point = menuPoint;
            menuPoint = nullptr;
            dropSelectionBox();
            // menuPoint is cleared and the box dropped before the removal, so neither still holds
            // the point that goes.
            point->remove (menuElement);
        }
    }
    else if (result >= addLinearItem && result <= addCubicItem)
    {
        if (! bandReplaced && containsPoint (menuPoint))
        {
            dropSelectionBox();
            // The item id gives the new point's type: 1000, 1001 and 1002 become linear, linear +
            // 1 and linear + 2.
            addPointAfter (menuPoint, result - addLinearItem + SplinePoint::linear);
        }
    }
    else if (result == saveShapeItem)
    {
        if (onSaveShape)
            onSaveShape();
    }
    else if (result == loadShapeItem)
    {
        // The owner replaces this editor once the shape is loaded: what is still waiting is
        // written first, so that it cannot land on top of the loaded shape later.
        if (onLoadShape)
        {
            flushPendingWrites();
            // The callback is run from a local copy, and nothing of this editor is touched after
            // the load.
            auto load = onLoadShape;
            load();
        }
        return;
    }
    else if (result == gridLockItem)
    {
        // Toggles the lock and tells the owner the new state.
        const bool on = ! gridLockActive.load();
        gridLockActive.store (on);
        if (onGridLockChanged)
            onGridLockChanged (on);
    }
    else if (result >= quickLoadFirstItem)
    {
        // An index past the names gathered for this menu is ignored and falls through to
        // writeList.
        const auto i = (size_t) (result - quickLoadFirstItem);
        if (i < quickLoadNames.size() && onLoadShapeByName)
        {
            flushPendingWrites();
            auto load = onLoadShapeByName;
            load (quickLoadNames[i]);
            return;
        }
    }

    // Every other result ends by writing the list to the band array.
    writeList();
}

//==============================================================================
// Drag and drop

bool SplineOscillatorEditor::isInterestedInDragSource (const SourceDetails& details)
{
    // Judged by the source component's name: any name containing fileExtension (every source when
    // fileExtension is empty), or else a name that acceptsShapeId accepts.
    auto* source = details.sourceComponent.get();
    if (source == nullptr)
        return false;

    const auto text = source->getName();
    if (fileExtension.isEmpty() || text.contains (fileExtension))
        return true;
    return acceptsShapeId && acceptsShapeId (text.toStdString());
}

void SplineOscillatorEditor::itemDragEnter (const SourceDetails&)
{
    dropHighlight = true;
    // Joining the repaint timer keeps the highlight blinking, since paint flips blinkPhase at most
    // every 350 ms.
    if (repaintTimer != nullptr)
        repaintTimer->addComponent (this);
    repaint();
}

void SplineOscillatorEditor::itemDragExit (const SourceDetails&)
{
    endDropHighlight();
}

void SplineOscillatorEditor::itemDropped (const SourceDetails& details)
{
    auto* source = details.sourceComponent.get();
    const auto name = source != nullptr ? source->getName() : juce::String();
    const auto text = name.toStdString();

    // A name is loadable when acceptsShapeId takes it, or when it is an absolute path to an
    // existing file and a load callback is set; an empty name never is.
    bool loadable = false;
    if (text.empty())
        loadable = false;
    else if (acceptsShapeId && acceptsShapeId (text))
        loadable = true;
    else if (juce::File::isAbsolutePath (name))
        loadable = juce::File (name).existsAsFile() && onLoadShapeByName != nullptr;

    // The highlight ends while the editor is still in use, before any load.
    endDropHighlight();

    if (loadable && onLoadShapeByName)
    {
        flushPendingWrites();
        auto load = onLoadShapeByName;
        load (text);   // the owner replaces this editor: nothing of it is touched afterwards
    }
}

void SplineOscillatorEditor::leaveRepaintTimer()
{
    if (repaintTimer != nullptr)
        repaintTimer->removeComponent (this);
}

void SplineOscillatorEditor::endDropHighlight()
{
    dropHighlight = false;
    leaveRepaintTimer();

    // Makes the pages repaint, which takes the highlight off.
    if (auto aggregator = eventAggregator.lock())
        aggregator->post (EventIds::coloursChanged, 1, false);
    repaint();
}

//==============================================================================
void SplineOscillatorEditor::paint (juce::Graphics& g)
{
    // Nothing is drawn without colours or before initialisePoints has built the list.
    if (colours == nullptr || ! pointsReady)
        return;

    const auto& c = *colours;
    const float w = (float) getWidth(), h = (float) getHeight();

    if (mouseOver)
        g.fillAll (juce::Colours::white.withAlpha ((juce::uint8) 8));

    if (dropHighlight)
    {
        g.fillAll ((blinkPhase ? juce::Colours::white : juce::Colours::black).withAlpha ((juce::uint8) 8));
        g.setColour (c[2]);
        g.drawRect (juce::Rectangle<float> (2.0f, 2.0f, w - 2.0f, h - 2.0f), 4.0f);

        const auto now = juce::Time::getCurrentTime();
        // The blink advances only when paint runs, which the repaint timer drives during a drag
        // over the editor.
        if ((now - lastBlinkTime).inMilliseconds() > 350)
        {
            lastBlinkTime = now;
            blinkPhase = ! blinkPhase;
        }
    }

    // Modulation ranges.
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        const bool selected[3] = { p.grabPoint, p.grabHandle1, p.grabHandle2 };
        for (int which = 0; which < 3; ++which)
        {
            const auto& group = p.modulation[which];
            // Only elements the point has, with horizontal or vertical mode, get a bar whose
            // length is the amount times the height or width. For example, amount 0.5 vertical on
            // a 200-pixel-high editor draws a 10 by 100 bar centred on the element.
            if (! p.hasElement (which)
                || (group.mode != SplinePoint::modulationHorizontal && group.mode != SplinePoint::modulationVertical))
                continue;

            const auto ex = (float) p.getX (which), ey = (float) p.getY (which), a = (float) group.amount;
            const auto range = group.mode == SplinePoint::modulationVertical
                                 ? juce::Rectangle<float> (ex - 5.0f, ey - a * h / 2.0f, 10.0f, a * h)
                                 : juce::Rectangle<float> (ex - a * w / 2.0f, ey - 5.0f, a * w, 10.0f);
            g.setColour (selected[which] ? c[2] : c[1]);
            g.fillRoundedRectangle (range, 3.0f);
            g.setColour (selected[which] ? c[0] : c[8]);
            g.drawRoundedRectangle (range, 3.0f, 1.0f);
        }
        return true;
    });

    // Back links are rebuilt from the next links before drawing, because the marked segments below
    // start from end->prev.
    for (auto* node = firstPoint; node != nullptr && node->next != nullptr; node = node->next)
        node->next->prev = node;

    // The curve, its handles and markers, and the value labels.
    juce::Path curve;
    g.setFont (14.0f);
    forEachPoint (firstPoint, [&] (SplinePoint& p)
    {
        // Every point is painted with the shared path, which is stroked once after the walk.
        p.paint (g, curve, c[2]);

        if (showValueText)
        {
            // The label passes y as a fraction of the height to valueToText; for example, y 25 on
            // a 100-pixel-high editor passes 0.25. It moves 60 pixels left or 20 pixels up near
            // the right or bottom edge.
            const juce::String label = valueToText ? juce::String (valueToText ((float) (p.y / h))) : juce::String();
            int xl = (int) p.x + 3, yl = (int) p.y + 3;
            if ((float) (xl + 60) > w)
                xl -= 60;
            if ((float) (yl + 20) > h)
                yl -= 20;
            g.setColour (juce::Colours::black);
            g.drawText (label, xl, yl, 300, 20, juce::Justification::topLeft, true);
        }
        return true;
    });
    g.setColour (c[0]);
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The segments that the hovered point or handle shapes.
    if (selectionBox == nullptr)
    {
        // The first point in list order with any hover flag decides which segments are marked.
        SplinePoint* hovered = nullptr;
        forEachPoint (firstPoint, [&] (SplinePoint& p)
        {
            if (p.hoverPoint || p.hoverHandle1 || p.hoverHandle2)
                hovered = &p;
            return hovered == nullptr;
        });

        if (hovered != nullptr)
        {
            SplinePoint* marked[2] = { nullptr, nullptr };
            // An inner point marks the segment into it and the one after it; a hovered first or
            // last point marks the first and last segments.
            if (hovered->hoverPoint && ! hovered->isHead() && ! hovered->isLast())
            {
                marked[0] = hovered;
                marked[1] = hovered->next;
            }
            else if (hovered->hoverPoint)
            {
                // The two segments that meet where the envelope wraps around.
                marked[0] = firstPoint->next;
                marked[1] = firstPoint->findLast();
            }
            else
            {
                // A hovered handle marks only the segment it shapes.
                marked[0] = hovered;
            }

            for (auto* end : marked)
            {
                // A segment is drawn only from a known previous point, so the start point is
                // skipped.
                if (end == nullptr || end->prev == nullptr)
                    continue;
                juce::Path segment;
                segment.startNewSubPath ((float) end->prev->x, (float) end->prev->y);
                addSegment (segment, *end);
                g.setColour (c[2]);
                g.strokePath (segment, juce::PathStrokeType (5.0f));
                g.setColour (c[0]);
                g.strokePath (segment, juce::PathStrokeType (3.0f));
            }
        }
    }

    // The box is read under the shared lock, so the locked mouse handlers cannot replace or drop
    // it while it is drawn.
    const juce::ScopedLock lock (getEditorLock());
    if (selectionBox == nullptr)
        return;

    const auto box = selectionBox->box.toFloat();
    g.setColour (c[0].withAlpha ((juce::uint8) 64));
    g.fillRect (box);
    g.setColour (c[2].withAlpha ((juce::uint8) 128));
    g.drawRect (box, 1.0f);

    for (const auto& position : selectionBox->selectedPositions())
    {
        const auto centre = position.toFloat();
        const std::pair<float, juce::uint8> rings[] = { { 14.0f, 96 }, { 18.0f, 128 }, { 22.0f, 64 } };
        for (const auto& [diameter, alpha] : rings)
        {
            g.setColour (c[2].withAlpha (alpha));
            g.drawEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre), 1.0f);
        }
    }

    // Corner handles and the dashed move bounds appear only once the box is no longer being drawn.
    if (! selectionBox->drawing)
    {
        for (const auto& handle : selectionBox->cornerHandles())
        {
            g.setColour (c[1].withAlpha ((juce::uint8) 196));
            g.fillRect (handle.toFloat());
            g.setColour (c[2]);
            g.drawRect (handle.toFloat(), 1.0f);
        }

        const auto bounds = selectionBox->moveBounds.toFloat();
        const float dashes[] = { 5.0f, 5.0f };
        g.setColour (c[11]);
        g.drawDashedLine ({ bounds.getTopLeft(), bounds.getTopRight() }, dashes, 2, 1.0f);
        g.drawDashedLine ({ bounds.getTopRight(), bounds.getBottomRight() }, dashes, 2, 1.0f);
        g.drawDashedLine ({ bounds.getBottomRight(), bounds.getBottomLeft() }, dashes, 2, 1.0f);
        g.drawDashedLine ({ bounds.getBottomLeft(), bounds.getTopLeft() }, dashes, 2, 1.0f);
    }
}
