// The chip image as a file: what --chip may name and what is refused before it is read (a
// directory, a FIFO, a device, a file larger than an image can be), each message with the
// file's name; and the HEX reader linear in its input, however long a line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/m4k/flash_image.h"

namespace {

using sim::chip::ImageError;

// The message of the ImageError that loading `path` throws; empty when it loads.
std::string refusal(const std::string &path) {
  try {
    sim::chip::load_image_file(path);
  } catch (const ImageError &e) {
    return e.what();
  }
  return {};
}

class Scratch {
 public:
  Scratch() {
    char templ[] = "/tmp/tvw-image-XXXXXX";
    dir_ = mkdtemp(templ);
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

TEST(ChipImageFile, WhatIsNoBoundedRegularFileIsRefusedByNameBeforeItIsRead) {
  Scratch dir;
  std::filesystem::create_directory(dir.path("images"));
  ASSERT_EQ(mkfifo(dir.path("fifo.elf").c_str(), 0600), 0);  // nobody writes it: an open would wait
  std::ofstream(dir.path("huge.elf")).put('\x7F');
  std::filesystem::resize_file(dir.path("huge.elf"), 3ull << 30);  // sparse: no room taken
  std::ofstream(dir.path("big.hex")) << ':' << std::string(5u << 20, '0') << '\n';
  std::filesystem::create_symlink("images", dir.path("link.elf"));
  const struct {
    std::string path;
    const char *message;
  } cases[] = {
      {dir.path("images"), "is a directory"},
      {dir.path("link.elf"), "is a directory"},
      {dir.path("fifo.elf"), "is a FIFO, not a regular file"},
      {"/dev/zero", "is a device, not a regular file"},
      {dir.path("huge.elf"), "is 3221225472 bytes, more than the 8388608 it may have"},
      {dir.path("big.hex"), "more than the 4194304 an Intel HEX file of the chip's flash may have"},
      {dir.path("missing.elf"), "cannot be read: No such file or directory"},
  };
  for (const auto &c : cases) {
    const std::string message = refusal(c.path);
    EXPECT_NE(message.find("the chip image " + c.path + " "), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// One record of 10 MB: refused by its byte count at once, not read digit by digit to its end
// for every byte (which took minutes).
TEST(ChipImageFile, TheHexReaderIsLinearInALongRecord) {
  const std::string line = ":" + std::string(10'000'000, 'F');
  try {
    sim::chip::load_hex(line + "\n:00000001FF\n", "long.hex");
    ADD_FAILURE() << "loaded";
  } catch (const ImageError &e) {
    EXPECT_NE(std::string(e.what()).find("long.hex:1: the byte count does not match the record"), std::string::npos)
        << e.what();
  }
  // As many whole records as a few MB hold, all of them read.
  std::string text = ":020000041D00DD\n";
  for (unsigned at = 0; at < 0x20000; at += 16) {
    char head[16];
    std::snprintf(head, sizeof head, ":10%04X00", at & 0xFFFF);
    unsigned sum = 0x10 + (at >> 8 & 0xFF) + (at & 0xFF);
    text += head + std::string(32, '0');
    char check[8];
    std::snprintf(check, sizeof check, "%02X\n", (0x100 - sum % 256) % 256);
    text += check;
    if ((at & 0xFFFF) == 0xFFF0) text += ":020000041D01DC\n";
  }
  text += ":020000041FC01B\n:0400000000000000FC\n";  // a word of code at the reset vector, as every image has
  text += ":00000001FF\n";
  const sim::chip::FlashImage image = sim::chip::load_hex(text, "full.hex");
  EXPECT_EQ(image.program[0], 0);
  EXPECT_EQ(image.program[0x1FFFF], 0);
}

// A segment address record (type 02) moves the next records to its paragraph: 0x1234 puts
// offset 0 at 0x12340, which is no flash, and the refusal names that byte.
TEST(ChipImageFile, ASegmentAddressRecordPlacesTheNextRecordsAtItsParagraph) {
  try {
    sim::chip::load_hex(":020000021234B6\n:0100000000FF\n:00000001FF\n", "segment.hex");
    ADD_FAILURE() << "loaded";
  } catch (const ImageError &e) {
    EXPECT_NE(std::string(e.what()).find("segment.hex:2: byte at 0x00012340 lies outside the chip's flash"), std::string::npos)
        << e.what();
  }
}

}  // namespace
