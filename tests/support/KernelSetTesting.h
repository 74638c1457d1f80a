#pragma once

// Tests that run on every kernel set the build holds: each set is a test parameter, and a set this CPU
// cannot run skips its tests with the reason, so a machine without AVX-512 says what it did not test.

#include "KernelSet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

// Read by gtest through argument-dependent lookup, so it lives beside KernelSet.
inline void PrintTo(const KernelSet* kernels, std::ostream* out)
{
    *out << kernels->name;
}

namespace kernelsets
{
/** Every set of the build, the fastest first. */
inline auto all()
{
    return testing::ValuesIn(KernelSet::built());
}

/** The reason a test of this set is skipped here, or empty when the CPU runs it. */
inline std::string missing(const KernelSet& kernels)
{
    return kernels.runsHere() ? std::string()
                              : std::string("the ") + kernels.name + " kernels need " + kernels.features +
                                    ", which this CPU lacks";
}

/** Test names after the set: "avx512", "avx2", "baseline". */
inline std::string name(const testing::TestParamInfo<const KernelSet*>& info)
{
    return info.param->name;
}

/** A test on one kernel set, skipped where the CPU cannot run it. */
class OnEachKernelSet : public testing::TestWithParam<const KernelSet*>
{
  protected:
    void SetUp() override
    {
        if (const std::string why = missing(kernels()); !why.empty())
            GTEST_SKIP() << why;
    }

    const KernelSet& kernels() const { return *GetParam(); }
};

/** A test on one kernel set and one case of a table, skipped where the CPU cannot run the set. */
template <typename Case>
class OnEachKernelSetWith : public testing::TestWithParam<std::tuple<const KernelSet*, Case>>
{
  protected:
    void SetUp() override
    {
        if (const std::string why = missing(kernels()); !why.empty())
            GTEST_SKIP() << why;
    }

    const KernelSet& kernels() const { return *std::get<0>(this->GetParam()); }

    const Case& testCase() const { return std::get<1>(this->GetParam()); }
};
} // namespace kernelsets
