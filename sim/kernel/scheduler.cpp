#include "sim/kernel/scheduler.h"

#include <cstdio>

namespace sim {

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void Scheduler::add(EventOwner &owner) { entries_.push_back({&owner, kNever}); }

std::size_t Scheduler::index_of(const EventOwner &owner) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].owner == &owner) return i;
  throw SimError("scheduler: event owner was never registered");
}

void Scheduler::schedule(EventOwner &owner, Cycle at) {
  entries_[index_of(owner)].at = at;
  recompute_next();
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
