/*
 * Hands a picture's rows to libpng's simplified write call and turns a failure into a SimError
 * that carries libpng's message.
 */
#include "sim/monitor/png_writer.h"

#include <png.h>

#include "sim/kernel/types.h"

namespace sim {

void write_png(const std::string &path, const RgbImage &image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // The row stride is width * 3, as rows have no padding.
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), image.width * 3, nullptr))
    throw SimError("cannot write the picture to " + path + ": " + png.message);
}

}  // namespace sim
