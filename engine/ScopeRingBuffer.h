#pragma once

#include "engine/ZeroedFloatArray.h"

#include <atomic>
#include <cstdint>

/** One channel of the oscilloscope feed: the audio thread appends each processed
    block, the oscilloscope view drains it when it paints.

    Single producer, single consumer. The two sides keep running totals of samples
    written and read; every count a reader sees is derived from them and clamped to
    0..capacity, so it can never be negative or larger than the ring. When the view
    falls more than a whole ring behind, only the last block written is left for it.

    The writer never waits for the reader, so a reader a whole ring behind (a stalled
    editor, a very high sample rate) may copy slots the writer is overwriting. The slots
    are therefore relaxed atomics (plain loads and stores on this platform): such a read
    can only mix samples of two blocks in the picture, never tear a value.
*/
class ScopeRingBuffer
{
public:
    static constexpr int capacity = 398400;

    ScopeRingBuffer();

    /** Audio thread: appends n samples (n <= capacity) and updates the silence flag. */
    void write (const float* source, int n) noexcept;

    /** Reader: samples written and not yet read, 0..capacity. */
    int getAvailable() const noexcept;

    /** Reader: copies up to maxSamples of the unread samples into dest, oldest first. */
    int read (float* dest, int maxSamples) noexcept;

    /** Reader: drops everything unread. */
    void clear() noexcept;

    /** Any thread: a mark for everything written so far. The audio thread takes one where
        the picture must restart (a note restarting the envelope) and the reader later drops
        what came before it with `discardUpTo`, so the writer never touches the read side. */
    int64_t getWriteMark() const noexcept { return totalWritten.load (std::memory_order_acquire); }

    /** Reader: drops the unread samples written before the mark; those after it stay. */
    void discardUpTo (int64_t mark) noexcept;

    int getReadIndex() const noexcept;
    int getWriteIndex() const noexcept;
    bool isSilent() const noexcept { return silent.load (std::memory_order_relaxed); }

    /** Reader: the stored sample at a ring position (wrapped into the ring). */
    float sampleAt (int ringIndex) const noexcept;

    /** Maps the ring's memory ahead of the writes, so that the audio thread's first lap
        takes no page faults. Message thread, when a view starts to drain the ring. */
    void prepareForWriting() noexcept { samples.prefault(); }

private:
    ZeroedFloatArray samples;   // untouched until an editor shows the feed

    std::atomic<float>* slots() noexcept;
    const std::atomic<float>* slots() const noexcept;
    std::atomic<int64_t> totalWritten { 0 };
    std::atomic<int64_t> totalRead { 0 };
    std::atomic<int> lastBlockSize { 0 };
    std::atomic<bool> silent { true };

    int64_t catchUpReadTotal (int64_t written) noexcept;
};
