// Hot loops of the simulator built twice, for AVX2 and for the baseline x86-64, the one the
// processor has chosen when the program starts. AVX2 without FMA: the same operations in the
// same order, so integer and floating-point results are the same byte for byte.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TVW_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TVW_AVX2_CLONES
#endif
