#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <utility>

class SplineOscillatorEditor;

/** While set, every spline editor of the process snaps the positions it is given to a grid
    of 32 columns and 16 rows. Message thread; atomic only because every instance in the
    process shares it. */
extern std::atomic<bool> gridLockActive;

/** One node of the spline editor's point list: a point of the envelope with its two control
    handles, in the editor's pixels (y grows downward).

    The list runs from the start point (the head, type 0, at the left edge) to the last point
    at the right edge; each later point ends a segment of its own type (linear, quadratic with
    handle 1, cubic with handles 1 and 2). A list holds at most 16 points, the capacity of a
    band point array. The model reads itself from a band point array and writes itself back,
    keeps the geometric rules (positions inside the area, handles left of their point, x rising
    along the list, modulation ranges between their neighbours) by refusing every move that
    would break them, and draws itself.

    Stored arrays come from state chunks and shape files, so reading treats them as outside
    input: non-numbers read as 0, and every walk over the list is bounded.

    Message thread only; the model holds no lock.
*/
class SplinePoint
{
public:
    enum Type { start = 0, linear = 1, quadratic = 2, cubic = 3, endMarker = 10 };
    enum Element { pointElement = 0, handle1Element = 1, handle2Element = 2 };
    enum ModulationMode { modulationOff = 0, modulationHorizontal = 1, modulationVertical = 2 };

    static constexpr int maxPoints = 16;
    static constexpr double gridColumns = 32.0;
    static constexpr double gridRows = 16.0;
    static constexpr double unknownSize = 999.0;

    /** One modulation range: of the point itself (group 0), handle 1 (1) or handle 2 (2).
        Shape, speed and source are kept for the stored format only. */
    struct Modulation
    {
        int mode = modulationOff;
        int shape = 0;
        double amount = 0.0;   // fraction of the width or height; ± amount / 2 is drawn
        double speed = 0.0;
        int source = 0;
        bool dragging = false;
    };

    /** A new node after `prev` (or unlinked), joining `head`'s list; a start point is its own
        head. A node that joins a list takes the head's size, editor and band array, and the
        list is renumbered. */
    SplinePoint (int type, SplinePoint* prev, SplinePoint* head);

    bool hoverPoint = false, hoverHandle1 = false, hoverHandle2 = false;
    bool grabPoint = false, grabHandle1 = false, grabHandle2 = false;
    int type = start;
    SplinePoint* prev = nullptr;
    SplinePoint* next = nullptr;
    SplinePoint* head = nullptr;
    SplinePoint* last = nullptr;   // the list's last point, refreshed by every walk that needs it
    Modulation modulation[3];
    double x = 0.0, y = 0.0, h1x = 0.0, h1y = 0.0, h2x = 0.0, h2y = 0.0;
    double width = unknownSize, height = unknownSize;
    int index = -1;
    SplineOscillatorEditor* editor = nullptr;
    double* bandArray = nullptr;

    //==============================================================================
    // The list

    /** A new point of the given type after this one, at a random place between its
        neighbours; null (and nothing changed) when the list already holds 16 points. */
    SplinePoint* insertAfter (int newType);

    /** Builds the rest of the list from the band point array, from this node's index on. */
    void readFromBandArray();

    /** Writes this point and every later one into the band point array, then marks the
        unused point slots as ended and tells the editor. */
    void writeToBandArray();

    void setEditorForList (SplineOscillatorEditor* newEditor);
    void setBandArrayForList (double* newBandArray);
    /** Sets the area size (ignored unless finite and positive). */
    void setSize (double newWidth, double newHeight);
    void copySizeFromHead();
    void renumber();
    void clearModulationDragging();
    bool isDraggingModulation() const;
    void clearGrabFlags();
    void clearHoverFlags() noexcept { hoverPoint = hoverHandle1 = hoverHandle2 = false; }

    /** Points from this one to the last. */
    int countPoints();
    SplinePoint* findLast();
    SplinePoint* findHead();
    bool isHead() const noexcept { return prev == nullptr; }

    /** Deletes every node after this one. */
    void freeFollowing();

    //==============================================================================
    // Moving: each setter refuses a value that breaks a rule and then changes nothing.

    /** which: 0 the point, 1 handle 1, 2 handle 2. True when the value was taken. */
    bool setX (double v, int which);
    bool setY (double v, int which);

    double getX (int which) const noexcept { return which == 1 ? h1x : (which == 2 ? h2x : x); }
    double getY (int which) const noexcept { return which == 1 ? h1y : (which == 2 ? h2y : y); }

    /** Whether the element exists on this segment type: the point always, handle 1 on
        quadratic and cubic segments, handle 2 on cubic ones. */
    bool hasElement (int which) const noexcept;

    //==============================================================================
    bool isLast();

    /** Walks from this node to the last, repairing the first broken rule it meets where it
        can. True only when the list was valid. */
    bool validate();

    /** Sets the hover flags for a pointer position; true when any is set. */
    bool hitTest (double px, double py);

    //==============================================================================
    // Removing

    /** Removes the point (0) or lowers the segment's degree by removing a handle (1, 2),
        then writes the list. True when this node was deleted: the caller must not touch it
        any more. */
    bool remove (int which);

    /** The double-click action on an element: a point is removed, a handle becomes a point
        of its own. True when this node was deleted. */
    bool removeOrConvertAt (double px, double py, int which);

    //==============================================================================
    // Modulation ranges

    double horizontalHalfRange (int group) const noexcept;
    double verticalHalfRange (int group) const noexcept;
    double leftExtent() const noexcept;
    double rightExtent() const noexcept;

    std::pair<double, double> modulationBounds (int which);
    bool hitTestModulation (double px, double py, bool openMenu, int which);
    void setModulationAmountFromDrag (double px, double py, int which);

    /** Shrinks every horizontal range that does not fit between its neighbours; true when
        everything fitted at once. */
    bool shrinkModulationToFit();

    //==============================================================================
    /** Places this point at random between its neighbours and gives it random heights. */
    void randomize();

    /** Extends the curve by this point's segment and draws its handle lines and markers. */
    void paint (juce::Graphics& g, juce::Path& curve, juce::Colour colour);

    //==============================================================================
    /** The placement generator: uniform integers 0..32767, process-wide and seedable so
        that a test can repeat a sequence. Never the C library's shared generator. */
    static void seedRandom (std::uint32_t seed) noexcept;
    static int nextRandom() noexcept;

private:
    // Each coordinate remembers the stored fraction it was read from, so that a list written
    // back unchanged reproduces the array bit for bit (fraction × width / width is not always
    // the same double).
    struct StoredCoordinate
    {
        double fraction = 0.0;
        double pixels = 0.0;
        bool known = false;
    };
    StoredCoordinate stored[6];

    double* coordinate (int slot) noexcept;
    double sizeForSlot (int slot) const noexcept { return (slot % 2 == 0) ? width : height; }

    void writeOwnValues();
    void markEndAfter();
    bool linkedEnds() const noexcept;
    double snapX (double v) const noexcept;
    double snapY (double v) const noexcept;
    void unlink() noexcept;
    bool removeElement (int which);   // the type-specific part of remove; true when unlinked
    void refreshLastCaches();
    bool fitsModulation (int group) const noexcept;
    static double randomBetween (double lo, double hi) noexcept;

    JUCE_DECLARE_NON_COPYABLE (SplinePoint)
};
