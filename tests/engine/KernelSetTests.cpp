#include "KernelSet.h"

#include <gtest/gtest.h>

#include <string>

TEST(KernelSet, TheCpusFastestSetIsNativeAndTheBaselineIsAlwaysAvailable)
{
    const std::vector<const KernelSet*> sets = KernelSet::available();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), &KernelSet::native());
    EXPECT_EQ(sets.back(), &KernelSet::baseline());
    EXPECT_STREQ(KernelSet::baseline().name, "baseline");
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_STREQ(KernelSet::native().name, avx2 ? "avx2" : "baseline");
    EXPECT_EQ(sets.size(), avx2 ? 2u : 1u);
#endif
}
