#include "sim/monitor/composite_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "sim/kernel/avx2_clones.h"
#include "sim/kernel/lanes.h"

namespace sim {

namespace {

// A converter level in volts: the one conversion from level to value.
constexpr float volts(unsigned level) { return dac::kVolts[level & CompositeCapture::kLevelMask]; }
// Below: sync. Halfway up the standard's 40 IRE sync from its tip at 0 V.
constexpr float kSyncSlice = static_cast<float>(20 * dac::kIreVolts);
constexpr bool sync_level(unsigned level) { return volts(level) < kSyncSlice; }
// The converter's volts rise with its level, so the sync levels are those below a count, and
// a run of changes can be tested for them at once.
constexpr unsigned kSyncLevels = [] {
  unsigned n = 0;
  while (n <= CompositeCapture::kLevelMask && sync_level(n)) n++;
  return n;
}();
static_assert([] {
  for (unsigned l = 0; l <= CompositeCapture::kLevelMask; l++)
    if (sync_level(l) != (l < kSyncLevels)) return false;
  return true;
}());
// Half a step of the converter, volts: smaller differences are no burst, no edge.
constexpr float kHalfStep = (dac::kVolts[dac::kWhite] - dac::kVolts[dac::kSyncTip]) / (2 * dac::kWhite);
// Shorter dips below the threshold are picture (a saturated colour swings below blanking for
// a quarter of each subcarrier cycle); the sync separator's integrator ignores them.
constexpr Cycle kMinSync = 32;
constexpr double kPi = 3.14159265358979323846;
// Colour-difference scales of the composite signal, relative to luma.
constexpr double kUScale = 0.492, kVScale = 0.877;
// Luma weights of red and blue (green has the rest).
constexpr double kWeightR = 77.0 / 256, kWeightB = 29.0 / 256, kWeightG = 1 - kWeightR - kWeightB;

// Demodulation window over five samples, 1 2 2 2 1: zero response at the subcarrier and at
// twice it, so steady luma leaks nothing into chroma and a steady colour's phasor is exact.
constexpr float kWindow[5] = {0.125f, 0.25f, 0.25f, 0.25f, 0.125f};

static_assert(std::endian::native == std::endian::little, "pixels are packed into words, red lowest");

// A channel value rounded and clamped to 0..255 (written so that it vectorises).
inline std::uint32_t to_byte(float x) {
  const float rounded = x + 0.5f;
  const float low = rounded < 0.0f ? 0.0f : rounded;
  return static_cast<std::uint32_t>(low > 255.0f ? 255.0f : low);
}

template <typename T>
T median(std::vector<T> &v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

// The first of the changes from `i` on that is not below `key` (`end` if none), the changes
// being in order: a block wholly below is passed on its last change, the block that holds the
// answer counted, which vectorises and leaves no branch to guess where a search would have
// one at every step.
static_assert((CompositeFrame::kCycles << 8) < (Cycle{1} << 31), "a change word is a positive int32");
inline std::size_t skip_below(const std::uint32_t *ch, std::size_t i, std::size_t end, std::uint32_t key) {
  constexpr std::size_t kStep = 32;
  while (i + kStep <= end) {
    if (ch[i + kStep - 1] < key) {
      i += kStep;
      continue;
    }
    unsigned below = 0;
    // Signed, which vectorises best: the words are below 2^31 (see below).
    for (std::size_t k = 0; k < kStep; k++)
      below += static_cast<std::int32_t>(ch[i + k]) < static_cast<std::int32_t>(key);
    return i + below;
  }
  while (i < end && ch[i] < key) i++;
  return i;
}

// The working arrays of one line, sample j at cycle 4j from the start of its margin.
struct CompositeDecoder::Line {
  static constexpr int N = kLineSamples;
  alignas(64) float v[N];               // mean voltage of the sample's four cycles
  alignas(64) float q_re[N], q_im[N];   // chroma phasor of the subcarrier cycle around the sample
  alignas(64) float y[N];               // luma
  alignas(64) std::uint32_t packed[N];  // red, green, blue from the low byte up
  // The real and imaginary parts of (-i)^m, m the sample's place on the subcarrier.
  alignas(64) float phase_re[N], phase_im[N];
};

CompositeDecoder::CompositeDecoder(Geometry geometry)
    : geometry_(geometry),
      line_(std::make_unique<Line>()),
      kept_(static_cast<std::size_t>(geometry.lines)),
      tile_block_(std::calloc(kTileSets * kTileWays * sizeof(Way) + kTileCapacity * (sizeof(TileKey) + sizeof(TilePixels)) +
                                  alignof(TileKey),
                              1)) {
  if (!tile_block_) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(tile_block_.get());
  ways_ = reinterpret_cast<Way *>((at + alignof(TileKey) - 1) / alignof(TileKey) * alignof(TileKey));
  tile_keys_ = reinterpret_cast<TileKey *>(ways_ + kTileSets * kTileWays);
  tile_pixels_ = reinterpret_cast<TilePixels *>(tile_keys_ + kTileCapacity);
  if (geometry_.first_cycle % kSampleCycles != 0 || geometry_.first_cycle < kMargin * kSampleCycles)
    throw SimError("composite decoder: the picture area must start on a whole sample after the sync");
  if (geometry_.samples + 2 * kMargin + kBlock > kLineSamples)
    throw SimError("composite decoder: at most " + std::to_string(kLineSamples - 2 * kMargin - kBlock) +
                   " samples a line");
  const int m0 = static_cast<int>(geometry_.first_cycle / kSampleCycles) - kMargin;
  for (int j = 0; j < kLineSamples; j++) {
    const int phase = (m0 + j) & 3;
    line_->phase_re[j] = phase == 0 ? 1.0f : phase == 2 ? -1.0f : 0.0f;
    line_->phase_im[j] = phase == 1 ? -1.0f : phase == 3 ? 1.0f : 0.0f;
  }
}

CompositeDecoder::~CompositeDecoder() = default;

CompositeDecoder::Stretch CompositeDecoder::stretch(const CompositeFrame &frame, Cycle from, Cycle to) {
  const CompositeFrame::Changes &ch = frame.changes;
  // The first change after `from`, and the first at or after `to`: both near, counted on.
  cursor_ = skip_below(ch.data(), cursor_, ch.size(), static_cast<std::uint32_t>(from + 1) << 8);
  Stretch s{cursor_, cursor_, cursor_ == 0 ? frame.first_level : ch[cursor_ - 1] & 0xFF};
  s.end = skip_below(ch.data(), s.first, ch.size(), static_cast<std::uint32_t>(to) << 8);
  if (s.end > cursor_) cursor_ = s.end - 1;  // the next stretch starts at or after `to`
  return s;
}

void CompositeDecoder::sample(const CompositeFrame &frame, Cycle from, int n, float *out) {
  const Cycle to = from + static_cast<Cycle>(n) * kSampleCycles;
  sample(frame, stretch(frame, from, to), from, n, out);
}

void CompositeDecoder::sample(const CompositeFrame &frame, const Stretch &st, Cycle from, int n,
                                                float *out) {
  const CompositeFrame::Changes &ch = frame.changes;
  float level = volts(st.level);
  Cycle at = from;     // the cycles before `at` are in out[0..j) and `partial`
  float partial = 0;   // the volts of sample j's cycles before `at`, added up
  int j = 0;
  for (std::size_t i = st.first; i < st.end; i++) {
    const Cycle t = ch[i] >> 8;
    const int sample_of_t = static_cast<int>((t - from) / kSampleCycles);
    // Up to t at `level`: finish sample j if t lies beyond it, then whole samples, then the
    // part of sample_of_t before t.
    if (sample_of_t > j) {
      const Cycle end_j = from + static_cast<Cycle>(j + 1) * kSampleCycles;
      out[j++] = (partial + level * static_cast<float>(end_j - at)) * 0.25f;
      while (j < sample_of_t) out[j++] = level;
      at = from + static_cast<Cycle>(j) * kSampleCycles;
      partial = 0;
    }
    partial += level * static_cast<float>(t - at);
    at = t;
    level = volts(ch[i] & 0xFF);
  }
  if (j < n) {
    out[j] = (partial + level * static_cast<float>(from + static_cast<Cycle>(j + 1) * kSampleCycles - at)) * 0.25f;
    for (j++; j < n; j++) out[j] = level;
  }
}

TVW_AVX2_CLONES void CompositeDecoder::find_pulses(const CompositeFrame &frame) {
  pulses_.clear();
  const CompositeFrame::Changes &ch = frame.changes;
  bool low = sync_level(frame.first_level);
  Pulse pulse{0, 0, 0};
  auto step = [&](std::size_t i) {
    const bool l = (ch[i] & CompositeCapture::kLevelMask) < kSyncLevels;
    if (l == low) return;
    low = l;
    if (l) {
      pulse.start = ch[i] >> 8;
      pulse.first = i;
      while (pulse.first > 0 && (ch[pulse.first - 1] >> 8) == pulse.start) pulse.first--;
    } else if ((ch[i] >> 8) - pulse.start >= kMinSync) {
      pulse.end = ch[i] >> 8;
      pulses_.push_back(pulse);
    }
  };
  // A pulse needs a change to a sync level followed by another one, or by none for kMinSync
  // cycles. Blocks of changes with neither (a line's picture, where a saturated colour dips
  // below the slice only briefly) are passed over whole, unless a pulse runs into them; the
  // scan takes up the state after such a block from its last change.
  constexpr std::size_t kRun = 16;
  const auto sync_at = [&](std::size_t k) { return (ch[k] & CompositeCapture::kLevelMask) < kSyncLevels; };
  bool exact = true;  // the state is the scan's from the start
  auto resume = [&](std::size_t i) {
    if (exact) return;
    exact = true;
    low = sync_at(i - 1);  // a pulse in progress began there: a change before it at a sync level is in a block scanned
    if (low) {
      pulse.start = ch[i - 1] >> 8;
      pulse.first = i - 1;
      while (pulse.first > 0 && (ch[pulse.first - 1] >> 8) == pulse.start) pulse.first--;
    }
  };
  std::size_t i = 0;
  for (; i + kRun < ch.size(); i += kRun) {
    unsigned starts = 0;
    for (std::size_t k = i; k < i + kRun; k++) {
      const std::uint32_t a = ch[k], b = ch[k + 1];
      const bool la = (a & CompositeCapture::kLevelMask) < kSyncLevels;
      const bool lb = (b & CompositeCapture::kLevelMask) < kSyncLevels;
      starts |= la & (lb | ((b >> 8) - (a >> 8) >= kMinSync));
    }
    if (!starts && !(exact && low)) {
      exact = false;
      continue;
    }
    resume(i);
    // Only the changes that cross the slice move the scan on: found as bits, taken in turn.
    unsigned sync = 0;
    for (std::size_t k = 0; k < kRun; k++) sync |= static_cast<unsigned>(sync_at(i + k)) << k;
    for (unsigned crossings = (sync ^ (sync << 1 | static_cast<unsigned>(low))) & ((1u << kRun) - 1); crossings;
         crossings &= crossings - 1)
      step(i + static_cast<std::size_t>(std::countr_zero(crossings)));
  }
  if (i > 0) resume(i);
  for (; i < ch.size(); i++) step(i);
  if (low) {
    pulse.end = CompositeFrame::kCycles;
    pulses_.push_back(pulse);
  }
}

bool CompositeDecoder::find_lines() {
  if (pulses_.size() < 2) return false;
  scratch_.clear();
  for (std::size_t i = 1; i < pulses_.size(); i++) scratch_.push_back(pulses_[i].start - pulses_[i - 1].start);
  const Cycle period = median(scratch_);
  lock_.line_period = period;
  auto broad = [&](std::size_t i) { return pulses_[i].end - pulses_[i].start > period / 2; };
  std::size_t first = 0;
  while (first < pulses_.size() && !(broad(first) && (first == 0 || !broad(first - 1)))) first++;
  if (first == pulses_.size()) return false;
  // Flywheel: the line grid that fits the pulses from the vertical sync on.
  const Cycle v = pulses_[first].start;
  scratch_.clear();
  for (std::size_t i = first; i < pulses_.size(); i++) {
    const Cycle d = pulses_[i].start - v;
    const Cycle n = (d + period / 2) / period;
    scratch_.push_back(d + period - n * period);  // residual, offset by one period to stay unsigned
  }
  lock_.first_sync = v + median(scratch_) - period;
  return true;
}

void CompositeDecoder::find_burst(const CompositeFrame &frame) {
  // What is found depends only on the signal from the start of each horizontal sync to the
  // picture (or to just after the sync's end): where that is as in the last frame, so is
  // what it gave.
  const Cycle to = geometry_.first_cycle / kSampleCycles - kMargin;
  const CompositeFrame::Changes &ch = frame.changes;
  signature_.clear();
  signature_.push_back(static_cast<std::uint32_t>(lock_.line_period));
  for (const Pulse &p : pulses_) {
    if (p.end - p.start > lock_.line_period / 2) continue;
    const Cycle end = std::max(p.end + 8, p.start + to * kSampleCycles);
    signature_.push_back(static_cast<std::uint32_t>(p.start));
    signature_.push_back(static_cast<std::uint32_t>(p.end));
    signature_.push_back(p.first == 0 ? frame.first_level : ch[p.first - 1] & 0xFF);  // the level before
    const std::size_t count_at = signature_.size();
    signature_.push_back(0);
    const std::size_t last = skip_below(ch.data(), p.first, ch.size(), static_cast<std::uint32_t>(end + 1) << 8);
    signature_.insert(signature_.end(), ch.begin() + static_cast<std::ptrdiff_t>(p.first),
                      ch.begin() + static_cast<std::ptrdiff_t>(last));
    signature_[count_at] = static_cast<std::uint32_t>(signature_.size() - count_at);
  }
  if (signature_ == burst_signature_) {
    lock_.blank_level = burst_lock_.blank_level;
    lock_.sync_depth = burst_lock_.sync_depth;
    lock_.colour = burst_lock_.colour;
    lock_.burst_phase = burst_lock_.burst_phase;
    lock_.burst_amplitude = burst_lock_.burst_amplitude;
    return;
  }
  std::swap(signature_, burst_signature_);
  measure_burst(frame);
  burst_lock_ = lock_;
}

void CompositeDecoder::measure_burst(const CompositeFrame &frame) {
  // Blanking just after each horizontal sync, and the sync tip just after its edge.
  blanks_.clear();
  depths_.clear();
  for (const Pulse &p : pulses_)
    if (p.end - p.start <= lock_.line_period / 2 && p.end + 8 < CompositeFrame::kCycles) {
      blanks_.push_back(volts(frame.level_at(p.end + 8)));
      depths_.push_back(volts(frame.level_at(p.end + 8)) - volts(frame.level_at(p.start + 8)));
    }
  if (blanks_.empty()) return;
  lock_.blank_level = median(blanks_);
  lock_.sync_depth = median(depths_);
  // The burst lies between the end of sync and the picture: its phasor on the sample grid
  // of each line, summed over the frame, and its length from where it leaves blanking.
  double s_re = 0, s_im = 0;
  int samples = 0;
  const auto blank_level = static_cast<float>(lock_.blank_level);
  const Cycle to = geometry_.first_cycle / kSampleCycles - kMargin;
  float *v = line_->v;
  cursor_ = 0;
  for (const Pulse &p : pulses_) {
    if (p.end - p.start > lock_.line_period / 2) continue;
    const Cycle from = (p.end + 8 - p.start + kSampleCycles - 1) / kSampleCycles;  // first sample after sync
    if (from >= to || p.start + to * kSampleCycles > CompositeFrame::kCycles) continue;
    sample(frame, p.start + from * kSampleCycles, static_cast<int>(to - from), v);
    Cycle first = 0, last = 0;
    bool any = false;
    for (Cycle m = from; m < to; m++) {
      const float dev = v[m - from] - blank_level;
      if (std::fabs(dev) < kHalfStep) continue;
      if (!any) first = m;
      any = true;
      last = m;
      switch (m % 4) {  // times (-i)^m
        case 0: s_re += dev; break;
        case 1: s_im -= dev; break;
        case 2: s_re -= dev; break;
        default: s_im += dev; break;
      }
    }
    if (any) samples += static_cast<int>((last - first + 1 + 2) / 4 * 4);
  }
  if (samples == 0) return;
  lock_.burst_amplitude = std::hypot(s_re, s_im) / (samples / 2.0);
  lock_.burst_phase = std::atan2(s_im, s_re) * 180 / kPi;
  lock_.colour = lock_.burst_amplitude > 0.25 * lock_.sync_depth / 2;
}

bool CompositeDecoder::decode(const CompositeFrame &frame, RgbImage &out) {
  out.resize(geometry_.samples, geometry_.lines);
  lock_ = Lock{};
  find_pulses(frame);
  lock_.vertical = find_lines();
  if (!lock_.vertical) {
    std::fill(out.rgb.begin(), out.rgb.end(), 0);
    return false;
  }
  find_burst(frame);
  // Y to volts above blanking, then the phasor turned so that the burst lies on -U, scaled
  // so that the burst has half the sync depth; U and V to B - Y and R - Y.
  const double k_y = 255.0 / kWhiteAboveBlank;
  double rot_re = 0, rot_im = 0;
  if (lock_.colour) {
    const double turn = kPi / 2 - lock_.burst_phase * kPi / 180;
    const double gain = lock_.sync_depth / 2 / lock_.burst_amplitude;
    rot_re = gain * std::cos(turn);
    rot_im = gain * std::sin(turn);
  }
  // V = Re(rot q), U = -Im(rot q); R - Y = V k_v, B - Y = U k_u.
  const double k_v = k_y / kVScale, k_u = k_y / kUScale;
  const double r_re = k_v * rot_re, r_im = -k_v * rot_im;
  const double b_re = -k_u * rot_im, b_im = -k_u * rot_re;
  const double rows[3][3] = {
      {k_y, r_re, r_im},
      {k_y, -(kWeightR * r_re + kWeightB * b_re) / kWeightG, -(kWeightR * r_im + kWeightB * b_im) / kWeightG},
      {k_y, b_re, b_im},
  };
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 3; k++) to_rgb_[c][k] = static_cast<float>(rows[c][k]);
  // Lines kept from the last decode hold only while blanking and matrix are the same.
  float key[10] = {static_cast<float>(lock_.blank_level)};
  std::memcpy(key + 1, to_rgb_, sizeof to_rgb_);
  if (std::memcmp(key, kept_for_, sizeof key) != 0) {
    std::memcpy(kept_for_, key, sizeof key);
    forget_tiles();
  }

  cursor_ = 0;
  for (int l = 0; l < geometry_.lines; l++) {
    const Cycle sync = lock_.first_sync + static_cast<Cycle>(geometry_.first_line + l) * lock_.line_period;
    std::uint8_t *row = out.pixel(0, l);
    if (sync + geometry_.first_cycle + static_cast<Cycle>(geometry_.samples + kMargin) * kSampleCycles >
        CompositeFrame::kCycles)
      std::memset(row, 0, static_cast<std::size_t>(geometry_.samples) * 3);
    else
      decode_line(frame, sync, kept_[static_cast<std::size_t>(l)], row);
  }
  return true;
}

bool CompositeDecoder::kept(const CompositeFrame &frame, const Stretch &st, Cycle from, const KeptLine &line) const {
  const std::size_t n = st.end - st.first;
  if (!line.valid || line.level != st.level || line.changes.size() != n) return false;
  const std::uint32_t *changes = frame.changes.data() + st.first;
  if (n == 0) return true;
  if (line.from == from) return std::memcmp(changes, line.changes.data(), n * sizeof *changes) == 0;
  // The line moved in the frame (the flywheel): the same signal as many cycles later.
  const std::uint32_t moved = static_cast<std::uint32_t>(from - line.from) << 8;
  for (std::size_t i = 0; i < n; i++)
    if (changes[i] - moved != line.changes[i]) return false;
  return true;
}

void CompositeDecoder::copy_kept(const KeptLine &line, std::uint8_t *rgb) const {
  for (std::size_t k = 0; k < line.places.size(); k++)
    std::memcpy(rgb + 3 * k * kTile, tile_pixels_[line.places[k]].data(), sizeof(TilePixels));
  if (!line.rest.empty()) std::memcpy(rgb + 3 * line.places.size() * kTile, line.rest.data(), line.rest.size());
}

void CompositeDecoder::forget_tiles() {
  for (KeptLine &k : kept_) k.valid = false;
  if (tiles_kept_ == 0) return;  // the ways' pages are left untouched
  std::memset(ways_, 0, kTileSets * kTileWays * sizeof(Way));
  tiles_kept_ = 0;
}

void CompositeDecoder::decode_line(const CompositeFrame &frame, Cycle sync, KeptLine &keep, std::uint8_t *rgb) {
  // The area, the margins and a block of slack for the filters' reads past the last block.
  const int n = geometry_.samples + 2 * kMargin + kBlock;
  const std::size_t row_bytes = static_cast<std::size_t>(geometry_.samples) * 3;
  const Cycle from = sync + geometry_.first_cycle - kMargin * kSampleCycles;
  const Stretch st = stretch(frame, from, from + static_cast<Cycle>(n) * kSampleCycles);
  if (kept(frame, st, from, keep)) {
    copy_kept(keep, rgb);
    return;
  }
  // Room for every tile of the line, made before any is found, so that those found stay.
  if (tiles_kept_ + kLineTiles > kTileCapacity) forget_tiles();
  // Tile by tile: a tile whose signal was seen before is copied; runs of the others are
  // decoded and then kept.
  const int out_end = kMargin + geometry_.samples;
  const int tiles = key_tiles(frame, st, from, kMargin, out_end);
  for (int k = 0; k < tiles; k++)
    if (line_places_[k] != kNoTile)
      std::memcpy(rgb + 3 * k * kTile, tile_pixels_[line_places_[k]].data(), sizeof(TilePixels));
  int run = -1, run_tile = 0;  // the run not found: its first sample and tile
  auto flush = [&](int to, int tile_end) {
    decode_run(frame, st, from, run, to, rgb);
    for (int k = run_tile; k < tile_end; k++) line_places_[k] = keep_tile(k, rgb + 3 * k * kTile);
    run = -1;
  };
  for (int k = 0; k < tiles; k++) {
    const int t = kMargin + k * kTile;
    if (line_places_[k] != kNoTile) {
      if (run >= 0) flush(t, k);
    } else if (run < 0) {
      run = t;
      run_tile = k;
    }
  }
  if (run < 0 && kMargin + tiles * kTile < out_end) run = kMargin + tiles * kTile;  // a part of a tile
  if (run >= 0) flush(out_end, tiles);
  keep.valid = true;
  keep.level = st.level;
  keep.from = from;
  keep.changes.assign(frame.changes.data() + st.first, frame.changes.data() + st.end);
  keep.places.assign(line_places_, line_places_ + tiles);
  keep.rest.assign(rgb + 3 * tiles * kTile, rgb + row_bytes);
}

std::uint32_t CompositeDecoder::keep_tile(int k, const std::uint8_t *rgb) {
  if (line_keyed_[k]) {
    if (const std::uint32_t found = find(k); found != kNoTile) return found;  // the same tile twice in the run
  }
  const std::uint32_t place = tiles_kept_++;
  std::memcpy(tile_pixels_[place].data(), rgb, sizeof(TilePixels));
  if (line_keyed_[k]) {
    tile_keys_[place] = line_keys_[k];
    Way *set = set_of(line_hashes_[k]);
    for (int w = kTileWays - 1; w > 0; w--) set[w] = set[w - 1];
    set[0] = Way{static_cast<std::uint32_t>(line_hashes_[k]), place + 1};
  }
  return place;
}

inline std::uint32_t CompositeDecoder::find(int k) const {
  const std::uint64_t hash = line_hashes_[k];
  const Way *set = set_of(hash);
  const TileKey &key = line_keys_[k];
  for (int w = 0; w < kTileWays; w++) {
    if (set[w].tag != static_cast<std::uint32_t>(hash) || set[w].place == 0) continue;
    const TileKey &kept = tile_keys_[set[w].place - 1];
    std::uint16_t diff = 0;
    for (std::size_t i = 0; i < kKeyWords; i++) diff = static_cast<std::uint16_t>(diff | (kept.words[i] ^ key.words[i]));
    if (diff == 0) return set[w].place - 1;
  }
  return kNoTile;
}

TVW_AVX2_CLONES int CompositeDecoder::key_tiles(const CompositeFrame &frame, const Stretch &st, Cycle from,
                                                   int first, int end) {
  const std::uint32_t *ch = frame.changes.data();
  const std::size_t size = frame.changes.size();
  constexpr std::uint32_t kWindowEnd = kWindowCycles << 8, kNextStart = (kTile * kSampleCycles + 1) << 8;
  // A walk over the line's tiles in order: where the next window's first change is known
  // from the last window's key, it is not searched for.
  struct Walk {
    std::size_t i0;  // the window's first change
    bool found;      // i0 found for this window
  };
  auto key_tile = [&](Walk &walk, int n) __attribute__((always_inline)) {
    const int t = first + n * kTile;
    const Cycle ws = from + static_cast<Cycle>(t - kTileBefore) * kSampleCycles;
    const std::uint32_t base = static_cast<std::uint32_t>(ws) << 8;
    std::size_t &i0 = walk.i0;
    if (!walk.found) i0 = skip_below(ch, i0, size, base + (1 << 8));
    walk.found = false;
    const auto level = static_cast<std::uint16_t>(i0 == st.first ? st.level : ch[i0 - 1] & 0xFF);
    TileKey &key = line_keys_[n];
    const std::uint32_t *c = ch + i0;
    std::uint32_t h = 0;
    std::size_t count;
    if (i0 < size && ch[i0] - base >= kWindowEnd) {  // no change in the window (and so before the next)
      std::memset(key.words, 0, sizeof key.words);
      count = 0;
      walk.found = true;
    } else if (i0 + kKeyWords <= size) {
      // The next kKeyWords changes read whole, as vectors: those in the window are the key,
      // and those before the next window's start are counted with them. The changes lie
      // below 2^31, so that they compare as int32, which vectorises best.
      const auto window_end = static_cast<std::int32_t>(base + kWindowEnd);
      const auto next_start = static_cast<std::int32_t>(base + kNextStart);
      WideLanes counts{}, products{};  // counts: in the window, and before the next one << 16
      for (std::size_t w = 0; w < kKeyWords; w += kLanesOf<SignedWideLanes>) {
        SignedWideLanes change;
        WideLanes mul;
        load_lanes(change, c + w);
        load_lanes(mul, kWordMul.data() + w);
        const SignedWideLanes in = change < window_end;  // -1 or 0
        const SignedWideLanes word = (change - static_cast<std::int32_t>(base)) & in;
        const SignedWideLanes before_next = change < next_start;
        counts -= reinterpret_cast<const WideLanes &>(in) + (reinterpret_cast<const WideLanes &>(before_next) << 16);
        products += reinterpret_cast<const WideLanes &>(word) * mul;
        for (unsigned k = 0; k < kLanesOf<SignedWideLanes>; k++) key.words[w + k] = static_cast<std::uint16_t>(word[k]);
      }
      std::uint32_t both = 0;
      for (unsigned k = 0; k < kLanesOf<SignedWideLanes>; k++) {
        both += counts[k];
        h += products[k];
      }
      count = both & 0xFFFF;
      const std::size_t before_next = both >> 16;
      if (before_next < kKeyWords) {
        i0 += before_next;
        walk.found = true;
      }
    } else {
      count = skip_below(ch, i0, size, base + kWindowEnd) - i0;
      std::memset(key.words, 0, sizeof key.words);
      for (std::size_t w = 0; w < std::min(count, kKeyWords); w++) {
        key.words[w] = static_cast<std::uint16_t>(c[w] - base);
        h += key.words[w] * kWordMul[w];
      }
    }
    line_keyed_[n] = count <= kKeyChanges;
    if (!line_keyed_[n]) return;
    // The last word, 0 so far (the window holds fewer changes), holds the level at its start.
    key.words[kKeyWords - 1] = level;
    h += level * kWordMul[kKeyWords - 1];
    line_hashes_[n] = h * kHashMul;
    // The line's lookups come after all its keys: ask for the set now.
    __builtin_prefetch(set_of(line_hashes_[n]));
  };
  // Each tile's window start hangs on the last one's key, a long chain of latencies: the
  // line is keyed as a few parts in step, whose chains the processor runs side by side.
  const int n = end - first >= kTile ? (end - first - kTile) / kTile + 1 : 0;
  constexpr int kWalks = 3;
  const int part = (n + kWalks - 1) / kWalks;
  Walk walks[kWalks];
  for (Walk &w : walks) w = Walk{st.first, false};
  for (int k = 0; k < part; k++) {
#pragma GCC unroll 4
    for (int w = 0; w < kWalks; w++)
      if (w * part + k < n) key_tile(walks[w], w * part + k);
  }
  for (int k = 0; k < n; k++) line_places_[k] = line_keyed_[k] ? find(k) : kNoTile;
  return n;
}

void CompositeDecoder::decode_run(const CompositeFrame &frame, const Stretch &st, Cycle from, int lo, int hi,
                                  std::uint8_t *rgb) {
  Line &a = *line_;
  // The filters read from 10 samples before lo to 28 after hi (see decode_blocks).
  const int n = geometry_.samples + 2 * kMargin + kBlock;
  const int s0 = std::max(lo - 12, 0), s1 = std::min(hi + 32, n);
  const CompositeFrame::Changes &ch = frame.changes;
  const auto first = ch.begin() + static_cast<std::ptrdiff_t>(st.first), end = ch.begin() + static_cast<std::ptrdiff_t>(st.end);
  const Cycle c0 = from + static_cast<Cycle>(s0) * kSampleCycles, c1 = from + static_cast<Cycle>(s1) * kSampleCycles;
  const auto sub_first = std::upper_bound(first, end, static_cast<std::uint32_t>(c0) << 8 | 0xFF);
  const auto sub_end = std::lower_bound(sub_first, end, static_cast<std::uint32_t>(c1) << 8);
  const Stretch sub{static_cast<std::size_t>(sub_first - ch.begin()), static_cast<std::size_t>(sub_end - ch.begin()),
                    sub_first == first ? st.level : *(sub_first - 1) & 0xFF};
  sample(frame, sub, c0, s1 - s0, a.v + s0);
  decode_blocks(lo, hi);
  // Four bytes a pixel, the fourth overwritten by the next; the last of the run three.
  for (int j = lo; j < hi - 1; j++) std::memcpy(rgb + 3 * (j - kMargin), &a.packed[j], 4);
  std::memcpy(rgb + 3 * (hi - 1 - kMargin), &a.packed[hi - 1], 3);
}

TVW_AVX2_CLONES void CompositeDecoder::decode_blocks(int lo, int hi) {
  Line &a = *line_;
  // Both passes run over [lo - 8, hi + 8) or a little further, whole blocks, so that they
  // vectorise (reading v from lo - 10 to hi + 28); what they compute at the ends from
  // neighbours outside is never used for [lo, hi).
  const float *v = a.v + lo - 8, *phase_re = a.phase_re + lo - 8, *phase_im = a.phase_im + lo - 8;
  float *q_re = a.q_re + lo - 8, *q_im = a.q_im + lo - 8, *y = a.y + lo - 8;
  const int n = (hi - lo + 2 * kBlock - 1) / kBlock * kBlock;
  const auto blank = static_cast<float>(lock_.blank_level);
  for (int j = 0; j < n; j++) {
    // The 1 2 2 2 1 window of the demodulated samples, q = 2 sum w_t v[j+t-2] (-i)^(m+t-2),
    // comes down to two differences turned by the sample's phase: d1 where (-i)^m is
    // imaginary, d2 where it is real (and d2 is also the chroma remodulated at j).
    const float d1 = 0.5f * (v[j - 1] - v[j + 1]);
    const float d2 = 0.25f * (2 * v[j] - v[j - 2] - v[j + 2]);
    q_re[j] = d2 * phase_re[j] - d1 * phase_im[j];
    q_im[j] = d1 * phase_re[j] + d2 * phase_im[j];
    // Luma: the sample less its chroma, as far as the signal repeats from one subcarrier
    // cycle to the next (a steady colour); at an edge the sample itself.
    const float change = std::fabs(v[j - 2] - v[j + 2]) + std::fabs(v[j - 1] - v[j + 3]) +
                         std::fabs(v[j] - v[j + 4]) + std::fabs(v[j + 1] - v[j + 5]);
    const float amplitude = std::fabs(d1) + std::fabs(d2);
    const float s = 1.0f - change / (1.5f * amplitude + kHalfStep);
    const float steady = s < 0.0f ? 0.0f : s;
    y[j] = v[j] - blank - steady * d2;
  }
  // Chroma low-passed once more (about two subcarrier cycles of bandwidth in all), then the
  // matrix to red, green and blue.
  const float r_y = to_rgb_[0][0], r_re = to_rgb_[0][1], r_im = to_rgb_[0][2];
  const float g_y = to_rgb_[1][0], g_re = to_rgb_[1][1], g_im = to_rgb_[1][2];
  const float b_y = to_rgb_[2][0], b_re = to_rgb_[2][1], b_im = to_rgb_[2][2];
  std::uint32_t *packed = a.packed + lo - 8;
  for (int j = 0; j < n; j++) {
    const float c_re = kWindow[0] * q_re[j - 2] + kWindow[1] * q_re[j - 1] + kWindow[2] * q_re[j] +
                       kWindow[3] * q_re[j + 1] + kWindow[4] * q_re[j + 2];
    const float c_im = kWindow[0] * q_im[j - 2] + kWindow[1] * q_im[j - 1] + kWindow[2] * q_im[j] +
                       kWindow[3] * q_im[j + 1] + kWindow[4] * q_im[j + 2];
    const std::uint32_t r = to_byte(r_y * y[j] + r_re * c_re + r_im * c_im);
    const std::uint32_t g = to_byte(g_y * y[j] + g_re * c_re + g_im * c_im);
    const std::uint32_t b = to_byte(b_y * y[j] + b_re * c_re + b_im * c_im);
    packed[j] = r | g << 8 | b << 16;
  }
}

RgbImage screen_picture(const RgbImage &samples, int scale) {
  RgbImage out;
  screen_picture(samples, scale, out);
  return out;
}

void screen_picture(const RgbImage &samples, int scale, RgbImage &out) {
  out.resize(samples.width * scale / 3, samples.height * scale);
  const std::size_t row_bytes = static_cast<std::size_t>(out.width) * 3;
  if (row_bytes == 0) return;
  for (int y = 0; y < samples.height; y++) {
    // One row of pixels, then its copies below it.
    std::uint8_t *row = out.pixel(0, y * scale);
    screen_picture_row(samples, scale, y * scale, row);
    for (int r = 1; r < scale; r++) std::memcpy(out.pixel(0, y * scale + r), row, row_bytes);
  }
}

void screen_picture_row(const RgbImage &samples, int scale, int y, std::uint8_t *row) {
  constexpr int kSamplesPerPixel = 3;
  const int width = samples.width * scale / kSamplesPerPixel;
  for (int x = 0; x < width; x++) {
    // The samples under this column, at least one.
    const int s0 = x * kSamplesPerPixel / scale;
    const int s1 = std::max(s0 + 1, (x + 1) * kSamplesPerPixel / scale);
    const std::uint8_t *in = samples.pixel(s0, y / scale);
    if (s1 - s0 == 1) {
      std::memcpy(row + 3 * x, in, 3);
      continue;
    }
    int sum[3] = {0, 0, 0};
    for (int s = 0; s < s1 - s0; s++)
      for (int c = 0; c < 3; c++) sum[c] += in[3 * s + c];
    for (int c = 0; c < 3; c++) row[3 * x + c] = static_cast<std::uint8_t>((sum[c] + (s1 - s0) / 2) / (s1 - s0));
  }
}

}  // namespace sim
