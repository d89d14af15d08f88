// The chip image on the booted board, for the tests of the M4K core: the image of this build,
// the firmware's globals read from the core's RAM, and a count of the video interrupts
// entered later than the equalisation window absorbs.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/chip/chip_config.h"
#include "sim/board/machine.h"
#include "sim/m4k/m4k_core.h"
#include "tests/support/built_chip_image.h"

namespace chiprig {

// Every entry of a video handler, with its delay past the bare entry latency from its
// request (the Timer 2 period for T2, its output compare's count for OC1..OC3). A late entry
// is excused when a priority 6 handler (the PS/2 edge) ran while the request waited: the
// only handler allowed to delay the video.
class VideoLateness : public sim::chip::CoreObserver {
 public:
  explicit VideoLateness(sim::Board &board) : board_(board) {}

  void on_exception(const sim::chip::ExceptionEntry &e) override {
    if (e.code != sim::chip::Exc::Interrupt) return;
    levels_.push_back(e.priority);
    if (e.priority > VIDEO_IRQ_PRIORITY) high_ran_ = true;
    const auto it = kRequests.find(e.vector);
    if (it == kRequests.end()) return;
    const int delay = static_cast<int>(board_.timer2.count_at(e.at)) - it->second - VIDEO_IRQ_ENTRY_CYCLES;
    ++entries;
    if (delay <= VIDEO_EQUALISE_WINDOW) {
      high_ran_ = high_running();
      return;
    }
    // A priority 6 handler delays this entry when it ran since the last entry on time:
    // directly, or by lengthening the video handlers each of which waited for the one before.
    const bool excused = high_ran_;
    ++(excused ? late_behind_priority6 : late);
    if (!excused) worst_late = std::max(worst_late, delay);
  }
  void on_eret(std::uint32_t, std::uint32_t) override {
    if (!levels_.empty()) levels_.pop_back();
  }

  std::uint64_t entries = 0;
  std::uint64_t late = 0;                   // later than the window, nothing of priority 6 to blame
  std::uint64_t late_behind_priority6 = 0;  // later, behind a priority 6 handler
  int worst_late = 0;

 private:
  bool high_running() const {
    for (int p : levels_)
      if (p > VIDEO_IRQ_PRIORITY) return true;
    return false;
  }
  inline static const std::map<int, int> kRequests = {
      {8, 0}, {6, CHIP_OC1_COMPARE}, {10, CHIP_OC2_COMPARE}, {14, CHIP_OC3_COMPARE}};
  sim::Board &board_;
  std::vector<int> levels_;  // priorities of the handlers running, innermost last
  bool high_ran_ = false;  // a priority 6 handler ran since the last video entry on time
};

}  // namespace chiprig

namespace chiprig {

// The cycles each interrupt handler of the chip image keeps the processor, by vector: from
// its vector's first instruction to the instruction after its ERET, less the handlers that
// nested in it (each from the cycle it interrupted to its own ERET).
class HandlerCycles : public sim::chip::CoreObserver {
 public:
  struct Figures {
    std::uint64_t count = 0;
    sim::Cycle total = 0, least = ~sim::Cycle{0}, worst = 0;
    double mean() const { return count ? static_cast<double>(total) / static_cast<double>(count) : 0.0; }
  };

  explicit HandlerCycles(const sim::chip::M4kCore &core) : core_(core) {}

  void on_exception(const sim::chip::ExceptionEntry &e) override {
    if (e.code == sim::chip::Exc::Interrupt) open_.push_back({e.vector, e.at, 0});
  }
  void on_eret(std::uint32_t, std::uint32_t) override {
    if (open_.empty()) return;  // an interrupt entered before this observer was
    const Open h = open_.back();
    open_.pop_back();
    const sim::Cycle span = core_.now() - h.at;
    Figures &f = by_vector[h.vector];
    const sim::Cycle own = span - h.nested;
    ++f.count;
    f.total += own;
    f.least = std::min(f.least, own);
    f.worst = std::max(f.worst, own);
    if (!open_.empty()) open_.back().nested += span + core_.costs().interrupt_entry;
  }

  std::map<int, Figures> by_vector;

 private:
  struct Open {
    int vector;
    sim::Cycle at, nested;
  };
  const sim::chip::M4kCore &core_;
  std::vector<Open> open_;
};

// Ten letters typed one a frame on the board's keyboard, each held for a frame.
inline void type_ten_letters(sim::Machine &machine) {
  for (sim::Ps2Key k : {sim::Ps2Key::Q, sim::Ps2Key::W, sim::Ps2Key::E, sim::Ps2Key::R, sim::Ps2Key::T,
                        sim::Ps2Key::Y, sim::Ps2Key::U, sim::Ps2Key::I, sim::Ps2Key::O, sim::Ps2Key::P}) {
    machine.board().keyboard.press(k);
    machine.run_frames(1);
    machine.board().keyboard.release(k);
    machine.run_frames(1);
  }
}

}  // namespace chiprig
