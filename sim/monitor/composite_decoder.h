// A colour composite monitor: turns one captured frame of the signal into the picture it
// would show, one column per sample of the picture area.
//
// The converter's levels become volts through the table of sim/monitor/dac_levels.h, made by
// scripts/dac_design.py from the board's resistors, so the picture is the one those resistors
// give on a monitor set up to the standard.
// Found in the signal, not assumed:
// - the sync pulses: below half the sync depth for at least two subcarrier cycles (a
//   saturated colour dips below blanking for a quarter of each cycle, which does not count);
// - the line period (the median spacing of the pulses) and the vertical sync (the first
//   broad pulse after a narrow one); line n starts n periods after it, on the grid that fits
//   all the frame's pulses best (a flywheel: one late sync does not move its line);
// - the blanking level and the sync depth, and the colour burst between sync and picture:
//   its phase, which the subcarrier reference locks to, and its amplitude, which sets the
//   colour gain against half the sync depth (a burst's nominal size). No burst: the colour
//   killer leaves a monochrome picture.
// Each line of the picture area is sampled at four times the subcarrier (each sample the
// mean level of four cycles), luma and chroma are separated, chroma is demodulated against
// the burst into U and V, and Y, U and V become RGB. The chroma of each subcarrier cycle is
// taken out of luma only as far as the signal repeats from one cycle to the next, as a
// steady colour does; at an edge (a white glyph stroke) luma keeps the full sample rate, so
// white text stays crisp, and the edge's chroma shows as the colour fringes of a composite
// picture.
// Fixed, as a monitor's adjustments are: where the picture area lies, the contrast (white
// 100 IRE, 0.714 V, above blanking) and the usual colour-difference scales (U 0.492, V 0.877).
// Not modelled: interlace, the border outside the text area, noise, ringing, gamma.
// What a frame costs is mostly what changed: a line whose signal is the last frame's is
// copied, a tile of the area whose signal was seen before (in any line of any frame) is
// copied from a table, and the blanking and burst are measured again only where the signal
// around the syncs changed; the picture is the same byte for byte as a fresh decode's.
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/devices/composite_capture.h"
#include "sim/monitor/dac_levels.h"
#include "sim/monitor/png_writer.h"

namespace sim {

class CompositeDecoder {
 public:
  // The picture area: which lines after the start of vertical sync, which samples after the
  // leading edge of horizontal sync.
  struct Geometry {
    int first_line = 36;
    int lines = 216;
    Cycle first_cycle = 608;  // a whole number of samples
    int samples = 720;
  };
  // What the last decode found in the signal.
  struct Lock {
    bool vertical = false;       // a vertical sync, so a picture
    Cycle line_period = 0;       // cycles
    Cycle first_sync = 0;        // offset of line 0's sync edge in the frame (flywheel)
    double blank_level = 0;      // volts
    double sync_depth = 0;       // blanking minus sync tip, volts
    bool colour = false;         // a burst, so colour
    double burst_phase = 0;      // degrees against the sampling grid's phase 0
    double burst_amplitude = 0;  // volts, peak
  };

  static constexpr double kWhiteAboveBlank = 100 * dac::kIreVolts;  // volts

  CompositeDecoder() : CompositeDecoder(Geometry{}) {}
  explicit CompositeDecoder(Geometry geometry);
  ~CompositeDecoder();

  // Decodes `frame` into `out`: one column per sample, one row per line of the picture area.
  // Without a vertical sync the picture is black and the result false.
  bool decode(const CompositeFrame &frame, RgbImage &out);
  const Lock &lock() const { return lock_; }

 private:
  // A line's working length in samples: the area, a margin either side for the filters and
  // a block of slack. The filters run over whole blocks, from the first change to the last.
  static constexpr int kMargin = 16;
  static constexpr int kBlock = 16;
  static constexpr int kLineSamples = 768;
  static constexpr Cycle kSampleCycles = 4;

  struct Pulse {
    Cycle start, end;
    std::size_t first;  // the first of the frame's changes at or after start
  };
  struct Line;
  // The frame's changes in [from, to), frame.changes[first, end), and the level at `from`.
  struct Stretch {
    std::size_t first, end;
    unsigned level;
  };
  // A tile: kTile samples of the area, decoded once for each signal that it sees. Its pixels
  // depend on the samples from kTileBefore before it to kTileAfter after it, and so on the
  // level at the start of that window and the changes within it, which are its key.
  static constexpr int kTile = 24;  // a whole number of subcarrier cycles
  static constexpr int kTileBefore = 4, kTileAfter = 5;
  static constexpr std::size_t kWindowCycles = (kTileBefore + kTile + kTileAfter) * kSampleCycles;
  static constexpr int kLineTiles = (kLineSamples + kTile - 1) / kTile;
  static constexpr int kTileSetBits = 14, kTileSets = 1 << kTileSetBits;  // two tiles a set
  static constexpr std::uint64_t kHashMul = 0x9E3779B97F4A7C15ull;
  // A tile's signal: the level at its window's start and the window's changes, each as its
  // offset in the window << 8 | its level, then zeros. The words are read, hashed and
  // compared whole, as vectors.
  static constexpr std::size_t kKeyWords = 48;  // more changes than this: not kept
  static constexpr std::uint16_t kNone = 0xFFFF;  // a count that stands for no signal
  struct TileKey {
    std::uint16_t words[kKeyWords] = {};
    std::uint16_t level = 0, count = kNone;
  };
  // Masks for a key's changes: kOnesBefore[kKeyWords - count ...] has ones for the first count.
  static constexpr std::array<std::uint16_t, 2 * kKeyWords> kOnesBefore = [] {
    std::array<std::uint16_t, 2 * kKeyWords> a{};
    for (std::size_t i = 0; i < kKeyWords; i++) a[i] = 0xFFFF;
    return a;
  }();
  // A multiplier for each word of a key (odd: every change of a word changes the hash).
  static constexpr std::array<std::uint32_t, kKeyWords> kWordMul = [] {
    std::array<std::uint32_t, kKeyWords> a{};
    std::uint64_t x = 0x243F6A8885A308D3ull;
    for (std::uint32_t &m : a) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      m = static_cast<std::uint32_t>(x >> 32) | 1;
    }
    return a;
  }();
  struct alignas(64) Tile {  // three cache lines
    TileKey key;
    std::uint64_t hash = 0;
    std::uint8_t rgb[kTile * 3];
    std::uint32_t generation = 0;  // in the table: a tile of another generation than the table's is empty
  };
  static_assert(sizeof(Tile) == 192);
  static_assert(kWindowCycles <= 256, "a key word holds an offset in a byte");
  static_assert(kTile % 4 == 0 && kMargin % 4 == 0, "every tile starts at the same subcarrier phase");
  // A line's signal and its decoded row, kept from the last decode: a line whose signal has
  // not changed is not decoded again.
  struct KeptLine {
    bool valid = false;
    unsigned level = 0;                  // at the start of the line's stretch
    std::vector<std::uint32_t> changes;  // offset from the stretch's start << 8 | level
    std::vector<std::uint8_t> rgb;
  };

