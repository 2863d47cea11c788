#pragma once

#include "services/ComponentRepaintTimer.h"
#include "services/EventAggregator.h"
#include "widgets/ColourSet.h"
#include "widgets/MenuPlacement.h"
#include "widgets/SplinePoint.h"
#include "widgets/SquareMarking.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SplineOscillatorEditor;
class TidewarpAudioProcessor;

/** Writes the editor's points into its band point array some time after an edit that does
    not write at once (a point dragged, a double-click insertion): the first trigger writes
    after 1000 ms, triggers meanwhile ask for one more write 500 ms later. */
class UpdateParamsFromPointsTimer : public juce::Timer
{
public:
    explicit UpdateParamsFromPointsTimer (SplineOscillatorEditor& owner) : editor (owner) {}

    void trigger();
    void timerCallback() override;

    /** A write is waiting: the timer runs, or a further write was asked for. */
    bool hasPendingWrite() const noexcept { return isTimerRunning() || pending; }
    void cancel() noexcept;

    bool pending = false;
    SplinePoint* point = nullptr;

private:
    SplineOscillatorEditor& editor;
};

/** The envelope editor of one band of one effect slot.

    Shows the band's points as a curve with its control handles and lets the user move
    points and handles, insert and remove them (double click, point menu, Backspace with a
    rubber-band box), move or stretch a selection with the box, save and load shapes from
    the background menu, drop a shape from the shape browser, and switch the process-wide
    grid lock.

    The editor works on a private copy of the band point array. Every committed edit is
    written into that copy through the point model and handed over whole through
    `storeBandArray` (the processor's locked copy-in), so a state save on the host's thread
    never sees half an edit and the processor's array is never written in place. Edits
    whose write-back waits on the timer are written at once when the editor is hidden,
    taken off its parent or destroyed.

    Every hand-over, whatever edit it comes from (a drag step, a step of the selection box,
    a removal, a key, a menu result, the timer, the flush before a drop or a load), carries
    the band's mark as the editor last read or wrote it, and the band takes it only while
    nobody else has written it since. Once the band was replaced behind the editor's back
    (a state the host loaded, a shape loaded elsewhere), nothing the editor still holds is
    written: the edit in progress ends, the editor takes no further edits, and the owner
    hears of it through `onBandReplaced` to build a new editor over the band as it is now.

    Message thread only.
*/
class SplineOscillatorEditor : public juce::Component,
                               public juce::DragAndDropTarget
{
public:
    /** The band point array given here is where the points come from and go to when no
        `fetchBandArray` / `storeBandArray` are set (an array the caller owns alone); null
        means the slot has no such band: the default shape is shown and nothing written. */
    SplineOscillatorEditor (const juce::String& name, std::shared_ptr<EventAggregator> aggregator,
                            const ColourSet* colourSet, double* bandArray,
                            std::shared_ptr<ComponentRepaintTimer> repaintTimer);
    ~SplineOscillatorEditor() override;

    //==============================================================================
    // Set by the owner before initialisePoints.

    /** While false, the first and the last point share one height. */
    bool independentEnds = true;

    /** Called with the editor's copy of the band array after the points were written. */
    std::function<void (double*)> onPointsChanged;
    bool showValueText = false;
    std::function<std::string (float)> valueToText;
    std::function<void()> onSaveShape;
    std::function<void()> onLoadShape;
    std::function<std::vector<std::string>()> getShapeNames;
    std::function<void (std::string)> onLoadShapeByName;
    std::function<void (bool)> onGridLockChanged;

    /** Whether a dragged shape id names a factory shape: the shape library's test unless
        the owner sets another; cleared, only shape files are accepted. */
    std::function<bool (const std::string&)> acceptsShapeId;

    /** Copy the band point array in (1024 doubles) with its mark, and hand a complete one
        over only while the band still carries the mark given (then it gives the band's new
        mark). False from fetch: the slot has no such band; from store: the band was written
        by someone else since the mark, and nothing was written. */
    std::function<bool (double* destination, std::uint64_t& mark)> fetchBandArray;
    std::function<bool (const double* source, std::uint64_t& mark)> storeBandArray;

    /** Told once, on the message thread, when a hand-over was refused because the band was
        replaced behind the editor's back; the owner builds a new editor over it. */
    std::function<void()> onBandReplaced;

    /** Binds the editor to a band of the processor: reads through copyBandArray with the
        band's generation as the mark, hands every write over through
        setBandArrayIfUnchanged and has the band rendered again. */
    void connectToProcessor (TidewarpAudioProcessor& processor, int slot, int band);

    /** The band was replaced behind the editor's back: it writes and edits nothing more. */
    bool isBandReplaced() const noexcept { return bandReplaced; }

    /** Backspace and Delete act on the rubber-band box: the editor needs the keyboard while
        a box it has drawn is there (the window it lives in keeps the keys then). A box still
        being drawn needs none: a press on the background starts one, and most such boxes go
        again at the release (a click, or the press that opens the curve's menu). */
    bool needsKeys() const noexcept { return selectionBox != nullptr && ! selectionBox->drawing && ! bandReplaced; }

    //==============================================================================
    /** Builds the point list once, from the band array or as the default shape, and writes
        it back. */
    void initialisePoints();

    /** Calls onPointsChanged when the editor is showing and enabled. */
    void notifyPointsChanged();

    /** True when the editor's copy holds a usable list; clamps every value of the 16 point
        slots into 0..1 (non-numbers become 0), which makes the result false. */
    bool validateBandArray();

    /** The point model reports a finished write of the list. */
    void bandArrayWritten();

    /** Writes the list into the band array (unless the band was replaced behind the
        editor's back, which every hand-over checks). */
    void writePointsBack();

    /** Writes a write-back still waiting on the timer now. */
    void flushPendingWrites();

    //==============================================================================
    SplinePoint* hitTestPoints (int x, int y);
    void insertAtClick (int x, int y);
    SplinePoint* addPointAfter (SplinePoint* point, int type);

    void showPointMenu (SplinePoint* point);
    void showBackgroundMenu();

    /** The two menus as they would be shown now (the point menu for `menuPoint`). */
    juce::PopupMenu createPointMenu();
    juce::PopupMenu createBackgroundMenu();

    /** Where a menu's result arrives: nothing when the editor is gone or the menu was
        dismissed (0). Either way the hover (the tint, the segments lit) follows the pointer
        again, which the menu kept from the editor. */
    static void menuItemChosen (int result, juce::Component::SafePointer<SplineOscillatorEditor> editor);

    /** The "Quick load" text of a shape path: its file name without the shape extension. */
    static juce::String quickLoadName (const std::string& path);

    /** The process-wide lock around the rubber-band work of every spline editor. */
    static juce::CriticalSection& getEditorLock() noexcept;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    //==============================================================================
    std::shared_ptr<ComponentRepaintTimer> repaintTimer;
    juce::String fileExtension { ".tidewarpshape" };
    bool dropHighlight = false;
    bool blinkPhase = false;
    juce::Time lastBlinkTime;
    UpdateParamsFromPointsTimer updateTimer { *this };
    const ColourSet* colours = nullptr;
    bool mouseOver = false;
    SplinePoint* firstPoint = nullptr;   // owns the list
    double* bandArray = nullptr;         // the editor's copy, or null without a band
    std::weak_ptr<EventAggregator> eventAggregator;
    bool pointsReady = false;
    std::shared_ptr<SquareMarking> selectionBox;
    SplinePoint* menuPoint = nullptr;
    int menuElement = 0;
    std::vector<std::string> quickLoadNames;

private:
    MenuScale menuScale;

    // Holds the editor lock; hand-overs asked for meanwhile happen once it is released, so
    // nothing is called out (the processor, the owner) with the lock held.
    class LockedSection
    {
    public:
        explicit LockedSection (SplineOscillatorEditor& e);
        ~LockedSection();

    private:
        SplineOscillatorEditor& editor;
    };

    void buildPointsFromBandArray();
    void buildDefaultPoints();
    void setUpFirstPoint();
    void handOver();
    bool readBand (double* destination);
    void noteBandReplaced();
    void dropSelectionBox() { selectionBox.reset(); }
    void clearSelectedAndDragFlags();
    void leaveRepaintTimer();
    void endDropHighlight();
    bool containsPoint (const SplinePoint* point);
    void launchMenu (juce::PopupMenu menu);
    /** Hovers where X has the pointer now, or clears the hover when it is elsewhere. */
    void followPointer();
    void writeList();
    void handleMenuResult (int result);

    double* targetArray = nullptr;   // the array given at construction
    std::array<double, 1024> ownCopy {};
    std::uint64_t bandMark = 0;   // the band's mark as last read or written by this editor
    bool bandReplaced = false;
    int lockDepth = 0;
    bool handOverDeferred = false;
    bool destroying = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplineOscillatorEditor)
};
