// The machine with a chip image on the instruction-level core. The core is stepped by the
// harness to each target cycle, so nothing of the native firmware's thread is needed.
#include "sim/board/machine.h"
#include "sim/m4k/m4k_core.h"

namespace sim {

Machine::Machine(const BoardConfig &config, const chip::FlashImage &image, const chip::CostModel &costs)
    : board_(config), entry_(nullptr), core_(std::make_unique<chip::M4kCore>(board_, image, costs)) {}

}  // namespace sim
