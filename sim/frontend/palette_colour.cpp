#include "sim/frontend/palette_colour.h"

#include <algorithm>
#include <cmath>

namespace sim::frontend {

namespace {

// The encoder's scales: a level is 3525/65536 of a luma step, 3093/65536 of an R - Y step and
// 1735/65536 of a B - Y step; black sits at level 6 and white at level 19 once truncated, so
// luma is spread over those two to give full black and full white.
constexpr double kBlackLevel = 6.0, kWhiteLevel = 19.0;
constexpr double kRyPerLevel = 65536.0 / 3093.0, kByPerLevel = 65536.0 / 1735.0;

std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Rgb rgb_from_palette_word(std::uint32_t word) {
  const double s0 = word & 0xFF, s1 = word >> 8 & 0xFF, s2 = word >> 16 & 0xFF, s3 = word >> 24 & 0xFF;
  const double y = ((s0 + s1 + s2 + s3) / 4 - kBlackLevel) * 255.0 / (kWhiteLevel - kBlackLevel);
  const double r = y + (s0 - s2) / 2 * kRyPerLevel;
  const double b = y + (s1 - s3) / 2 * kByPerLevel;
  const double g = (256 * y - 77 * r - 29 * b) / 150;
  return {clamp_byte(r), clamp_byte(g), clamp_byte(b)};
}

std::uint8_t xterm256_from_rgb(Rgb c) {
  static constexpr int kCubeSteps[6] = {0, 95, 135, 175, 215, 255};
  auto nearest_step = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(kCubeSteps[i] - v) < std::abs(kCubeSteps[best] - v)) best = i;
    return best;
  };
  auto distance = [&](int r, int g, int b) {
    return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
  };
  const int ri = nearest_step(c.r), gi = nearest_step(c.g), bi = nearest_step(c.b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cube_distance = distance(kCubeSteps[ri], kCubeSteps[gi], kCubeSteps[bi]);
  // Grey ramp 232..255: 8, 18, ..., 238.
  const int mean = (c.r + c.g + c.b) / 3;
  const int gi_ramp = std::clamp((mean - 8 + 5) / 10, 0, 23);
  const int grey = 8 + 10 * gi_ramp;
  return static_cast<std::uint8_t>(distance(grey, grey, grey) < cube_distance ? 232 + gi_ramp : cube);
}

}  // namespace sim::frontend
