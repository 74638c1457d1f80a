#pragma once

#include "KernelSet.h"

// Kernels.cpp is compiled once per instruction set; each build defines the table of its own namespace.

namespace korvalin_kernels_baseline
{
extern const KernelSet kernels;
} // namespace korvalin_kernels_baseline

namespace korvalin_kernels_avx2
{
extern const KernelSet kernels;
} // namespace korvalin_kernels_avx2

namespace korvalin_kernels_avx512
{
extern const KernelSet kernels;
} // namespace korvalin_kernels_avx512
