#include "engine/SplineEnvelope.h"
#include "engine/TransportGlobals.h"
#include "engine/ZeroedFloatArray.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

//==============================================================================
// Render form

bool EnvelopeSegment::operator== (const EnvelopeSegment& other) const noexcept
{
    for (int i = 0; i < 3; ++i)
        if (x[i] != other.x[i] || y[i] != other.y[i])
            return false;

    if (type != other.type)
        return false;

    // The amount is left out: dragging an amount must not re-render a table it cannot change.
    for (int g = 0; g < BandPoints::modulationGroups; ++g)
    {
        const auto& a = modulation[g];
        const auto& b = other.modulation[g];
        if (a.mode != b.mode || a.speed != b.speed || a.shape != b.shape || a.source != b.source)
            return false;
    }

    return true;
}

void convertPointsForRendering (EnvelopeSegment out[BandPoints::maxPoints], const double* points)
{
    if (points == nullptr)
        return;

    using namespace BandPoints;

    for (int i = 0; i < maxPoints; ++i)
    {
        const double* p = points + indexOf (i, 0);
        auto& s = out[i];

        s.x[0] = (float) p[pointX];
        s.y[0] = (float) p[pointY];
        s.x[1] = (float) p[handle1X];
        s.y[1] = (float) p[handle1Y];
        s.x[2] = (float) p[handle2X];
        s.y[2] = (float) p[handle2Y];
        s.type = readStoredInt (p[segmentType]);

        for (int g = 0; g < modulationGroups; ++g)
        {
            const double* m = p + modulationGroupStart[g];
            auto& mod = s.modulation[g];
            mod.mode = readStoredInt (m[modulationMode]);
            mod.amount = (float) m[modulationAmount];
            mod.source = readStoredInt (m[modulationSource]);
            mod.speed = (float) m[modulationSpeed];
            mod.shape = readStoredInt (m[modulationShape]);
        }
    }
}

//==============================================================================
// Drawing

namespace
{
    // Stored coordinates are fractions of the editor; anything else came from outside.
    float coordinate (float v) noexcept
    {
        return std::isfinite (v) ? clampFinite (v, 0.0f, 1.0f) : 0.0f;
    }

    float lerp (float a, float b, float t) noexcept
    {
        return (1.0f - t) * a + t * b;
    }

    void drawLinear (const EnvelopeSegment& p, const EnvelopeSegment& c, int count, float* out) noexcept
    {
        const double y0 = p.y[0];
        const double y1 = c.y[0];

        for (int k = 0; k < count; ++k)
        {
            const double u = (float) k / (float) count;
            out[k] = (float) ((1.0 - u) * y0 + u * y1);
        }
    }

    /** One point of a Bézier curve of `Order` 2 or 3 by de Casteljau, in float. */
    template <int Order>
    float casteljau (const float* c, float t) noexcept
    {
        if constexpr (Order == 2)
        {
            return lerp (lerp (c[0], c[1], t), lerp (c[1], c[2], t), t);
        }
        else
        {
            const float a = lerp (c[0], c[1], t);
            const float b = lerp (c[1], c[2], t);
            const float d = lerp (c[2], c[3], t);
            return lerp (lerp (a, b, t), lerp (b, d, t), t);
        }
    }

