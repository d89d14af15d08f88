// The event queue of the board: each owner (a peripheral or device model) has at most one
// pending deadline; scheduling again replaces it. Events due in the same cycle run in the
// order the owners were registered, so a run is the same bit for bit every time.
#pragma once
#include <vector>

#include "sim/kernel/types.h"

namespace sim {

class EventOwner {
 public:
  virtual ~EventOwner() = default;
  // The owner's deadline has come; `now` is the deadline (or later if it was set in the past).
  virtual void on_event(Cycle now) = 0;

 private:
  friend class Scheduler;
  const void *scheduler_ = nullptr;  // the scheduler it is registered with ...
  std::size_t entry_ = 0;            // ... and its entry there
};

class Scheduler {
 public:
  // Registers an owner; the registration order fixes the order of simultaneous events.
  void add(EventOwner &owner);
  void schedule(EventOwner &owner, Cycle at) {
    const std::size_t i = index_of(owner);
    const Cycle before = at_[i];
    at_[i] = at;
    const std::uint64_t bit = std::uint64_t{1} << i;
    pending_ = at == kNever ? pending_ & ~bit : pending_ | bit;
    if (at < next_ || (at == next_ && i < first_)) {
      next_ = at;
      first_ = i;
    } else if (i == first_ && before == next_ && at != before) {
      recompute_next();  // the earliest deadline may have moved later
    }
  }
  void cancel(EventOwner &owner);
  Cycle deadline(const EventOwner &owner) const;

  // Earliest pending deadline, kNever when nothing is pending.
  Cycle next_due() const { return next_; }
  // Runs every event whose deadline is at or before `now`, earliest first, until none is due.
  void run_due(Cycle now);

  // Snapshots: every owner's deadline, by registration (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  std::size_t index_of(const EventOwner &owner) const {
    if (owner.scheduler_ != this) [[unlikely]] not_registered();
    return owner.entry_;
  }
  [[noreturn]] static void not_registered();
  void recompute_next();

  static constexpr std::size_t kMaxOwners = 64;  // one bit each in pending_

  // By registration: each owner and its deadline, apart so that the scan reads only deadlines.
  std::vector<EventOwner *> owners_;
  std::vector<Cycle> at_;
  std::uint64_t pending_ = 0;  // the owners with a deadline: the scan reads only theirs
  Cycle next_ = kNever;
  std::size_t first_ = 0;  // the first registered owner due at next_, when one is
};

}  // namespace sim
