// Counts every allocation made between start() and stop(). The global operator new is replaced to
// allocate through malloc, and malloc and its kin are wrapped at link time (the options come with the
// library), so that what the project's static libraries and Eigen allocate is counted too.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Only the thread that started counting counts: another thread (one that loads a model while the
// audio thread plays) may allocate freely.
thread_local bool counting = false;
std::atomic<long> allocations{0};

void count()
{
    if (counting)
        allocations.fetch_add(1);
}

void* allocate(std::size_t size)
{
    // malloc(0) may return null, which would be taken for a failure here, while operator new has
    // to return a real pointer even for size 0.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto bytes = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes aligned to 64 give (100 + 63) / 64 * 64 = 128.
    if (void* memory = std::aligned_alloc(bytes, (size + bytes - 1) / bytes * bytes))
        return memory;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
    // The linker's wrap option sends calls of malloc to __wrap_malloc and resolves __real_malloc
    // to the C library's own. It matches plain symbol names, hence the C linkage.
    void* __real_malloc(std::size_t size);
    void* __real_calloc(std::size_t count, std::size_t size);
    void* __real_realloc(void* memory, std::size_t size);
    void* __real_aligned_alloc(std::size_t alignment, std::size_t size);

    void* __wrap_malloc(std::size_t size)
    {
        count();
        return __real_malloc(size);
    }

    void* __wrap_calloc(std::size_t number, std::size_t size)
    {
        count();
        return __real_calloc(number, size);
    }

    // Each call counts as one, even when the block shrinks or grows in place.
    void* __wrap_realloc(void* memory, std::size_t size)
    {
        count();
        return __real_realloc(memory, size);
    }

    void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size)
    {
        count();
        return __real_aligned_alloc(alignment, size);
    }
}

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

// Memory from aligned_alloc is released with plain free, so the alignment is not needed here.
void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

void AllocationCounter::start()
{
    // Zeroed before the flag goes up, so that an allocation another thread makes in between is not
    // wiped out.
    allocations = 0;
    counting = true;
}

long AllocationCounter::stop()
{
    counting = false;
    return allocations.load();
}