    /** Samples a Bézier curve in sample coordinates (x from 0 to count) five times per
        output sample and fills forward: every sample takes the y of the first step that
        reaches it, so there is no per-sample search.

        Step j reaches new samples when x(t_j) ≥ next, the sample after the last one filled,
        and fills them up to floor(x(t_j)). In whole numbers, with top_j the highest sample
        x(t_j) reaches (-1 below 0, count at or past the end): step j fills the samples
        above every earlier top, up to its own. The steps are done in batches whose passes
        vectorise or run without a branch:
        - the x and the top of every step;
        - when no step's top lies more than one above the step before it (the usual case:
          five steps a sample), every sample the batch fills is the top of the first step
          that reaches it. Then each step records itself at its top, the steps in reverse
          order so that the first step to reach a sample is the one that stays, and each
          filled sample takes the y of its step;
        - otherwise the steps that set a new top (a running maximum), the y of just those
          steps, and their fills. */
    template <int Order>
    void drawBezier (const float* cx, const float* cy, int count, float* out) noexcept
    {
        if (count < 1)
            return;

        const int64_t steps = 5 * (int64_t) count;
        const float stepsF = (float) steps;
        const float countF = (float) count;
        int highest = -1;       // the highest top so far: samples 0..highest are filled
        int previousTop = -1;   // the top of the step before the batch

        constexpr int batch = 256;
        float xs[batch], ys[batch];
        int tops[batch], hitSteps[batch], hitTops[batch];
        int slots[batch], firstSteps[batch + 1];   // per new sample, its first step

        for (int64_t first = 0; first <= steps && highest < count - 1; first += batch)
        {
            const int inBatch = (int) std::min ((int64_t) batch, steps + 1 - first);
            const int base = (int) first;  // steps ≤ 5 × the longest cycle: fits an int

            // A fixed count vectorises; the steps past the end go unused.
            for (int j = 0; j < batch; ++j)
                xs[j] = casteljau<Order> (cx, (float) (base + j) / stepsF);
            for (int j = 0; j < batch; ++j)
                tops[j] = xs[j] >= 0.0f ? (int) std::min (xs[j], countF) : -1;   // NaN: -1

            // Simple loops over the whole batch vectorise (the unused steps repeat the last).
            for (int j = inBatch; j < batch; ++j)
                tops[j] = tops[inBatch - 1];
            int steep = tops[0] > previousTop + 1 ? 1 : 0;
            for (int j = 1; j < batch; ++j)
                steep |= tops[j] > tops[j - 1] + 1 ? 1 : 0;
            int batchTop = tops[0];
            for (int j = 1; j < batch; ++j)
                batchTop = std::max (batchTop, tops[j]);
            previousTop = tops[inBatch - 1];

            if (steep == 0)
            {
                // At most one new sample a step: the batch fills highest + 1 .. filledTo.
                const int filledTo = std::min (std::max (highest, batchTop), count - 1);
                for (int j = 0; j < batch; ++j)   // vectorises; the last entry takes the steps that fill nothing
                    slots[j] = tops[j] > highest ? std::min (tops[j], count - 1) - (highest + 1) : batch;
                for (int j = inBatch - 1; j >= 0; --j)
                    firstSteps[slots[j]] = base + j;

                float* filled = out + highest + 1;
                const int newSamples = filledTo - highest;
                for (int i = 0; i < newSamples; ++i)
                    filled[i] = casteljau<Order> (cy, (float) firstSteps[i] / stepsF);
            }
            else
            {
                int hits = 0, newest = highest;
                for (int j = 0; j < inBatch; ++j)
                {
                    const int top = tops[j];
                    hitSteps[hits] = base + j;
                    hitTops[hits] = top;
                    hits += top > newest ? 1 : 0;
                    newest = top > newest ? top : newest;
                }

                for (int i = 0; i < hits; ++i)
                    ys[i] = casteljau<Order> (cy, (float) hitSteps[i] / stepsF);

                int next = highest + 1;
                for (int i = 0; i < hits; ++i)
                {
                    const int last = std::min (hitTops[i], count - 1);
                    for (int k = next; k <= last; ++k)
                        out[k] = ys[i];
                    next = hitTops[i] + 1;
                }
            }

            highest = std::max (highest, batchTop);
        }
    }

    void drawQuadratic (const EnvelopeSegment& p, const EnvelopeSegment& c, int count, float* out) noexcept
    {
        if (count < 1)
            return;

        const float width = c.x[0] - p.x[0];
        const float n = (float) count;
        const float cx[4] = { 0.0f, (c.x[1] - p.x[0]) / width * n, n, 0.0f };
        const float cy[4] = { p.y[0], c.y[1], c.y[0], 0.0f };
        drawBezier<2> (cx, cy, count, out);
    }

    void drawCubic (const EnvelopeSegment& p, const EnvelopeSegment& c, int count, float* out) noexcept
    {
        if (count < 1)
            return;

        const float width = c.x[0] - p.x[0];
        const float n = (float) count;
        const float cx[4] = { 0.0f, (c.x[1] - p.x[0]) / width * n, (c.x[2] - p.x[0]) / width * n, n };
        const float cy[4] = { p.y[0], c.y[1], c.y[2], c.y[0] };
        drawBezier<3> (cx, cy, count, out);
    }
}

