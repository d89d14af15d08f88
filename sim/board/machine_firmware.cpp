// The machine with the firmware's own main. Every handler of the system is attached here by
// a strong reference, so the booted firmware cannot link without one of them.
#include "editor/texteditor.h"
#include "platform/host/binding.h"
#include "platform/vectors.h"
#include "sim/board/machine.h"

#ifndef __EMSCRIPTEN__
// The bounds of the firmware's globals, from sim/board/firmware_state.ld (the page, a module
// instance a machine, has no snapshots).
extern "C" std::uint8_t tvw_firmware_state_begin[], tvw_firmware_state_end[];
#endif

namespace sim {

Machine::Machine(const BoardConfig &config, Turns::Kind turns) : Machine(config, firmware_main, turns) {
#ifndef __EMSCRIPTEN__
  resume_ = [] {
    editorloop();
    return 0;
  };
  resting_ = &editorwaiting;
  state_begin_ = tvw_firmware_state_begin;
  state_end_ = tvw_firmware_state_end;
#endif
#define TVW_ATTACH(name, vector, priority) \
  board_.cpu.attach_handler(vector, name, priority, host_handler_cycles(vector));
  TVW_VECTORS(TVW_ATTACH)
#undef TVW_ATTACH
}

}  // namespace sim