  void find_pulses(const CompositeFrame &frame);
  bool find_lines();
  void find_burst(const CompositeFrame &frame);     // or the last frame's, where the signal is the same
  void measure_burst(const CompositeFrame &frame);  // blanking, sync depth and burst, into lock_
  void decode_line(const CompositeFrame &frame, Cycle sync, KeptLine &keep, std::uint8_t *rgb);
  void decode_blocks(int lo, int hi);  // samples [lo, hi) of the line into Line::packed
  // The keys and hashes of the line's whole tiles into keys_, the first at sample `first`,
  // and the tiles seen before with the same keys into hits_ (null: none); a tile with more
  // changes than a key holds gets count kNone. Returns how many.
  int key_tiles(const CompositeFrame &frame, const Stretch &st, Cycle from, int first, int end);
  const Tile *find(const Tile &key) const;  // in its set, or null
  static std::uint64_t hash(const TileKey &key);
  Tile *set_of(std::uint64_t hash) { return &tiles_[2 * (hash >> (64 - kTileSetBits))]; }
  const Tile *set_of(std::uint64_t hash) const { return &tiles_[2 * (hash >> (64 - kTileSetBits))]; }
  // Samples [lo, hi) of the line starting at cycle `from` into `rgb` (the row's first pixel),
  // decoded afresh.
  void decode_run(const CompositeFrame &frame, const Stretch &st, Cycle from, int lo, int hi, std::uint8_t *rgb);
  // `from` must not go back between calls (a cursor walks the frame's changes).
  Stretch stretch(const CompositeFrame &frame, Cycle from, Cycle to);
  // The samples from cycle `from` on into `out` (n of them), each the mean voltage of its four
  // cycles.
  void sample(const CompositeFrame &frame, Cycle from, int n, float *out);
  void sample(const CompositeFrame &frame, const Stretch &stretch, Cycle from, int n, float *out);
  bool kept(const CompositeFrame &frame, const Stretch &st, Cycle from, const KeptLine &line) const;

  Geometry geometry_;
  Lock lock_;
  std::vector<Pulse> pulses_;
  std::vector<Cycle> scratch_;
  std::vector<float> blanks_, depths_;  // volts after each sync's end, and its depth
  // The signal that measure_burst reads (this frame's, and that of the last measured), and
  // what it found there.
  std::vector<std::uint32_t> signature_, burst_signature_;
  Lock burst_lock_;
  std::size_t cursor_ = 0;            // into the frame's changes, for stretches taken in order
  std::unique_ptr<Line> line_;
  // Y, U and V (from the demodulated phasor) to R, G and B, for this frame's burst.
  float to_rgb_[3][3] = {};
  std::vector<KeptLine> kept_;  // one per line of the area, valid for this blanking and matrix
  float kept_for_[10] = {};     // the blanking level and the matrix they were decoded with
  // The tiles, kTileSets pairs by key hash (6 MiB): the table comes zeroed from the system
  // (calloc of fresh pages), generation 0 stands for empty, so that only the pages of the
  // tiles met are ever touched; they are all forgotten, when kept_ is, by a new generation.
  struct FreeTiles {
    void operator()(void *block) const { std::free(block); }
  };
  std::unique_ptr<void, FreeTiles> tile_block_;
  Tile *tiles_;  // in tile_block_, aligned
  std::uint32_t generation_ = 1;
  Tile keys_[kLineTiles];       // the line's tiles, keys and hashes, rgb once decoded
  const Tile *hits_[kLineTiles] = {};
};

// The picture for a screen: each line `scale` pixels high and each sample scale / 3 pixels
// wide, so that a glyph pixel (three samples) comes out square: scale 1 gives 240 x 216 for
// the text area (each pixel the mean of its samples), 3 every sample as a column of its own.
RgbImage screen_picture(const RgbImage &samples, int scale);
// The same into `out`, whose storage is reused.
void screen_picture(const RgbImage &samples, int scale, RgbImage &out);

}  // namespace sim
