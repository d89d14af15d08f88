// The machine with the firmware's own main. Every handler of the system is attached here by
// a strong reference, so the booted firmware cannot link without one of them.
#include "platform/host/binding.h"
#include "platform/vectors.h"
#include "sim/board/machine.h"

namespace sim {

Machine::Machine(const BoardConfig &config, Turns::Kind turns) : Machine(config, firmware_main, turns) {
#define TVW_ATTACH(name, vector, priority) \
  board_.cpu.attach_handler(vector, name, priority, host_handler_cycles(vector));
  TVW_VECTORS(TVW_ATTACH)
#undef TVW_ATTACH
}

}  // namespace sim
