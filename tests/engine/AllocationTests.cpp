// Counts every allocation while processing, to show that a prepared network allocates nothing whatever the
// block lengths. The global operator new is replaced to allocate through malloc, and malloc and its kin are
// wrapped at link time (the engine is linked statically, so Eigen's calls from it are wrapped as well).

#include "ModelFixtures.h"
#include "WaveNetModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void count()
{
    if (counting.load())
        allocations.fetch_add(1);
}

void* allocate(std::size_t size)
{
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto bytes = static_cast<std::size_t>(alignment);
    if (void* memory = std::aligned_alloc(bytes, (size + bytes - 1) / bytes * bytes))
        return memory;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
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

namespace
{
TEST(WaveNetModelAllocations, APreparedNetworkAllocatesNothingWhileProcessingBlocksOfAnyLength)
{
    const std::vector<float> guitar = fixtures::pluckedGuitar(20000, 3u);
    for (const KernelSet* kernels : KernelSet::available())
    {
        SCOPED_TRACE(kernels->name);
        WaveNetModel network("linear", {1}, *kernels);
        network.prepare(256);
        fixtures::load(network, fixtures::randomModel(fixtures::builtInShape(), 1u));
        std::vector<float> buffer = guitar;

        allocations = 0;
        counting = true;
        std::size_t start = 0;
        for (const int length : {64, 256, 1, 1000, 3000, 255, 4096, 7})
        {
            float* channels[] = {buffer.data() + start};
            network.process(channels, channels, length);
            start += static_cast<std::size_t>(length);
        }
        counting = false;
        EXPECT_EQ(allocations.load(), 0);
    }
}

TEST(WaveNetModelAllocations, TheCounterSeesTheAllocationsOfStandardAndEigenContainers)
{
    // Guards the test above against a counter that misses what the engine allocates with.
    for (const bool eigen : {false, true})
    {
        allocations = 0;
        counting = true;
        if (eigen)
        {
            Eigen::MatrixXf matrix(10, 10);
            matrix.setZero();
        }
        else
        {
            std::vector<float> vector(100, 0.0f);
            EXPECT_EQ(vector.size(), 100u);
        }
        counting = false;
        EXPECT_GT(allocations.load(), 0) << (eigen ? "Eigen" : "std::vector");
    }
}
} // namespace
