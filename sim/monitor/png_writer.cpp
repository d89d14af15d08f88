/*
 * Streams an RGB picture into a PNG file one row at a time. The callback form of write_png owns
 * the file and the row buffer and lends both to write_rows, which drives libpng; the image form
 * only supplies a callback that copies rows.
 */
#include "sim/monitor/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "sim/kernel/types.h"

namespace sim {

namespace {

// Row by row through libpng, whose errors come back by longjmp: nothing with a destructor is
// made between the setjmp and the end of the writing.
bool write_rows(std::FILE *file, int width, int height, const std::function<void(int, std::uint8_t *)> &row_of,
                std::uint8_t *row) {
  // The lambda drops libpng's warnings; errors keep the default handler, which jumps back to the
  // setjmp.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A null info skips the setjmp. Otherwise an error in a later libpng call returns here with a
  // nonzero value, and the structs are freed on either path.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) {
    row_of(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void write_png(const std::string &path, int width, int height, const std::function<void(int, std::uint8_t *)> &row_of) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) throw SimError("cannot write the picture to " + path + ": " + std::strerror(errno));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  const bool written = write_rows(file, width, height, row_of, row.data());
  // fclose stands first so that the file is closed even after a failed write, and a failure of its
  // last flush counts too.
  if (std::fclose(file) != 0 || !written) throw SimError("cannot write the picture to " + path);
}

void write_png(const std::string &path, const RgbImage &image) {
  write_png(path, image.width, image.height, [&](int y, std::uint8_t *row) {
    std::memcpy(row, image.pixel(0, y), static_cast<std::size_t>(image.width) * 3);
  });
}

}  // namespace sim
