#include "sim/devices/composite_capture.h"

#include <algorithm>
#include <cstring>

#include "sim/kernel/avx2_clones.h"
#include "sim/kernel/lanes.h"
#include "sim/kernel/state_archive.h"

namespace sim {

std::uint8_t CompositeFrame::level_at(Cycle offset) const {
  // The last change at or before `offset`.
  const std::uint32_t key = static_cast<std::uint32_t>(offset) << 8 | 0xFF;
  const auto it = std::upper_bound(changes.begin(), changes.end(), key);
  return it == changes.begin() ? first_level : static_cast<std::uint8_t>(*(it - 1) & 0xFF);
}

void CompositeFrame::expand(std::uint8_t *out) const {
  std::uint32_t from = 0;
  std::uint8_t level = first_level;
  for (const std::uint32_t c : changes) {
    const std::uint32_t at = c >> 8;
    std::memset(out + from, level, at - from);
    from = at;
    level = static_cast<std::uint8_t>(c & 0xFF);
  }
  std::memset(out + from, level, kCycles - from);
}

std::vector<std::uint8_t> CompositeFrame::levels() const {
  std::vector<std::uint8_t> out(kCycles);
  expand(out.data());
  return out;
}

CompositeCapture::CompositeCapture(Port &port_b, const Timer &timer2) : timer2_(timer2) {
  port_b.attach_dac(*this);
  level_ = static_cast<std::uint8_t>(port_b.levels() & kLevelMask);
  in_sync_ = level_ < kSyncThreshold;  // a pulse whose start nobody saw (sync_start_ unknown)
}

void CompositeCapture::add_frame_handler(FrameHandler handler) { handlers_.push_back(std::move(handler)); }

Cycle CompositeCapture::period_start(Cycle t) const {
  if (!timer2_.running() || timer2_.period() != kLineCycles - 1) return kNever;  // no line grid
  return t - timer2_.count_at(t);
}

void CompositeCapture::on_dac(Cycle now, std::uint8_t levels) {
  const std::uint8_t level = levels & kLevelMask;
  if (level == level_) return;  // only RB5..RB7 changed
  if (now >= frame_end_) close_frame(now);
  const std::uint8_t before = level_;
  level_ = level;
  const bool sync = level < kSyncThreshold;
  if (!sync && !in_sync_) {  // the picture: most changes
    if (recording_) push(now, level);
    return;
  }
  if (sync && !in_sync_) {
    sync_start_ = now;
    sync_period_ = period_start(now);
    level_before_sync_ = before;
    pulse_.clear();
  }
  if (sync) pulse_.push_back({now, level});
  if (recording_) push(now, level);
  in_sync_ = sync;
  if (!sync) sync_ended(now, before);
}

namespace {

// The change of a store at `origin`, and of eight: the store's cycle and level bits, and
// those `extra` adds.
constexpr std::uint32_t kChangeBits = ~0xFFu | CompositeCapture::kLevelMask;
inline std::uint32_t change_of(std::uint32_t store, std::uint32_t origin, std::uint32_t extra) {
  return origin + ((store & kChangeBits) | extra);
}
[[gnu::always_inline]] inline void put_block(std::uint32_t *out, const WideLanes &words, std::uint32_t origin,
                                             std::uint32_t extra) {
  store_lanes(out, origin + ((words & kChangeBits) | extra));
}

}  // namespace

void CompositeCapture::on_dac_run(std::uint8_t before, std::uint8_t others, Cycle base, const std::uint32_t *stores,
                                  unsigned n, const RunFacts &facts) {
  if (in_sync_ && n > 1 && ((stores[0] | others) & kLevelMask) >= kSyncThreshold) {
    // A run that ends a sync pulse (the back porch after it): its first store on its own.
    const auto levels = static_cast<std::uint8_t>(stores[0] | others);
    if (levels != before) on_dac(base + (stores[0] >> 8), levels);
    before = levels;
    ++stores;
    --n;
  }
  if (!recording_ || in_sync_ || base + (stores[n - 1] >> 8) >= frame_end_)
    return DacSink::on_dac_run(before, others, base, stores, n, facts);
  const auto level_of = [others](std::uint32_t store) { return static_cast<std::uint8_t>((store | others) & kLevelMask); };
  if (level_of(stores[0]) == level_) {  // a line's first sample, often at the level before it
    if (--n == 0) return;
    before = static_cast<std::uint8_t>(*stores++ | others);
  }
  // A change's offset in the frame is the store's offset from `base` plus base's own.
  const auto origin = static_cast<std::uint32_t>(base - current_.start) << 8;
  // Room for every store, written in place; what is not used is given back at the end.
  CompositeFrame::Changes &changes = current_.changes;
  const std::size_t size = changes.size();
  changes.resize(size + n);
  std::uint32_t *out = changes.data() + size;
  // Most runs: each store a change, straight in. Its maker may know: every store a level of
  // its own (the first one is not the level before it, having been passed over when it was),
  // and none below the sync threshold.
  const bool plain = facts.known && facts.changes && !(facts.bits & ~kLevelMask) && !(others & kLevelMask) &&
                     facts.lowest >= kSyncThreshold;
  if (plain) put_run(out, stores, n, origin, others);
  if (plain || put_if_plain(out, stores, n, origin, level_, others)) {
    level_ = level_of(stores[n - 1]);
    return;
  }
  std::uint8_t level = level_;
  unsigned i = 0;
  // A dip below the sync threshold that ends within the run, and within half a line, is
  // picture (a saturated colour): it leaves nothing behind but its changes.
  const auto short_dip = [&](unsigned from) {
    unsigned k = from + 1;
    while (k < n && level_of(stores[k]) < kSyncThreshold) k++;
    return k < n && (stores[k] >> 8) - (stores[from] >> 8) <= kBroadPulse;
  };
  for (; i < n; i++) {
    const std::uint32_t s = stores[i];
    const std::uint8_t l = level_of(s);
    if (l == level) continue;
    if (l < kSyncThreshold && !short_dip(i)) break;  // a sync pulse, perhaps
    level = l;
    *out++ = change_of(s, origin, others & kLevelMask);
  }
  level_ = level;
  changes.resize(static_cast<std::size_t>(out - changes.data()));
  if (i < n) {  // the general path from the pulse on (it cannot have begun in a short dip)
    const auto prev = static_cast<std::uint8_t>(i > 0 ? stores[i - 1] | others : before);
    DacSink::on_dac_run(prev, others, base, stores + i, n - i, facts);
  }
}

// Writes the changes of a run's stores at `origin` (the frame's changes and the handler's
// stores lie apart), eight at a time, the last eight laid over the end of a longer run.
TVW_AVX2_CLONES void CompositeCapture::put_run(std::uint32_t *__restrict out, const std::uint32_t *__restrict stores,
                                               unsigned n, std::uint32_t origin, std::uint8_t others) {
  const std::uint32_t extra = others & kLevelMask;
  constexpr unsigned kBlock = kLanesOf<WideLanes>;
  if (n < kBlock) {
    for (unsigned i = 0; i < n; i++) out[i] = change_of(stores[i], origin, extra);
    return;
  }
  WideLanes words;
  for (std::size_t i = 0; i + kBlock <= n; i += kBlock) {
    load_lanes(words, stores + i);
    put_block(out + i, words, origin, extra);
  }
  load_lanes(words, stores + n - kBlock);
  put_block(out + n - kBlock, words, origin, extra);
}

// Writes the changes of a run's stores as put_run does, and tells whether they are all the
// run leaves behind: whether every store changes the level, and every dip below the sync
// threshold is one store long, ended by the next store of the run within kBroadPulse. When
// they are not, what was written is written over.
TVW_AVX2_CLONES bool CompositeCapture::put_if_plain(std::uint32_t *__restrict out, const std::uint32_t *__restrict stores,
                                                    unsigned n, std::uint32_t origin, std::uint8_t level,
                                                    std::uint8_t others) {
  // Levels and cycles as signed words (a store's word is below 2^31).
  const std::int32_t mask = kLevelMask, extra = others, threshold = kSyncThreshold;
  const std::int32_t broad = static_cast<std::int32_t>(kBroadPulse);
  const std::uint32_t extra_bits = others & kLevelMask;
  const auto level_of = [=](std::uint32_t store) { return (static_cast<std::int32_t>(store) | extra) & mask; };
  if (level_of(stores[0]) == level || level_of(stores[n - 1]) < threshold) return false;
  // Each pair of stores: the second repeats the first, or the first dips and the second
  // dips too or comes too late to end a short dip. A block of pairs at a time, the flags
  // kept in lanes; a run longer than a block ends with a block laid over its end (its pairs
  // and words again).
  std::uint32_t refused = 0;
  constexpr unsigned kBlock = kLanesOf<WideLanes>;
  if (n > kBlock) {
    SignedWideLanes refused_lanes{};
    const auto block = [&](std::size_t i) {
      WideLanes words, next;
      load_lanes(words, stores + i);
      load_lanes(next, stores + i + 1);
      put_block(out + i, words, origin, extra_bits);
      const auto a = (SignedWideLanes)words, b = (SignedWideLanes)next;
      const SignedWideLanes level_a = (a | extra) & mask, level_b = (b | extra) & mask;
      const SignedWideLanes long_gap = (b >> 8) - (a >> 8) > broad;
      refused_lanes |= (level_a == level_b) | ((level_a < threshold) & ((level_b < threshold) | long_gap));
    };
    for (std::size_t i = 0; i + kBlock < n; i += kBlock) block(i);
    block(n - 1 - kBlock);
    out[n - 1] = change_of(stores[n - 1], origin, extra_bits);
    refused = or_lanes(refused_lanes);
  } else {
    for (std::size_t i = 0; i < n; i++) out[i] = change_of(stores[i], origin, extra_bits);
    for (std::size_t i = 0; i + 1 < n; i++) {
      const std::int32_t a = level_of(stores[i]), b = level_of(stores[i + 1]);
      const bool long_gap = (stores[i + 1] >> 8) - (stores[i] >> 8) > kBroadPulse;
      refused |= a == b || (a < threshold && (b < threshold || long_gap));
    }
  }
  return !refused;
}

void CompositeCapture::sync_ended(Cycle now, std::uint8_t low_level) {
  if (sync_period_ == kNever) {
    // No line grid when the pulse began, or it began before anything was seen (the pins are
    // low from power-on): as far as can be told it began with this period.
    sync_period_ = period_start(now);
    if (sync_period_ == kNever) return;
    if (sync_start_ == kNever || sync_start_ < sync_period_) {
      sync_start_ = sync_period_;
      level_before_sync_ = low_level;
    }
  }
  if (now - sync_start_ <= kBroadPulse) return;
  const bool follows_broad = last_broad_period_ != kNever && sync_period_ == last_broad_period_ + kLineCycles;
  last_broad_period_ = sync_period_;
  if (follows_broad) return;
  // A vertical sync begins: line 0 is the period of this pulse.
  if (recording_ && current_.start == sync_period_) return;
  if (recording_) ++resyncs_;
  lock(sync_period_);
  for (const Change &c : pulse_)
    if (c.at >= sync_period_) push(c.at, c.level);
  push(now, level_);
}

void CompositeCapture::lock(Cycle period_start) {
  recording_ = true;
  current_.start = period_start;
  current_.first_level = level_before_sync_;
  current_.changes.clear();
  frame_end_ = period_start + CompositeFrame::kCycles;
}

void CompositeCapture::close_frame(Cycle now) {
  if (!recording_) return;
  std::swap(last_, current_);
  ++frames_;
  for (const FrameHandler &h : handlers_) h(last_);
  if (raw_left_ > 0) {
    const std::vector<std::uint8_t> bytes = last_.levels();
    raw_.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!raw_) throw SimError("composite capture: cannot write the raw signal to " + raw_path_);
    if (--raw_left_ == 0) raw_.close();
  }
  // The level at the end of the frame carries over; the signal still runs only if this change
  // falls inside the next frame.
  current_.start = frame_end_;
  current_.first_level = level_;
  current_.changes.clear();
  frame_end_ += CompositeFrame::kCycles;
  if (now >= frame_end_) {
    recording_ = false;  // a whole frame without a change: no signal to hold on to
    frame_end_ = kNever;
  }
}

void CompositeCapture::catch_up(Cycle now) {
  if (now >= frame_end_) close_frame(now);
}

void CompositeCapture::start_raw_dump(const std::string &path, unsigned frames) {
  raw_.close();
  raw_.clear();
  raw_.open(path, std::ios::binary | std::ios::trunc);
  if (!raw_) throw SimError("composite capture: cannot create the raw signal file " + path);
  raw_path_ = path;
  raw_left_ = frames;
}

template <typename Self, typename Archive>
void CompositeCapture::state_fields(Self &self, Archive &a) {
  a.part("composite capture");
  a.io(self.current_, self.last_, self.recording_, self.frame_end_, self.frames_, self.resyncs_);
  a.io(self.level_, self.in_sync_, self.level_before_sync_, self.sync_start_, self.sync_period_, self.last_broad_period_,
       self.pulse_);
}

void CompositeCapture::save_state(StateWriter &out) const { state_fields(*this, out); }

void CompositeCapture::load_state(StateReader &in) {
  state_fields(*this, in);
}

}  // namespace sim
