// The chip image that `make chip` built for this build, for the tests that run it on the M4K
// core, and its globals read from the core's RAM. Apart from the chip's rig
// (tests/support/chip_rig.h) so that a test of either build can use them without the chip's
// configuration macros beside the editor's.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

#include "sim/m4k/flash_image.h"
#include "sim/m4k/m4k_core.h"

namespace chiprig {

inline const char *const kImagePath = TVW_BINARY_DIR "/chip/tvwriter.elf";
inline const char *const kHexPath = TVW_BINARY_DIR "/chip/tvwriter.hex";

// The image, loaded once per process.
inline const sim::chip::FlashImage &built_image() {
  static const sim::chip::FlashImage image = [] {
    if (!std::filesystem::exists(kImagePath))
      throw std::runtime_error(std::string("no chip image at ") + kImagePath + ": build it with `make chip`");
    return sim::chip::load_image_file(kImagePath);
  }();
  return image;
}

// A firmware global of the chip image, read from the core's RAM.
template <typename T>
T chip_global(const sim::chip::M4kCore &core, const char *name) {
  const auto addr = core.image().symbol(name);
  if (!addr) throw std::runtime_error(std::string("the chip image names no ") + name);
  T value{};
  if (!core.read_memory(*addr, &value, sizeof value)) throw std::runtime_error(std::string(name) + " is not in RAM");
  return value;
}

}  // namespace chiprig
