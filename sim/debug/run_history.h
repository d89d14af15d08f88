// The history of a chip-image run, for a debugger that goes backwards: checkpoints of the
// whole machine taken every so often in a bounded ring, and every change made to the machine
// from outside the run (a debugger's writes, keys from a front end) with the cycle it was
// made at. Any point of the history is reached again by restoring the nearest checkpoint
// before it and running forward with the same changes at the same cycles: the machine is
// deterministic, so the replay is the run, bit for bit.
//
// A point of the history is the cycle the core stands at between two instructions: the
// clock moves on with every instruction, so no two points share one. The history runs from
// its oldest checkpoint to its end, the furthest the run has been. A change made in the past
// (before the end) starts a new future there: what the history held after it is dropped.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/debug/rewindable_target.h"

namespace sim::debug {

class RunHistory {
 public:
  // Two frames between checkpoints and room for 256: the last 8.5 s of simulated time, in
  // about 23 MiB of the chip machine's snapshots (some 90 KiB each); going back to any point
  // replays at most two frames.
  struct Params {
    Cycle interval = 2 * kFrameCycles;  // between checkpoints
    std::size_t capacity = 256;         // checkpoints kept: the oldest go first
  };
  // What stops a run of the history: the debugger's breakpoints and watchpoints.
  struct Stops {
    std::function<bool(std::uint32_t pc)> breakpoint_at;
    // The stop reply of the watchpoint whose access stopped the core on request, taken once;
    // empty when the request was not a watchpoint's.
    std::function<std::string()> take_watch_hit;
  };
  // A breakpoint or watchpoint reached: where, and its stop reply (empty: a breakpoint's).
  struct Hit {
    Cycle at;
    std::string watch;
  };

  // Called after every restore: the core may be another object.
  RunHistory(RewindableTarget &target, Params params, std::function<void()> restored);

  // At the end of the history, after the run has moved on: a checkpoint when the interval
  // has passed since the last one. The first call begins the history.
  void advanced();
  // A change from outside the run, made now and again at this cycle in every replay.
  void change(std::function<void()> apply);
  // The machine was changed from outside the run just now (keys planned): the change is kept
  // as the machine's state after it, put back at this cycle in every replay.
  void changed_outside();
  // The history begins anew now, with nothing before (a card put in or taken out: no
  // checkpoint can put the slot back as it was).
  void begin_anew();

  Cycle begin() const { return ring_.empty() ? 0 : ring_.front().at; }
  Cycle end() const { return end_; }
  Cycle now() { return target_.core().now(); }
  bool in_past() { return now() < end_; }
  std::size_t checkpoints() const { return ring_.size(); }
  std::size_t checkpoint_bytes() const;

  // The machine at point `at` (begin() <= at <= end()).
  void go_to(Cycle at);
  // The point one instruction before now, where a step comes here (the begin of the history
  // when now is there or before: nothing).
  std::optional<Cycle> point_before();
  // The last breakpoint or watchpoint hit before now, looked for from now back to the begin
  // of the history; the machine is left anywhere in the history (go_to where to stop). A
  // watchpoint's hit is the point after its access, and counts up to now itself: going
  // back from now passes back over the instruction that ended here.
  std::optional<Hit> last_hit_before(const Stops &stops);
  // Runs forward in the past to the first breakpoint or watchpoint hit up to the end of the
  // history (a breakpoint at the end included), or to the end.
  std::optional<Hit> replay_forward(const Stops &stops);
  // One instruction forward in the past, as the run went: a change made between here and
  // there is made at its point on the way.
  void step_in_past();

 private:
  struct Mark {
    Cycle at;
    std::shared_ptr<const RewindableTarget::Checkpoint> state;
    std::size_t changes;  // changes made before it, counted from the log's first
  };
  struct Change {
    Cycle at;
    std::function<void()> apply;  // or, where there is none, `state` put back
    std::shared_ptr<const RewindableTarget::Checkpoint> state;
  };

  // The index in the ring of the last checkpoint at or before `at`.
  std::size_t mark_at_or_before(Cycle at) const;
  void restore(std::size_t mark);
  // Runs from now to `until`, making the changes that fall due; with `stops`, stops at a hit
  // after now and before `until` (at `until` itself only with `include_until`).
  std::optional<Hit> run(Cycle until, const Stops *stops, bool include_until);
  void apply_due_changes();
  void forget_future();

  RewindableTarget &target_;
  Params params_;
  std::function<void()> restored_;
  std::deque<Mark> ring_;
  std::deque<Change> log_;
  std::size_t log_base_ = 0;  // changes dropped from the log's front with the oldest checkpoints
  std::size_t next_change_ = 0;  // the next change a replay makes, counted as Mark::changes
  Cycle end_ = 0;
};

}  // namespace sim::debug
