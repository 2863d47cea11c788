#pragma once

#include "engine/EnvelopeSegment.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** Renders one band's spline points into a table one envelope cycle long.

    The engine hands every edit of the band's points to `update`, which compares them with
    what was last rendered and renders only when something drawn, the length or the sample
    rate changed: the first table at once on the calling thread, every later one on this
    object's own worker thread (which exists only while it renders). Finished tables wait in
    a back buffer until the audio thread copies them into the front buffer it plays from,
    at the start of a block; the audio thread never waits for a render and never allocates.
    Requests that arrive while the worker renders are merged into one further render.

    One process-wide render lock lets a single background render run at a time, so that
    eighteen envelopes per instance never compete for the cores the host needs. Lock order:
    an envelope's own lock may be held when taking the render lock, never the reverse, and
    the worker never holds its envelope lock while it waits for the render lock.

    Also built on the stack (with async = false) to draw a shape's preview.
*/
class SplineEnvelope : public juce::Thread
{
public:
    /** Both buffers start this small and grow on the renderer's side to the tables asked
        for: hosts create instances often (every plug-in scan), and most of an instance's
        envelopes are never used, so nothing large is allocated or cleared up front. The
        audio side never grows a buffer; a front buffer that is too small for a new table
        is exchanged with the back buffer. */
    static constexpr int initialBufferSamples = 1;

    SplineEnvelope();

    /** Stops the worker (it ends by itself after at most the render in progress). */
    ~SplineEnvelope() override;

    /** Accepts a band point array (1024 doubles) and a table length in samples; renders at
        once (async = false, or no table yet) or on the worker. Returns whether anything
        changed, and so whether a render was done or started. Lengths above
        `TransportGlobals::maxCycleSamples` are capped. A null array changes nothing.

        The engine's first table (async = true, no table yet) comes from a process-wide
        store of first tables: every instance a host creates starts from the same default
        shapes, so each is rendered once per process and then shared, read-only, until the
        envelope's next table replaces it. */
    bool update (const double* points, int length, bool async);

    /** The change test of `update`: whether these points and this length would render a
        different table from the one last rendered or requested. */
    bool needsRender (const double* points, int length);

    /** Renders the current points into the front buffer on the calling thread. Only for the
        first table (before audio runs) and for previews: the audio thread may be reading the
        front buffer otherwise. */
    void renderNow (int length);

    /** Copies a finished back table into the front buffer when one is ready and the
        envelope lock is free; otherwise returns false and the next block tries again.
        Audio thread. */
    bool swapInNewTable() noexcept;

    /** Waits until the table last asked for is drawn and ready for the audio thread's next
        swap, at most `timeoutMs` milliseconds; true when no render is running or pending
        any more. The worker skips its pause for merging requests while someone waits.
        Never the audio thread of a real-time host: this waits for the worker. */
    bool waitUntilRendered (int timeoutMs);

    /** As `swapInNewTable`, but waits for the envelope lock instead of trying again next
        block. Audio thread, and only when the host processes offline. */
    bool swapInNewTableWaiting() noexcept;

    /** Squares every rendered sample from the next render on (the Filter slot's band 0). */
    void setSquareTable (bool shouldSquare) noexcept { squareTable.store (shouldSquare); }
    bool isSquareTable() const noexcept { return squareTable.load(); }

    /** Whether the audio thread should try `swapInNewTable` this block. Audio thread. */
    bool isTableCheckSet() const noexcept { return tableCheck.load (std::memory_order_acquire); }

    /** Length of the table the audio thread plays; the table is only read while this is
        above 0. Audio thread. */
    int getCurrentLength() const noexcept { return currentLength.load (std::memory_order_acquire); }

    /** The table the audio thread plays, valid for `getCurrentLength` samples: the front
        buffer, or a first table shared with other envelopes. Audio thread. */
    const float* getTable() const noexcept { return playedTable.load (std::memory_order_acquire); }

    /** Lets go of the process-wide first tables (envelopes playing one keep it until their
        next table); later first tables are rendered again. */
    static void forgetSharedFirstTables();

    /** The worker's loop: renders until no re-render is pending. */
    void run() override;

    /** The process-wide lock that lets one background render run at a time. */
    static juce::CriticalSection& getSplineRenderLock() noexcept;

private:
    friend struct SplineEnvelopeTestAccess;

    struct SharedFirstTable;
    struct SharedFirstTableStore;
    static SharedFirstTableStore& sharedFirstTables();

    bool needsRenderLocked (const double* points, int length);
    bool playSharedFirstTableLocked (int length);
    void releaseRetiredSharedTableLocked() noexcept;
    void startWorkerLocked();
    bool renderIntoBackBuffer (int length);
    bool swapLocked() noexcept;
    void squareSamples (float* table, int length) const noexcept;

    juce::CriticalSection envelopeLock;

    EnvelopeSegments frontSegments;   // the last accepted points
    EnvelopeSegments workerSegments;  // the worker's private copy
    EnvelopeTable renderStateA;       // draws frontSegments
    EnvelopeTable renderStateB;       // draws workerSegments

    // Owned through pointers so that a buffer can be replaced without touching the one in
    // use: a failed allocation leaves the old buffer whole, and the audio thread can take
    // over a larger back buffer by exchanging pointers instead of allocating.
    std::unique_ptr<juce::AudioBuffer<float>> frontBuffer;
    std::unique_ptr<juce::AudioBuffer<float>> backBuffer;

    // What getTable returns. A shared first table stays referenced until a thread other
    // than the audio thread lets it go, after the audio thread has moved on from it.
    std::atomic<const float*> playedTable { nullptr };
    std::shared_ptr<const SharedFirstTable> sharedTable;   // guarded by envelopeLock
    bool sharedTableRetired = false;                       // guarded by envelopeLock

    std::atomic<int> currentLength { 0 };
    int requestedLength = 0;       // what the worker renders next
    int backRenderedLength = 0;    // samples of the finished table in the back buffer
    int backBufferSamples = 0;     // size of the back buffer, as last published by the worker

    // Guarded by envelopeLock.
    bool backReady = false;
    bool swapPending = false;
    bool reRender = false;
    bool renderedOnce = false;
    bool firstRender = false;
    bool workerActive = false;     // the worker has been started and has not yet decided to end

    // The worker's end, for those waiting for its table; and how many wait.
    juce::WaitableEvent workerEnded;
    std::atomic<int> renderWaiters { 0 };

    std::atomic<bool> tableCheck { false };
    std::atomic<bool> squareTable { false };
    std::atomic<float> sampleRateAtRender { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplineEnvelope)
};
