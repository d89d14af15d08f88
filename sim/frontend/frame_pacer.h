// Real time for the interactive front ends: one video frame of the machine per frame period
// of the wall clock (60.19 a second). The simulator core never sees this clock; the pacer only
// says how long the front end may wait for input before the next frame is due. When the host
// falls behind by more than a few frames it starts counting afresh instead of rushing to
// catch up, so a stall never turns into a burst of frames.
#pragma once
#include <chrono>

namespace sim::frontend {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxFramesBehind = 4;

  FramePacer();
  // Milliseconds (rounded up) until the next frame is due; 0 when it is due now.
  int ms_until_next_frame() const;
  // The frame has been run: the next one is due one period later.
  void frame_done();

 private:
  Clock::time_point next_;
};

}  // namespace sim::frontend
