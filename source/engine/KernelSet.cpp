#include "KernelSet.h"

#include "Kernels.h"

namespace
{
const KernelSet* avx2Kernels()
{
#if defined(KORVALIN_HAS_AVX2_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return &korvalin_kernels_avx2::kernels;
#endif
    return nullptr;
}
} // namespace

const KernelSet& KernelSet::native()
{
    static const KernelSet* const avx2 = avx2Kernels();
    return avx2 != nullptr ? *avx2 : baseline();
}

const KernelSet& KernelSet::baseline()
{
    return korvalin_kernels_baseline::kernels;
}

std::vector<const KernelSet*> KernelSet::available()
{
    std::vector<const KernelSet*> sets{&native()};
    if (&native() != &baseline())
        sets.push_back(&baseline());
    return sets;
}
