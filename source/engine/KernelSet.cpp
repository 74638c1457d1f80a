/*
 * Chooses between the compiled kernel tables by comparing a table's address with the known ones
 * and asking the CPU for the features that table needs. built() fixes the order of preference;
 * fastestSupported() and available() both walk it and keep what runsHere() accepts, so a new set
 * must be entered in built() and in cpuHas().
 */
#include "KernelSet.h"

#include "Kernels.h"

namespace
{
// The CPU's features are read here, in code built for the baseline, never inside a set that may not run.
bool cpuHas(const KernelSet& kernels)
{
#if defined(KORVALIN_HAS_X86_KERNELS)
    __builtin_cpu_init();
    if (&kernels == &korvalin_kernels_avx512::kernels)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("fma");
    if (&kernels == &korvalin_kernels_avx2::kernels)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    // Tables are told apart by address, so a copy of one matches no branch and counts as not
    // runnable.
    return &kernels == &korvalin_kernels_baseline::kernels;
}

const KernelSet& fastestSupported()
{
    for (const KernelSet* kernels : KernelSet::built())
        if (kernels->runsHere())
            return *kernels;
    return KernelSet::baseline();
}
} // namespace

bool KernelSet::runsHere() const
{
    return cpuHas(*this);
}

const KernelSet& KernelSet::native()
{
    // Initialised on the first call, once even when several threads make it together.
    static const KernelSet& fastest = fastestSupported();
    return fastest;
}

const KernelSet& KernelSet::baseline()
{
    return korvalin_kernels_baseline::kernels;
}

std::vector<const KernelSet*> KernelSet::built()
{
#if defined(KORVALIN_HAS_X86_KERNELS)
    return {&korvalin_kernels_avx512::kernels, &korvalin_kernels_avx2::kernels, &baseline()};
#else
    return {&baseline()};
#endif
}

std::vector<const KernelSet*> KernelSet::available()
{
    std::vector<const KernelSet*> sets;
    for (const KernelSet* kernels : built())
        if (kernels->runsHere())
            sets.push_back(kernels);
    return sets;
}
