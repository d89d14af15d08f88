// The machine with the firmware's own main: every handler of the system must be linked.
#include "platform/host/binding.h"
#include "platform/vectors.h"
#include "sim/board/machine.h"

namespace sim {

namespace {
#define TVW_HANDLER_ADDRESS(name, vector, priority) &name,
[[maybe_unused]] void (*const every_handler[])() = {TVW_VECTORS(TVW_HANDLER_ADDRESS)};
#undef TVW_HANDLER_ADDRESS
}  // namespace

Machine::Machine(const BoardConfig &config) : Machine(config, firmware_main) {}

}  // namespace sim
