// Four 32-bit words handled as one value (GCC's and Clang's vector extensions): one SSE2
// register, as every x86-64 has. For the loops over a video line's level changes, whose
// accumulators have to stay in registers from block to block, which the compiler's own
// vectoriser does not do at -O2.
#pragma once
#include <cstdint>
#include <cstring>

namespace sim {

using Lanes = std::uint32_t __attribute__((vector_size(16)));
using SignedLanes = std::int32_t __attribute__((vector_size(16)));
inline constexpr unsigned kLanes = 4;

// The four words from `p` on, at any alignment.
template <typename V = Lanes, typename T>
inline V load_lanes(const T *p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_lanes(std::uint32_t *p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Any bit set in any lane.
template <typename V>
inline std::uint32_t or_lanes(V v) {
  return static_cast<std::uint32_t>(v[0] | v[1] | v[2] | v[3]);
}

}  // namespace sim