void EnvelopeTable::render (int length, float* table) noexcept
{
    if (length < 1 || table == nullptr)
        return;

    // No cycle is longer; this also keeps the curve step counts within int.
    length = std::min (length, TransportGlobals::maxCycleSamples);

    for (int i = 0; i < BandPoints::maxPoints; ++i)
    {
        auto& s = segments[(size_t) i];
        s = source != nullptr ? source[i] : EnvelopeSegment();

        if (s.type < (int) SegmentType::start || s.type > (int) SegmentType::cubic)
            s.type = (int) SegmentType::endMarker;

        for (int j = 0; j < 3; ++j)
        {
            s.x[j] = coordinate (s.x[j]);
            s.y[j] = coordinate (s.y[j]);
        }
    }

    int written = 0;
    const float n = (float) length;

    for (int i = 1; i < BandPoints::maxPoints; ++i)
    {
        const auto& c = segments[(size_t) i];
        if (c.type == (int) SegmentType::endMarker || c.type == (int) SegmentType::start)
            break;

        const auto& p = segments[(size_t) i - 1];

        // Falling points give no samples; rounding or outside points can never push a piece
        // past the end of the table.
        const int count = juce::jlimit (0, length - written, saturatingInt ((c.x[0] - p.x[0]) * n));
        float* out = table + written;

        switch ((SegmentType) c.type)
        {
            case SegmentType::linear:    drawLinear (p, c, count, out); break;
            case SegmentType::quadratic: drawQuadratic (p, c, count, out); break;
            case SegmentType::cubic:     drawCubic (p, c, count, out); break;
            case SegmentType::start:
            case SegmentType::endMarker: break;
        }

        written += count;
    }

    for (int k = 0; k < length; ++k)
        table[k] = 1.0f - table[k];

    if (written > 0)
        juce::FloatVectorOperations::fill (table + written, table[written - 1], length - written);
}

//==============================================================================
// SplineEnvelope

juce::CriticalSection& SplineEnvelope::getSplineRenderLock() noexcept
{
    static juce::CriticalSection lock;
    return lock;
}

//==============================================================================
// First tables shared by the envelopes of every instance

struct SplineEnvelope::SharedFirstTable
{
    SharedFirstTable (const EnvelopeSegments& drawn, int tableLength, bool isSquared)
        : segments (drawn), length (tableLength), squared (isSquared), samples ((size_t) tableLength) {}

    EnvelopeSegments segments;
    int length;
    bool squared;
    ZeroedFloatArray samples;   // cleared as the drawing wants it, without a pass over it
};

struct SplineEnvelope::SharedFirstTableStore
{
    // A host creates every instance with the same default shapes, at a handful of tempos
    // and rates at most; the oldest tables go when the store would grow beyond this.
    static constexpr size_t maxSamples = (size_t) 4 << 20;

    juce::CriticalSection lock;   // taken inside an envelope lock, never the other way round
    std::vector<std::shared_ptr<const SharedFirstTable>> tables;   // oldest first
    size_t samples = 0;
};

SplineEnvelope::SharedFirstTableStore& SplineEnvelope::sharedFirstTables()
{
    static SharedFirstTableStore store;
    return store;
}

void SplineEnvelope::forgetSharedFirstTables()
{
    auto& store = sharedFirstTables();
    const juce::ScopedLock storeGuard (store.lock);
    store.tables.clear();
    store.samples = 0;
}

