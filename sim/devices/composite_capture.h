// The composite video output: the level of the resistor converter on RB0..RB4 as a signal
// over time, assembled into frames of 262 lines of 3632 cycles.
//
// Modelled: an ideal converter whose output is the 5-bit number on pins 0..4 (0 sync tip,
// 6 blanking and black, up to 24), changing at the very cycle the pins change. The capture
// locks like a monitor's vertical hold: a frame starts at the Timer 2 period in which a
// vertical sync begins, found in the signal as the first broad pulse (below level 3 for
// more than half a line) after a line without one, and lasts exactly 262 Timer 2 periods.
// A vertical sync that begins anywhere else drops the frame in progress and locks afresh
// (counted in resyncs()); more than a frame without any change loses the lock. The pins are
// low from power-on, so a pulse whose start was not seen is taken to begin with the period
// it ends in. Frames are kept as their level changes; frame handlers and the raw dump see
// each one as it completes.
// Not modelled: the analogue output stage (resistor tolerances, output impedance, rise
// times, the 75-ohm load); interlace (the signal has none).
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/periph/port.h"
#include "sim/periph/timer.h"

namespace sim {

// An allocator whose elements start out uninitialised, as plain arrays' do: the capture makes
// room for a run of changes and then writes them, where a vector would first zero the room.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// One frame of the signal, stored as its level changes.
struct CompositeFrame {
  static constexpr Cycle kCycles = kFrameCycles;
  using Changes = std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>>;

  Cycle start = 0;               // cycle at which line 0's Timer 2 period begins
  std::uint8_t first_level = 0;  // level at offset 0
  Changes changes;               // offset << 8 | new level, by increasing offset < kCycles

  // The level at cycle `offset` (0 .. kCycles - 1) of the frame.
  std::uint8_t level_at(Cycle offset) const;
  // Every cycle's level, kCycles bytes: the raw dump's form.
  void expand(std::uint8_t *out) const;
  std::vector<std::uint8_t> levels() const;

  template <typename Self, typename Archive>
  static void state_fields(Self &f, Archive &a) {
    a.io(f.start, f.first_level, f.changes);
  }
};

class CompositeCapture : public Port::DacSink {
 public:
  static constexpr std::uint8_t kLevelMask = 0x1F;      // RB0..RB4
  static constexpr std::uint8_t kSyncThreshold = 3;     // below: sync
  static constexpr Cycle kBroadPulse = kLineCycles / 2;  // longer: vertical sync

  using FrameHandler = std::function<void(const CompositeFrame &)>;

  CompositeCapture(Port &port_b, const Timer &timer2);

  // Called with every frame as it completes, in order of registration.
  void add_frame_handler(FrameHandler handler);
  // The last complete frame; null before the first.
  const CompositeFrame *last_frame() const { return frames_ ? &last_ : nullptr; }
  std::uint64_t frames() const { return frames_; }
  std::uint64_t resyncs() const { return resyncs_; }
  // Completes the frame in progress if its end has passed by `now` (the signal changes
  // rarely or not at all, so no change may have come to close it).
  void catch_up(Cycle now);

  // Writes the next `frames` complete frames to `path` in the raw format (doc/signal-format.md).
  void start_raw_dump(const std::string &path, unsigned frames);
  unsigned raw_frames_left() const { return raw_left_; }

  void on_dac(Cycle now, std::uint8_t levels) override;
  // The picture's and the burst's runs go straight into the frame while they stay within it
  // and dip below the sync threshold only briefly (saturated colours); anything else goes
  // change by change.
  void on_dac_run(std::uint8_t before, std::uint8_t others, Cycle base, const std::uint32_t *stores,
                  unsigned n, const RunFacts &facts) override;

  // Snapshots: the frame in progress and the last one, the lock and the sync pulse being
  // measured (the frame handlers and a raw dump are the front end's, not the signal's).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  struct Change {
    Cycle at;
    std::uint8_t level;

    template <typename Self, typename Archive>
    static void state_fields(Self &c, Archive &a) {
      a.io(c.at, c.level);
    }
  };
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);

  [[gnu::always_inline]] void push(Cycle at, std::uint8_t level) {
    current_.changes.push_back(static_cast<std::uint32_t>(at - current_.start) << 8 | level);
  }
  static void put_run(std::uint32_t *__restrict out, const std::uint32_t *__restrict stores, unsigned n,
                      std::uint32_t origin, std::uint8_t others);
  static bool put_if_plain(std::uint32_t *__restrict out, const std::uint32_t *__restrict stores, unsigned n,
                           std::uint32_t origin, std::uint8_t level, std::uint8_t others);
  void close_frame(Cycle now);
  void sync_ended(Cycle now, std::uint8_t low_level);
  void lock(Cycle period_start);
  Cycle period_start(Cycle t) const;

  const Timer &timer2_;
  std::vector<FrameHandler> handlers_;
  CompositeFrame current_, last_;  // the frame in progress, the last complete one
  bool recording_ = false;          // locked: changes go into current_
  Cycle frame_end_ = kNever;        // where current_ ends
  std::uint64_t frames_ = 0, resyncs_ = 0;

  std::uint8_t level_ = 0;             // the converter's level now
  bool in_sync_ = false;               // below the sync threshold
  std::uint8_t level_before_sync_ = 0;  // the level the pulse in progress began from
  Cycle sync_start_ = kNever;         // first cycle of the pulse in progress, if seen
  Cycle sync_period_ = kNever;        // period start of the pulse in progress, if known
  Cycle last_broad_period_ = kNever;  // period start of the last broad pulse
  std::vector<Change> pulse_;         // changes since the pulse in progress began

  std::ofstream raw_;
  std::string raw_path_;
  unsigned raw_left_ = 0;
};

}  // namespace sim
