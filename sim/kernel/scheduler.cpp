#include "sim/kernel/scheduler.h"

#include <cstdio>

namespace sim {

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void Scheduler::add(EventOwner &owner) {
  if (owner.scheduler_) throw SimError("scheduler: event owner registered twice");
  owner.scheduler_ = this;
  owner.entry_ = entries_.size();
  entries_.push_back({&owner, kNever});
}

std::size_t Scheduler::index_of(const EventOwner &owner) const {
  if (owner.scheduler_ != this) throw SimError("scheduler: event owner was never registered");
  return owner.entry_;
}

void Scheduler::schedule(EventOwner &owner, Cycle at) {
  Entry &e = entries_[index_of(owner)];
  const Cycle before = e.at;
  e.at = at;
  if (at <= next_) next_ = at;
  else if (before == next_) recompute_next();  // the earliest deadline may have moved later
}

void Scheduler::cancel(EventOwner &owner) { schedule(owner, kNever); }

Cycle Scheduler::deadline(const EventOwner &owner) const { return entries_[index_of(owner)].at; }

void Scheduler::recompute_next() {
  next_ = kNever;
  for (const Entry &e : entries_)
    if (e.at < next_) next_ = e.at;
}

void Scheduler::run_due(Cycle now) {
  while (next_ <= now) {
    // The earliest deadline first; among equal deadlines the first registered owner.
    Entry *first = nullptr;
    for (Entry &e : entries_)
      if (e.at == next_) {
        first = &e;
        break;
      }
    EventOwner *owner = first->owner;
    first->at = kNever;
    recompute_next();
    owner->on_event(now);
  }
}

}  // namespace sim
