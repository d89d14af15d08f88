// Words handled a vector at a time (GCC's and Clang's vector extensions), for the loops over
// a video line's level changes, whose accumulators have to stay in registers from block to
// block, which the compiler's own vectoriser does not do at -O2. Four words are one SSE2
// register, as every x86-64 has; eight are one AVX2 register (in a function built for AVX2,
// sim/kernel/avx2_clones.h) or two SSE2 ones. Vectors go to and from these helpers by
// reference only: one passed by value changes the call ABI between such builds.
#pragma once
#include <cstdint>
#include <cstring>

namespace sim {

using Lanes = std::uint32_t __attribute__((vector_size(16)));
using WideLanes = std::uint32_t __attribute__((vector_size(32)));
using SignedWideLanes = std::int32_t __attribute__((vector_size(32)));

template <typename V>
inline constexpr unsigned kLanesOf = sizeof(V) / 4;

// The words from `p` on, at any alignment.
template <typename V, typename T>
inline void load_lanes(V &v, const T *p) {
  std::memcpy(&v, p, sizeof v);
}
template <typename V>
inline void store_lanes(std::uint32_t *p, const V &v) {
  std::memcpy(p, &v, sizeof v);
}

// The bits set in any lane.
template <typename V>
inline std::uint32_t or_lanes(const V &v) {
  std::uint32_t bits = 0;
  for (unsigned k = 0; k < kLanesOf<V>; k++) bits |= static_cast<std::uint32_t>(v[k]);
  return bits;
}

}  // namespace sim