bool SplineEnvelope::playSharedFirstTableLocked (int length)
{
    // Points that are not equal to themselves (a NaN coordinate) can never be found again.
    for (const auto& segment : frontSegments)
        if (segment != segment)
            return false;

    if (length <= 0)
        return false;

    const bool squared = squareTable.load();
    auto& store = sharedFirstTables();
    std::shared_ptr<const SharedFirstTable> table;

    try
    {
        const juce::ScopedLock storeGuard (store.lock);

        for (const auto& candidate : store.tables)
            if (candidate->length == length && candidate->squared == squared && candidate->segments == frontSegments)
            {
                table = candidate;
                break;
            }

        if (table == nullptr)
        {
            // Drawn exactly as renderNow draws it, so a shared table and an own one agree.
            auto drawn = std::make_shared<SharedFirstTable> (frontSegments, length, squared);

            EnvelopeTable drawing;
            drawing.setSource (drawn->segments.data());
            drawing.render (length, drawn->samples.data());
            if (squared)
                juce::FloatVectorOperations::multiply (drawn->samples.data(), drawn->samples.data(), length);

            store.tables.push_back (drawn);
            store.samples += (size_t) length;
            while (store.samples > SharedFirstTableStore::maxSamples && store.tables.size() > 1)
            {
                store.samples -= (size_t) store.tables.front()->length;
                store.tables.erase (store.tables.begin());
            }
            table = std::move (drawn);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;   // render an own table instead
    }

    sharedTable = std::move (table);
    sharedTableRetired = false;
    playedTable.store (sharedTable->samples.data(), std::memory_order_release);
    currentLength.store (length, std::memory_order_release);
    firstRender = true;
    sampleRateAtRender.store (TransportGlobals::sampleRate.load());
    return true;
}

void SplineEnvelope::releaseRetiredSharedTableLocked() noexcept
{
    // The audio thread has moved on to an own table; letting go of the shared one may
    // free it, which is no work for the audio thread.
    if (sharedTableRetired)
    {
        sharedTable.reset();
        sharedTableRetired = false;
    }
}

SplineEnvelope::SplineEnvelope()
    : juce::Thread ("SplineEnvelope"),
      frontBuffer (std::make_unique<juce::AudioBuffer<float>> (1, initialBufferSamples)),
      backBuffer (std::make_unique<juce::AudioBuffer<float>> (1, initialBufferSamples)),
      backBufferSamples (initialBufferSamples)
{
    frontBuffer->clear();
    backBuffer->clear();
    playedTable.store (frontBuffer->getReadPointer (0));

    const juce::ScopedLock sl (envelopeLock);
    renderStateA.setSource (frontSegments.data());
    renderStateB.setSource (workerSegments.data());
}

SplineEnvelope::~SplineEnvelope()
{
    // The worker checks the exit flag before each render and after each pause, so it ends
    // after at most the render in progress; stopThread without a time-out never kills it.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

bool SplineEnvelope::needsRender (const double* points, int length)
{
    if (points == nullptr)
        return false;

    const juce::ScopedLock sl (envelopeLock);
    return needsRenderLocked (points, std::min (length, TransportGlobals::maxCycleSamples));
}

bool SplineEnvelope::needsRenderLocked (const double* points, int length)
{
    if (! renderedOnce)
    {
        renderedOnce = true;
        return true;
    }

    if (TransportGlobals::sampleRate.load() != sampleRateAtRender.load())
        return true;

    EnvelopeSegment converted[BandPoints::maxPoints];
    convertPointsForRendering (converted, points);

    for (int i = 0; i < BandPoints::maxPoints; ++i)
        if (converted[i] != frontSegments[(size_t) i])
            return true;

    // While a render is on its way, what counts is the length it will deliver; comparing
    // with the length now playing would drop a request to go back to it.
    if (swapPending || reRender || workerActive)
        return length != requestedLength;

    return length != currentLength.load();
}

bool SplineEnvelope::update (const double* points, int length, bool async)
{
    if (points == nullptr)
        return false;

    length = std::min (length, TransportGlobals::maxCycleSamples);

    const juce::ScopedLock sl (envelopeLock);
    releaseRetiredSharedTableLocked();

    if (! needsRenderLocked (points, length))
        return false;

    convertPointsForRendering (frontSegments.data(), points);

    if (async && workerActive)
    {
        // The worker picks up the newest points and length at its next pass.
        requestedLength = length;
        reRender = true;
    }
    else if (async && firstRender)
    {
        requestedLength = length;
        startWorkerLocked();
    }
    else
    {
        if (! (async && playSharedFirstTableLocked (length)))
            renderNow (length);

        // An older table still on its way must not replace this one.
        swapPending = false;
        if (workerActive)
        {
            requestedLength = length;
            reRender = true;
        }
    }

    tableCheck.store (true, std::memory_order_release);
    return true;
}

void SplineEnvelope::startWorkerLocked()
{
    // The worker decides to end under the envelope lock and touches nothing after that, so
    // a thread that is still winding down is gone within moments; only then can it restart.
    if (isThreadRunning())
        waitForThreadToExit (-1);

    workerActive = true;
    if (! startThread (juce::Thread::Priority::background))
        workerActive = false;  // no thread: the next update with these points asks again
}

void SplineEnvelope::squareSamples (float* table, int length) const noexcept
{
    if (length > 0 && squareTable.load())
        juce::FloatVectorOperations::multiply (table, table, length);
}

void SplineEnvelope::renderNow (int length)
{
    length = std::min (length, TransportGlobals::maxCycleSamples);

    const juce::ScopedLock sl (envelopeLock);

    if (length > 0)
    {
        const int needed = std::max (length, backBufferSamples);
        if (frontBuffer->getNumSamples() < needed)
        {
            try
            {
                auto grown = std::make_unique<juce::AudioBuffer<float>> (1, needed);
                grown->clear();
                frontBuffer = std::move (grown);
            }
            catch (const std::bad_alloc&)
            {
                return;  // keep the table there is
            }
        }

        float* table = frontBuffer->getWritePointer (0);
        juce::FloatVectorOperations::clear (table, length);
        renderStateA.render (length, table);
        squareSamples (table, length);
    }

    playedTable.store (frontBuffer->getReadPointer (0), std::memory_order_release);
    sharedTable.reset();
    sharedTableRetired = false;
    currentLength.store (length, std::memory_order_release);
    firstRender = true;
    sampleRateAtRender.store (TransportGlobals::sampleRate.load());
}

bool SplineEnvelope::renderIntoBackBuffer (int length)
{
    if (backBuffer->getNumSamples() < length)
    {
        // 50 % headroom, computed in 64 bits and never beyond the longest cycle.
        const int64_t withHeadroom = (int64_t) length + (int64_t) length / 2;
        const int size = (int) std::max ((int64_t) length,
                                         std::min (withHeadroom, (int64_t) TransportGlobals::maxCycleSamples));
        try
        {
            auto grown = std::make_unique<juce::AudioBuffer<float>> (1, size);
            grown->clear();
            backBuffer = std::move (grown);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    float* table = backBuffer->getWritePointer (0);
    juce::FloatVectorOperations::clear (table, length);
    renderStateB.render (length, table);
    squareSamples (table, length);
    return true;
}

void SplineEnvelope::run()
{
    for (;;)
    {
        int length = 0;
        {
            const juce::ScopedLock sl (envelopeLock);

            if (threadShouldExit())
            {
                workerActive = false;
                workerEnded.signal();
                return;
            }

            releaseRetiredSharedTableLocked();
            length = requestedLength;
            reRender = false;
            workerSegments = frontSegments;
            sampleRateAtRender.store (TransportGlobals::sampleRate.load());

            // From here until the table is finished the swap must not read the back buffer.
            backReady = false;
            swapPending = false;

            if (length <= 0)
            {
                workerActive = false;
                workerEnded.signal();
                return;
            }
        }

        // The envelope lock is free while this waits, so updates and swaps never stall
        // behind another envelope's render.
        bool rendered = false;
        {
            const juce::ScopedLock renderLock (getSplineRenderLock());
            if (! threadShouldExit())
                rendered = renderIntoBackBuffer (length);
        }

        {
            const juce::ScopedLock sl (envelopeLock);

            if (rendered)
            {
                backRenderedLength = length;
                backBufferSamples = backBuffer->getNumSamples();
                backReady = true;
                swapPending = true;
                firstRender = true;
            }

            if (! reRender || threadShouldExit())
            {
                workerActive = false;
                workerEnded.signal();
                return;
            }
        }

        // Merge the requests of the next moment into one further render, unless someone
        // waits for the table (a waiter's notify also cuts a pause short).
        if (renderWaiters.load() == 0)
            wait (100);
    }
}

bool SplineEnvelope::waitUntilRendered (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    renderWaiters.fetch_add (1);

    bool settled = false;
    for (;;)
    {
        {
            const juce::ScopedLock sl (envelopeLock);
            settled = ! workerActive;
        }

        const int waited = (int) (juce::Time::getMillisecondCounter() - start);   // wraps safely
        if (settled || waited >= timeoutMs)
            break;

        notify();
        // Short slices: another waiter may have taken the signal meant for this one.
        workerEnded.wait (juce::jmin (10, timeoutMs - waited));
    }

    renderWaiters.fetch_sub (1);
    return settled;
}

bool SplineEnvelope::swapInNewTable() noexcept
{
    const juce::ScopedTryLock sl (envelopeLock);
    if (! sl.isLocked())
        return false;  // an update or render holds the lock: try again next block

    return swapLocked();
}

bool SplineEnvelope::swapInNewTableWaiting() noexcept
{
    const juce::ScopedLock sl (envelopeLock);
    return swapLocked();
}

bool SplineEnvelope::swapLocked() noexcept
{
    if (! (swapPending && backReady))
        return false;

    tableCheck.store (false, std::memory_order_release);

    if (frontBuffer->getNumSamples() < backRenderedLength)
    {
        // The front buffer is too small for the new table: take over the back buffer
        // instead of allocating here; the worker grows the old front buffer if it needs to.
        std::swap (frontBuffer, backBuffer);
        backBufferSamples = backBuffer->getNumSamples();
    }
    else
    {
        juce::FloatVectorOperations::copy (frontBuffer->getWritePointer (0),
                                           backBuffer->getReadPointer (0), backRenderedLength);
    }

    playedTable.store (frontBuffer->getReadPointer (0), std::memory_order_release);
    sharedTableRetired = sharedTable != nullptr;
    currentLength.store (backRenderedLength, std::memory_order_release);
    swapPending = false;
    tableCheck.store (true, std::memory_order_release);
    return true;
}
