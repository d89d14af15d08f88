// The interrupt handlers of platform/vectors.h as a table the tests can walk.
#pragma once
#include "platform/vectors.h"

namespace chiptest {

struct Vector {
  const char *name;
  int number;    // multi-vector number
  int priority;  // the level its handler runs at
};

#define TVW_TEST_VECTOR(name, vector, priority) {#name, vector, priority},
inline constexpr Vector kVectors[] = {TVW_VECTORS(TVW_TEST_VECTOR)};
#undef TVW_TEST_VECTOR

}  // namespace chiptest
