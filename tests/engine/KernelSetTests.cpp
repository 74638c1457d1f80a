/*
 * Checks the order and membership of the kernel set lists against what the CPU reports. Both lists
 * end with the baseline, and the first available set is the native one. Sets are compared by
 * address, so the lists and the accessors must hand out the same objects.
 */
#include "KernelSet.h"

#include <gtest/gtest.h>

#include <string>

TEST(KernelSet, TheFastestSetThisCpuRunsIsNativeAndTheBaselineRunsEverywhere)
{
    const std::vector<const KernelSet*> built = KernelSet::built();
    const std::vector<const KernelSet*> sets = KernelSet::available();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), &KernelSet::native());
    EXPECT_EQ(sets.back(), &KernelSet::baseline());
    EXPECT_EQ(built.back(), &KernelSet::baseline());
    EXPECT_TRUE(KernelSet::baseline().runsHere());
    EXPECT_STREQ(KernelSet::baseline().name, "baseline");
    // The available sets are the built ones this CPU runs, in the same order.
    std::vector<const KernelSet*> running;
    for (const KernelSet* kernels : built)
        if (kernels->runsHere())
            running.push_back(kernels);
    EXPECT_EQ(sets, running);
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // avx512 also requires avx2 and fma here, so a CPU reporting avx512f without them is expected
    // to run just the baseline.
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
    ASSERT_EQ(built.size(), 3u);
    EXPECT_STREQ(built[0]->name, "avx512");
    EXPECT_STREQ(built[1]->name, "avx2");
    EXPECT_EQ(built[0]->runsHere(), avx512);
    EXPECT_EQ(built[1]->runsHere(), avx2);
    EXPECT_STREQ(KernelSet::native().name, avx512 ? "avx512" : avx2 ? "avx2" : "baseline");
#endif
}
