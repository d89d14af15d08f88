// PNG files of RGB pictures, through libpng.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// An 8-bit RGB picture, rows from the top, three bytes per pixel.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  void resize(int w, int h) {
    width = w;
    height = h;
    rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  }
  std::uint8_t *pixel(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const std::uint8_t *pixel(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Writes the picture as an 8-bit RGB PNG; a SimError names the file if that fails.
void write_png(const std::string &path, const RgbImage &image);
// The same for a picture of width x height made a row at a time, row_of(y, row) filling
// width * 3 bytes, so that the whole picture is never held.
void write_png(const std::string &path, int width, int height, const std::function<void(int y, std::uint8_t *row)> &row_of);

}  // namespace sim
