/*
 * Owns one anonymous mapping rounded up to whole pages; the destructor unmaps the same rounded
 * size.
 */
#include "engine/ZeroedFloatArray.h"

#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
    size_t roundedToPages (size_t bytes)
    {
        const auto page = (size_t) sysconf (_SC_PAGESIZE);
        // A zero count still maps one page, since mmap rejects a zero length; 1000 floats with
        // 4096-byte pages take 4000 bytes, which rounds to 4096.
        return bytes == 0 ? page : (bytes + page - 1) / page * page;
    }
}

ZeroedFloatArray::ZeroedFloatArray (size_t countToHold)
    : count (countToHold), bytes (roundedToPages (countToHold * sizeof (float)))
{
    void* mapped = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    values = static_cast<float*> (mapped);
}

ZeroedFloatArray::~ZeroedFloatArray()
{
    munmap (values, bytes);
}

void ZeroedFloatArray::prefault() noexcept
{
   #ifdef MADV_POPULATE_WRITE
    madvise (values, bytes, MADV_POPULATE_WRITE);
   #endif
}
