#include "sim/debug/run_history.h"

#include <algorithm>

namespace sim::debug {

namespace {
// A step back starts this many cycles before the point it leaves, run to at full speed, and
// steps from there: far more than any one instruction or exception entry takes.
constexpr Cycle kStepBackLead = 4096;
}  // namespace

RunHistory::RunHistory(RewindableTarget &target, Params params, std::function<void()> restored)
    : target_(target), params_(params), restored_(std::move(restored)) {}

std::size_t RunHistory::checkpoint_bytes() const {
  std::size_t n = 0;
  for (const auto &m : ring_) n += m.state->bytes();
  for (const auto &c : log_) n += c.state ? c.state->bytes() : 0;
  return n;
}

void RunHistory::advanced() {
  const Cycle t = now();
  if (!ring_.empty() && t < end_) return;  // replays add nothing
  end_ = t;
  next_change_ = log_base_ + log_.size();
  if (!ring_.empty() && t - ring_.back().at < params_.interval) return;
  ring_.push_back({t, target_.checkpoint(), next_change_});
  if (ring_.size() <= params_.capacity) return;
  ring_.pop_front();
  for (; log_base_ < ring_.front().changes; ++log_base_) log_.pop_front();  // never made again
}

void RunHistory::change(std::function<void()> apply) {
  if (ring_.empty()) advanced();
  if (in_past()) forget_future();
  apply();
  log_.push_back({now(), std::move(apply), nullptr});
  next_change_ = log_base_ + log_.size();
}

void RunHistory::changed_outside() {
  if (ring_.empty()) advanced();
  if (in_past()) forget_future();
  log_.push_back({now(), nullptr, target_.checkpoint()});
  next_change_ = log_base_ + log_.size();
}

void RunHistory::forget_future() {
  const Cycle t = now();
  while (ring_.size() > 1 && ring_.back().at > t) ring_.pop_back();
  log_.resize(next_change_ - log_base_);  // what is left was made at t or before
  end_ = t;
}

void RunHistory::begin_anew() {
  ring_.clear();
  log_base_ += log_.size();
  log_.clear();
  advanced();
}

std::size_t RunHistory::mark_at_or_before(Cycle at) const {
  std::size_t k = ring_.size();
  while (k > 1 && ring_[k - 1].at > at) --k;
  return k - 1;
}

// A breakpoint at a checkpoint's point belongs to the run that arrived there, not to the one
// that starts from it.
void RunHistory::restore(std::size_t mark) {
  target_.restore(*ring_[mark].state);
  target_.core().resume_here();
  next_change_ = ring_[mark].changes;
  restored_();
}

void RunHistory::apply_due_changes() {
  for (; next_change_ < log_base_ + log_.size(); ++next_change_) {
    const Change &c = log_[next_change_ - log_base_];
    if (c.at > now()) return;
    if (c.apply) {
      c.apply();
    } else {
      target_.restore(*c.state);
      restored_();
    }
  }
}

std::optional<RunHistory::Hit> RunHistory::run(Cycle until, const Stops *stops, bool include_until) {
  // Arrived at `until` by a run that reached it: a breakpoint there has not stopped the core.
  // (Short of `until`, the next run stops at such a breakpoint before it moves.)
  bool arrived = false;
  for (;;) {
    apply_due_changes();
    const Cycle t = now();
    if (t >= until) {
      if (stops && arrived && include_until && stops->breakpoint_at(target_.core().pc())) {
        target_.core().resume_here();  // a stop the debugger sees
        return Hit{t, {}};
      }
      return std::nullopt;
    }
    Cycle to = until;
    if (next_change_ < log_base_ + log_.size()) to = std::min(to, log_[next_change_ - log_base_].at);
    const auto stop = target_.core().run_until(to);
    arrived = stop == chip::M4kCore::Stop::Target;
    if (!stops || arrived) continue;
    if (stop == chip::M4kCore::Stop::Breakpoint) {
      apply_due_changes();
      return Hit{now(), {}};
    }
    if (std::string watch = stops->take_watch_hit(); !watch.empty()) {
      apply_due_changes();
      return Hit{now(), std::move(watch)};
    }
  }
}

// The debugger sees the core stopped here: going on from here passes a breakpoint at its PC.
void RunHistory::go_to(Cycle at) {
  if (ring_.empty()) return;
  restore(mark_at_or_before(at));
  run(at, nullptr, false);
  target_.core().resume_here();
}

std::optional<Cycle> RunHistory::point_before() {
  const Cycle here = now();
  if (ring_.empty() || here <= begin()) return std::nullopt;
  const std::size_t k = mark_at_or_before(here - 1);
  restore(k);
  if (here - ring_[k].at > kStepBackLead) {
    run(here - kStepBackLead, nullptr, false);
    if (now() >= here) restore(k);  // no point on the way: step all of it
  }
  Cycle before = now();
  for (;;) {
    step_in_past();
    if (now() >= here) break;
    before = now();
  }
  go_to(before);
  return before;
}

std::optional<RunHistory::Hit> RunHistory::last_hit_before(const Stops &stops) {
  const Cycle here = now();
  if (ring_.empty()) return std::nullopt;
  std::optional<Hit> found;
  // From the latest segment between two checkpoints back to the oldest; a hit at a
  // checkpoint's point belongs to the segment that ends there.
  for (std::size_t k = mark_at_or_before(here) + 1; k-- > 0 && !found;) {
    if (ring_[k].at >= here) continue;
    const bool last = k + 1 == ring_.size() || ring_[k + 1].at >= here;
    const Cycle segment_end = last ? here : ring_[k + 1].at;
    restore(k);
    // A breakpoint before `here`, a watchpoint's access up to it: going back, the run
    // passes back over the instruction that ends at `here`, not the one that begins there.
    while (const auto hit = run(last ? here : segment_end + 1, &stops, false)) {
      if (hit->at > segment_end || (hit->at == here && hit->watch.empty())) break;
      found = hit;
    }
  }
  return found;
}

std::optional<RunHistory::Hit> RunHistory::replay_forward(const Stops &stops) {
  return run(end_, &stops, true);
}

void RunHistory::step_in_past() {
  apply_due_changes();
  const bool pending = next_change_ < log_base_ + log_.size();
  const Cycle next = pending ? log_[next_change_ - log_base_].at : 0;
  target_.core().step();
  if (pending && now() > next) go_to(next);  // the change's point lies inside this step: stop there
  apply_due_changes();
}

}  // namespace sim::debug
