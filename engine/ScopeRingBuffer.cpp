/*
 * Implements the oscilloscope ring: write stores a block into atomic float slots, wrapping at
 * capacity, records the block's size and silence, then publishes the new written total. Readers
 * load that total with acquire, pull their read total forward if the writer lapped them, and copy
 * at most capacity samples. Positions are 64-bit running totals, and a slot index is a total
 * modulo capacity.
 */
#include "engine/ScopeRingBuffer.h"

#include <algorithm>

ScopeRingBuffer::ScopeRingBuffer()
    : samples ((size_t) capacity)
{
}

// The slots are read while the audio thread may be writing them (a reader a whole ring
// behind), so every access is atomic. The zero pages of the array are the slots' storage:
// an atomic float is a plain float in memory, and zero bits read as 0.0f.
static_assert (std::atomic<float>::is_always_lock_free, "the audio thread must never wait on a sample slot");
static_assert (sizeof (std::atomic<float>) == sizeof (float), "the slots live in a float array");

std::atomic<float>* ScopeRingBuffer::slots() noexcept
{
    return reinterpret_cast<std::atomic<float>*> (samples.data());
}

const std::atomic<float>* ScopeRingBuffer::slots() const noexcept
{
    return reinterpret_cast<const std::atomic<float>*> (samples.data());
}

// Audio thread.
void ScopeRingBuffer::write (const float* source, int n) noexcept
{
    if (n <= 0)
        return;

    // Clamping n stops one block from lapping itself. firstPart fills up to the ring's end and the
    // rest wraps to slot 0: with writeIndex 398300 and n 256, 100 samples go to the end and 156 to
    // slots 0..155.
    n = std::min (n, capacity);
    const int64_t written = totalWritten.load (std::memory_order_relaxed);
    const int writeIndex = (int) (written % capacity);
    const int firstPart = std::min (n, capacity - writeIndex);

    auto* ring = slots();
    for (int i = 0; i < firstPart; ++i)
        ring[writeIndex + i].store (source[i], std::memory_order_relaxed);
    for (int i = firstPart; i < n; ++i)
        ring[i - firstPart].store (source[i], std::memory_order_relaxed);

    const auto range = std::minmax_element (source, source + n);
    // A peak-to-peak span under 0.001 marks the block silent, so a steady offset also counts as
    // silent.
    silent.store ((*range.second - *range.first) < 0.001f, std::memory_order_relaxed);

    lastBlockSize.store (n, std::memory_order_relaxed);
    // The release store comes after the slot stores, so a reader that acquires this total sees the
    // samples it covers.
    totalWritten.store (written + n, std::memory_order_release);
}

int64_t ScopeRingBuffer::catchUpReadTotal (int64_t written) noexcept
{
    int64_t readTotal = totalRead.load (std::memory_order_relaxed);

    // More than capacity unread means the oldest have been overwritten.
    if (written - readTotal > capacity)
    {
        // The writer lapped the reader: what is left worth showing is the last block.
        readTotal = written - lastBlockSize.load (std::memory_order_relaxed);
        totalRead.store (readTotal, std::memory_order_relaxed);
    }

    return readTotal;
}

int ScopeRingBuffer::getAvailable() const noexcept
{
    const int64_t written = totalWritten.load (std::memory_order_acquire);
    const int64_t pending = written - totalRead.load (std::memory_order_relaxed);
    if (pending > capacity)
        return std::min (lastBlockSize.load (std::memory_order_relaxed), capacity);
    return (int) std::max<int64_t> (0, pending);
}

int ScopeRingBuffer::read (float* dest, int maxSamples) noexcept
{
    const int64_t written = totalWritten.load (std::memory_order_acquire);
    const int64_t readTotal = catchUpReadTotal (written);
    // Bounded by maxSamples and capacity, and never negative.
    const int count = (int) std::clamp<int64_t> (std::min<int64_t> (written - readTotal, maxSamples), 0, capacity);

    const int readIndex = (int) (readTotal % capacity);
    for (int i = 0; i < count; ++i)
        dest[i] = slots()[(readIndex + i) % capacity].load (std::memory_order_relaxed);

    totalRead.store (readTotal + count, std::memory_order_relaxed);
    return count;
}

void ScopeRingBuffer::clear() noexcept
{
    // Only the read total moves; the slots keep their samples.
    totalRead.store (totalWritten.load (std::memory_order_acquire), std::memory_order_relaxed);
}

void ScopeRingBuffer::discardUpTo (int64_t mark) noexcept
{
    // Capped at what was written, and the read total never moves backwards, so a mark already
    // passed does nothing.
    const int64_t target = std::min (mark, totalWritten.load (std::memory_order_acquire));
    if (target > totalRead.load (std::memory_order_relaxed))
        totalRead.store (target, std::memory_order_relaxed);
}

int ScopeRingBuffer::getReadIndex() const noexcept
{
    return (int) (totalRead.load (std::memory_order_relaxed) % capacity);
}

int ScopeRingBuffer::getWriteIndex() const noexcept
{
    return (int) (totalWritten.load (std::memory_order_acquire) % capacity);
}

float ScopeRingBuffer::sampleAt (int ringIndex) const noexcept
{
    // The second modulo maps negative indices too: -1 becomes capacity - 1.
    const int wrapped = ((ringIndex % capacity) + capacity) % capacity;
    return slots()[wrapped].load (std::memory_order_relaxed);
}
