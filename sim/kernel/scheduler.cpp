/*
 * Keeps one deadline per registered owner and calls back those that have come due. next_ and
 * first_ cache the earliest entry, so code that changes at_ or pending_ must also bring them up to
 * date.
 */
#include "sim/kernel/scheduler.h"

#include <cstdio>

#include "sim/kernel/state_archive.h"

namespace sim {

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void Scheduler::add(EventOwner &owner) {
  if (owner.scheduler_) throw SimError("scheduler: event owner registered twice");
  // An owner's index is also its bit in the 64-bit pending_.
  if (owners_.size() == kMaxOwners) throw SimError("scheduler: more event owners than it can keep");
  owner.scheduler_ = this;
  owner.entry_ = owners_.size();
  owners_.push_back(&owner);
  at_.push_back(kNever);
}

void Scheduler::not_registered() { throw SimError("scheduler: event owner was never registered"); }

void Scheduler::cancel(EventOwner &owner) { schedule(owner, kNever); }

Cycle Scheduler::deadline(const EventOwner &owner) const { return at_[index_of(owner)]; }

void Scheduler::recompute_next() {
  // The earliest deadline, and among equal ones the first registered, of the few owners
  // that have one: written to select rather than branch, as their order is anyone's guess.
  Cycle best = kNever;
  std::size_t first = 0;
  for (std::uint64_t bits = pending_; bits; bits &= bits - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(bits));
    // Bits come lowest index first, so the strict comparison leaves ties to the earlier
    // registration: deadlines 50, 20, 20 select entry 1.
    const bool earlier = at_[i] < best;
    best = earlier ? at_[i] : best;
    first = earlier ? i : first;
  }
  next_ = best;
  first_ = first;
}

void Scheduler::run_due(Cycle now) {
  while (next_ <= now) {
    EventOwner *owner = owners_[first_];
    // The entry is cleared before the callback, so on_event() can schedule its owner again; a new
    // deadline at or before `now` runs in this same call.
    at_[first_] = kNever;
    pending_ &= ~(std::uint64_t{1} << first_);
    recompute_next();
    owner->on_event(now);
  }
}

void Scheduler::save_state(StateWriter &out) const {
  out.part("scheduler");
  out.expect("event owners", at_.size());
  out.io(at_);
}

void Scheduler::load_state(StateReader &in) {
  in.part("scheduler");
  in.expect("event owners", at_.size());
  std::vector<Cycle> at;
  in.io(at);
  if (at.size() != at_.size()) throw SimError("snapshot: the scheduler's deadlines do not match its owners");
  at_ = std::move(at);
  // Only the deadlines are archived; the pending bits and the cached earliest entry are rebuilt
  // from them.
  pending_ = 0;
  for (std::size_t i = 0; i < at_.size(); ++i)
    if (at_[i] != kNever) pending_ |= std::uint64_t{1} << i;
  recompute_next();
}

}  // namespace sim
