// The video driver alone on the simulated board: port B set up as start-up sets it, then
// init_composite, then the processor idles. Frames are taken from the board's capture.
#pragma once
#include <cstring>

#include "editor/boardpins.h"
#include "platform/cpu.h"
#include "platform/sfr.h"
#include "platform/vectors.h"
#include "sim/board/machine.h"
#include "video/composite.h"
#include "video/tvram.h"

namespace video_test {

inline int video_entry() {
  initports();
  init_composite();
  for (;;) cpu_wait();
}

class VideoMachine {
 public:
  explicit VideoMachine(const sim::BoardConfig &config = {}) : machine(config, video_entry) {
    machine.run_frames(1);  // init_composite has run and cleared TVRAM
  }
  sim::Board &board() { return machine.board(); }
  // The frame in progress now (or the next, between frames), once it is complete.
  const sim::CompositeFrame &this_frame() { return frames_on(1); }
  // The first frame drawn wholly after now, once it is complete.
  const sim::CompositeFrame &next_frame() { return frames_on(2); }

  sim::Machine machine;

 private:
  const sim::CompositeFrame &frames_on(unsigned n) {
    const std::uint64_t before = board().video_out.frames();
    while (board().video_out.frames() < before + n) {
      machine.run_cycles(sim::kLineCycles);
      board().video_out.catch_up(machine.now());
    }
    return *board().video_out.last_frame();
  }
};

}  // namespace video_test
