// Something that watches a chip-image run from outside the core: a debugger. The machine runs
// the core in slices of at most `slice()` cycles and hands each slice's end to the watcher,
// which may keep the whole board stopped (simulated time does not move) for as long as it
// needs, inside `after_slice`.
#pragma once
#include "sim/m4k/m4k_core.h"

namespace sim::chip {

class RunWatcher {
 public:
  virtual ~RunWatcher() = default;
  // The longest slice the core runs before the watcher looks again.
  virtual Cycle slice() const = 0;
  // How the slice ended: at its target, at a breakpoint, or stopped on request.
  virtual void after_slice(M4kCore::Stop stop) = 0;
};

}  // namespace sim::chip
