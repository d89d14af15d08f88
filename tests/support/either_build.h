// The booted machine of either build, for the tests that run on both: the native firmware
// (its globals read in place) or the chip image on the M4K core (the same globals read from
// the core's RAM by their symbols). The native build's passes take no time and the chip's do,
// so a test on both waits for the state it checks rather than for a number of frames.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "sim/board/machine.h"
#include "sim/m4k/m4k_core.h"
#include "tests/support/chip_rig.h"
#include "video/composite.h"
#include "video/tvram.h"

namespace testsupport {

enum class Build { Native, Chip };

inline std::ostream &operator<<(std::ostream &out, Build b) { return out << (b == Build::Native ? "Native" : "Chip"); }
inline std::string build_name(Build b) { return b == Build::Native ? "Native" : "Chip"; }

class EitherBuild {
 public:
  EitherBuild(Build build, const sim::BoardConfig &config)
      : machine_(build == Build::Native ? std::make_unique<sim::Machine>(config)
                                        : std::make_unique<sim::Machine>(config, chiprig::built_image(),
                                                                         sim::chip::CostModel{})) {}

  sim::Machine &machine() { return *machine_; }

  // TVRAM[index] of the running firmware.
  unsigned char tvram(int index) const {
    const sim::chip::M4kCore *core = machine_->chip_core();
    if (!core) return TVRAM[index];
    unsigned char c = 0;
    if (!core->read_memory(core->image().symbol("TVRAM").value() + static_cast<std::uint32_t>(index), &c, 1))
      throw std::runtime_error("the chip image's TVRAM is not in RAM");
    return c;
  }
  std::uint16_t drawcount() const {
    const sim::chip::M4kCore *core = machine_->chip_core();
    return core ? chiprig::chip_global<std::uint16_t>(*core, "drawcount") : ::drawcount;
  }

 private:
  std::unique_ptr<sim::Machine> machine_;
};

}  // namespace testsupport
