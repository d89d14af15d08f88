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
  // How many tiles of the picture it keeps (all are forgotten when the table is full).
  std::uint32_t tiles_kept() const { return tiles_kept_; }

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
  // A tile's key, one cache line: the window's changes, each as its offset in the window << 8
  // | its level (never 0: a change lies after the window's start), then zeros, and last the
  // level at the window's start. It is read, hashed and compared whole, as vectors, so that
  // no branch depends on how many changes it holds.
  static constexpr std::size_t kKeyWords = 32, kKeyChanges = kKeyWords - 1;  // more changes: not kept
  struct alignas(64) TileKey {
    std::uint16_t words[kKeyWords];
  };
  using TilePixels = std::array<std::uint8_t, kTile * 3>;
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
  static constexpr std::uint64_t kHashMul = 0x9E3779B97F4A7C15ull;
  static_assert(kWindowCycles <= 256, "a key word holds an offset in a byte");
  static_assert(kTile % 4 == 0 && kMargin % 4 == 0, "every tile starts at the same subcarrier phase");
  // The kept tiles, up to kTileCapacity, in the order they were first decoded (their places),
  // keys and pixels apart; a place never changes until all are forgotten, so that a kept line
  // can name its tiles. Found by hash in kTileSets sets of kTileWays ways, the latest first,
  // each way the hash's low half and the place + 1 (0: empty). The block comes zeroed from
  // the system (calloc of fresh pages), so that a run that decodes one picture (--png)
  // touches only the pages of the tiles it meets.
  static constexpr int kTileSetBits = 12, kTileSets = 1 << kTileSetBits, kTileWays = 4;
  static constexpr std::uint32_t kTileCapacity = kTileSets * kTileWays;
  static constexpr std::uint32_t kNoTile = ~std::uint32_t{0};
  struct Way {
    std::uint32_t tag, place;
  };
  // A line's signal and the places of its decoded tiles (and the part of a tile after them),
  // kept from the last decode: a line whose signal has not changed is not decoded again.
  struct KeptLine {
    bool valid = false;
    unsigned level = 0;                  // at the start of the line's stretch
    Cycle from = 0;                      // the stretch's start in the frame
    std::vector<std::uint32_t> changes;  // the frame's changes in the stretch
    std::vector<std::uint32_t> places;
    std::vector<std::uint8_t> rest;
  };

  void find_pulses(const CompositeFrame &frame);
  bool find_lines();
  void find_burst(const CompositeFrame &frame);     // or the last frame's, where the signal is the same
  void measure_burst(const CompositeFrame &frame);  // blanking, sync depth and burst, into lock_
  void decode_line(const CompositeFrame &frame, Cycle sync, KeptLine &keep, std::uint8_t *rgb);
  void decode_blocks(int lo, int hi);  // samples [lo, hi) of the line into Line::packed
  // The keys and hashes of the line's whole tiles into line_keys_ and line_hashes_, the first
  // at sample `first`, and the places of the tiles seen before with the same keys into
  // line_places_ (kNoTile: none); a tile with more changes than a key holds is not keyed.
  // Returns how many.
  int key_tiles(const CompositeFrame &frame, const Stretch &st, Cycle from, int first, int end);
  std::uint32_t find(int k) const;      // the line's tile k among the kept ones: its place, or kNoTile
  std::uint32_t keep_tile(int k, const std::uint8_t *rgb);  // the line's tile k, decoded into rgb: its place
  void forget_tiles();                  // every kept tile and line
  Way *set_of(std::uint64_t hash) const { return ways_ + (hash >> (64 - kTileSetBits)) * kTileWays; }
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
  void copy_kept(const KeptLine &line, std::uint8_t *rgb) const;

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
  struct FreeTiles {
    void operator()(void *block) const { std::free(block); }
  };
  std::unique_ptr<void, FreeTiles> tile_block_;
  Way *ways_;                // in tile_block_: kTileSets * kTileWays
  TileKey *tile_keys_;       // in tile_block_, after the ways: kTileCapacity
  TilePixels *tile_pixels_;  // after the keys: kTileCapacity
  std::uint32_t tiles_kept_ = 0;
  TileKey line_keys_[kLineTiles];
  std::uint64_t line_hashes_[kLineTiles] = {};
  bool line_keyed_[kLineTiles] = {};
  std::uint32_t line_places_[kLineTiles] = {};
};

// The picture for a screen: each line `scale` pixels high and each sample scale / 3 pixels
// wide, so that a glyph pixel (three samples) comes out square: scale 1 gives 240 x 216 for
// the text area (each pixel the mean of its samples), 3 every sample as a column of its own.
RgbImage screen_picture(const RgbImage &samples, int scale);
// The same into `out`, whose storage is reused.
void screen_picture(const RgbImage &samples, int scale, RgbImage &out);
// Row y of that picture (0 .. samples.height * scale - 1) into `row`, samples.width * scale / 3
// pixels.
void screen_picture_row(const RgbImage &samples, int scale, int y, std::uint8_t *row);

}  // namespace sim
