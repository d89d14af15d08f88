// Reading back the pictures a test gets (PNG files), and how much of an area of one is lit.
#pragma once
#include <png.h>

#include <string>
#include <vector>

namespace tvw_test {

struct Png {
  png_uint_32 width = 0, height = 0;  // 0 x 0 when the file could not be read
  std::vector<png_byte> rgb;
  const png_byte *at(png_uint_32 x, png_uint_32 y) const { return &rgb[(y * width + x) * 3]; }
};

inline Png read_png(const std::string &path) {
  Png p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
    p.width = image.width;
    p.height = image.height;
  }
  png_image_free(&image);
  return p;
}

// How many pixels of the area are lit (brighter than a dark grey).
inline int lit(const Png &p, png_uint_32 x0, png_uint_32 y0, png_uint_32 w, png_uint_32 h) {
  int n = 0;
  for (png_uint_32 y = y0; y < y0 + h && y < p.height; ++y)
    for (png_uint_32 x = x0; x < x0 + w && x < p.width; ++x)
      if (p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2] > 200) ++n;
  return n;
}

}  // namespace tvw_test
