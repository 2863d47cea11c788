#pragma once

#include <cstddef>

/** A fixed array of floats that reads as zero from the start without anything being
    written: its pages come straight from the kernel (an anonymous mapping) and cost
    neither time nor memory until they are first touched.

    Hosts create instances by the dozen when they load a project, and an instance's large
    buffers (the oscilloscope rings above all) are mostly never used; clearing them up
    front was most of the time it took to build one. Throws std::bad_alloc when the
    mapping fails, like any allocation.
*/
class ZeroedFloatArray
{
public:
    explicit ZeroedFloatArray (size_t count);
    ~ZeroedFloatArray();

    ZeroedFloatArray (const ZeroedFloatArray&) = delete;
    ZeroedFloatArray& operator= (const ZeroedFloatArray&) = delete;

    float* data() noexcept { return values; }
    const float* data() const noexcept { return values; }
    size_t size() const noexcept { return count; }

    float& operator[] (size_t index) noexcept { return values[index]; }
    const float& operator[] (size_t index) const noexcept { return values[index]; }

    /** Maps every page now, leaving the contents as they are, so that later writes (on
        the audio thread) find their pages in place. Best effort: on kernels that cannot
        do it without writing, the pages come on first touch. Safe while others read and
        write the array. */
    void prefault() noexcept;

private:
    size_t count;
    size_t bytes;
    float* values;
};
