#pragma once

// The vector primitives of the instruction set this translation unit is built for. Kernels.cpp is compiled
// once per set and writes its algorithm over these names only; each set's header provides them all:
//
//   Vec, lanes                         the vector type and its number of floats
//   splat, broadcast, load, store      a value in every lane; vectors from and to memory
//   loadFirst, storeFirst              the first `count` lanes only, reading and writing nothing else
//   add, mul, div, multiplyAdd         lane by lane; multiplyAdd(a, b, c) is a * b + c, rounded once where
//                                      `fused` says the set has fused multiply-adds
//   maximum, minimum                   a > b ? a : b and a < b ? a : b, so b where either is NaN
//   negate, magnitude, clearNegatives  the sign flipped, cleared, and negatives (not -0, not NaN) to +0
//   exponential, hyperbolicTangent     expf and tanhf, in the maths library's vector forms where it has them
//   tanhIsRational                     whether the tanh kernel computes a rational form instead (the gates
//                                      keep hyperbolicTangent)
//   tapsTile, tapsTileForEights        the convolution's register tiles: for several taps (and for a
//   oneTapTile, fewOutputsTile         multiple of 8 outputs), for one tap, for one tap and few outputs
//
// Everything has internal linkage, so the builds for different sets never hand each other a function.

#include "KernelPrimitivesShared.h"

#if defined(__AVX512F__)
#include "KernelPrimitivesAvx512.h"
#elif defined(__AVX2__) && defined(__FMA__)
#include "KernelPrimitivesAvx2.h"
#elif defined(__SSE2__)
#include "KernelPrimitivesSse2.h"
#else
#include "KernelPrimitivesScalar.h"
#endif
