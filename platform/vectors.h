// Every interrupt handler of the system, declared once: name, vector number (multi-vector
// mode) and the priority it runs at, which is also the value its IPC field is given.
// The chip's vector table (platform/chip), the host's dispatch table (platform/host) and
// the table below are generated from this list.
#pragma once

#define TVW_VECTORS(X)        \
  X(OC1Handler, 6, 5)         \
  X(T2Handler, 8, 5)          \
  X(OC2Handler, 10, 5)        \
  X(OC3Handler, 14, 5)        \
  X(T5Handler, 20, 4)         \
  X(CNHandler, 34, 6)

#define TVW_DECLARE_HANDLER(name, vector, priority) void name(void);
extern "C" {
TVW_VECTORS(TVW_DECLARE_HANDLER)
}
#undef TVW_DECLARE_HANDLER

// The same list as data, for code that looks a handler up by name or walks them all (the
// keyboard's static checks, the chip report, the tests).
struct VectorEntry {
  const char *name;
  int vector;    // multi-vector number
  int priority;  // the level its handler runs at
};
#define TVW_VECTOR_ENTRY(name, vector, priority) {#name, vector, priority},
inline constexpr VectorEntry kVectorTable[] = {TVW_VECTORS(TVW_VECTOR_ENTRY)};
#undef TVW_VECTOR_ENTRY
