/*
 * Keeps the due time of the next frame on a steady clock and moves it one period on per finished
 * frame.
 */
#include "sim/frontend/frame_pacer.h"

#include "sim/kernel/types.h"

namespace sim::frontend {

namespace {

std::chrono::nanoseconds frame_period() {
  return std::chrono::nanoseconds(static_cast<long long>(seconds_from_cycles(kFrameCycles) * 1e9 + 0.5));
}

}  // namespace

FramePacer::FramePacer() : next_(Clock::now()) {}

int FramePacer::ms_until_next_frame() const {
  const auto left = next_ - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void FramePacer::frame_done() {
  next_ += frame_period();
  const auto now = Clock::now();
  // Smaller delays leave the due time alone, so those frames are made up.
  if (now - next_ > kMaxFramesBehind * frame_period()) next_ = now;
}

}  // namespace sim::frontend
