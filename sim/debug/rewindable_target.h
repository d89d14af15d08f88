// A machine whose whole state can be kept in memory and put back: what the gdb server needs
// to run a chip image backwards. A checkpoint holds everything that decides how the run goes
// on (the core, the peripherals, the devices and their scripts, the card's written blocks),
// and nothing the debugger owns (breakpoints, observers).
#pragma once
#include <cstddef>
#include <memory>

#include "sim/m4k/m4k_core.h"

namespace sim::debug {

class RewindableTarget {
 public:
  class Checkpoint {
   public:
    virtual ~Checkpoint() = default;
    virtual std::size_t bytes() const = 0;  // the memory it holds
  };

  virtual ~RewindableTarget() = default;
  // The core running the image; after a restore it may be another object than before.
  virtual chip::M4kCore &core() = 0;
  // The whole machine now, between two instructions.
  virtual std::unique_ptr<const Checkpoint> checkpoint() = 0;
  // The whole machine as it was at `c`.
  virtual void restore(const Checkpoint &c) = 0;
};

}  // namespace sim::debug
