// The two builds against each other on seeded random key scripts typed at a person's pace:
// text, Enter and Backspace, cursor moves, an area cut, copied and pasted, the text saved to
// the card at the end. The native build and the chip image, each from a copy of one card,
// must leave the same screen and the same card bytes. The scripts are paced (a few frames
// between strokes) because that is where the builds must agree; an unpaced script is where
// their timing differs (the chip's passes take time, the native build's none).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"

namespace {

std::string file_bytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A script of `strokes` strokes from `seed`, each followed by a pause of 3 to 9 frames.
std::string random_script(unsigned seed, unsigned strokes) {
  static const char *const kMoves[] = {"<Left>", "<Right>", "<Up>", "<Down>", "<Home>", "<End>", "<Backspace>",
                                       "<Enter>", "<Shift+Left>", "<Shift+Right>", "<Ctrl+C>", "<Ctrl+X>",
                                       "<Ctrl+V>", "<Delete>", "<PageUp>", "<PageDown>", "<Insert>"};
  static const std::string kText = "abcdefghijklmnopqrstuvwxyz 0123456789.,-ABC";
  std::mt19937 random(seed);
  std::string script = "<wait 150>";
  for (unsigned i = 0; i < strokes; ++i) {
    if (random() % 3 == 0) script += kMoves[random() % std::size(kMoves)];
    else script += kText[random() % kText.size()];
    script += "<wait " + std::to_string(3 + random() % 7) + ">";
  }
  return script + "<F2><wait 10>RAND" + std::to_string(seed) + ".TXT<Enter><wait 90>";
}

// A --screen file as rows of 30 cells (UTF-8 code points; trailing blanks restored).
std::vector<std::vector<char32_t>> cells(const std::string &screen) {
  std::vector<std::vector<char32_t>> rows(1);
  for (std::size_t i = 0; i < screen.size();) {
    const auto b = static_cast<unsigned char>(screen[i]);
    if (b == '\n') {
      rows.back().resize(30, U' ');
      rows.emplace_back();
      ++i;
      continue;
    }
    const unsigned length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (unsigned k = 1; k < length && i + k < screen.size(); ++k) c = c << 6 | (screen[i + k] & 0x3F);
    rows.back().push_back(c);
    i += length;
  }
  rows.pop_back();
  return rows;
}

// The screens are the same but for the cursor's cell, which may show the blink shape on one
// and the character under it on the other: the chip image's start-up and card writes take
// longer, which moves its blink phase against the native one's (the blink follows frames).
testing::AssertionResult same_but_for_the_blink(const std::string &a, const std::string &b) {
  const auto ra = cells(a), rb = cells(b);
  if (ra.size() != rb.size()) return testing::AssertionFailure() << "rows " << ra.size() << " and " << rb.size();
  const auto blink = [](char32_t c) { return c == U'\u2581' || c == U'\u2588'; };
  unsigned blinking = 0;
  for (std::size_t y = 0; y < ra.size(); ++y)
    for (std::size_t x = 0; x < ra[y].size(); ++x) {
      if (ra[y][x] == rb[y][x]) continue;
      if ((blink(ra[y][x]) || blink(rb[y][x])) && ++blinking == 1) continue;
      return testing::AssertionFailure() << "row " << y << " column " << x << " differs:\n" << a << "\n" << b;
    }
  return testing::AssertionSuccess();
}

class RandomScripts : public testing::TestWithParam<unsigned> {};

TEST_P(RandomScripts, GiveTheSameScreenAndCardOnBothBuilds) {
  testsupport::FatImage volume;
  volume.put("FIRST.TXT", "one\r\ntwo\r\nthree\r\n");
  const std::filesystem::path dir = volume.path().parent_path();
  const std::string script = random_script(GetParam(), 80);
  const auto run = [&](const char *name, const char *extra) {
    const std::filesystem::path card = dir / (std::string(name) + ".img");
    std::filesystem::copy_file(volume.path(), card);
    std::string out;
    const int status = testsupport::shell(std::string(TVW_BINARY_DIR "/tvwriter --headless ") + extra + " --card " +
                                              testsupport::quoted(card.string()) + " --type " +
                                              testsupport::quoted(script) + " --screen " +
                                              testsupport::quoted((dir / (std::string(name) + ".txt")).string()),
                                          &out);
    EXPECT_EQ(status, 0) << out;
    return std::make_pair(file_bytes(dir / (std::string(name) + ".txt")), file_bytes(card));
  };
  const auto [native_screen, native_card] = run("native", "");
  const auto [chip_screen, chip_card] = run("chip", "--chip");
  EXPECT_NE(native_screen.find("F1:LOAD"), std::string::npos) << "the editor is back from the save:\n" << native_screen;
  EXPECT_TRUE(same_but_for_the_blink(chip_screen, native_screen)) << "the script: " << script;
  EXPECT_TRUE(chip_card == native_card) << "the card images differ; the script: " << script;
  std::string fsck;
  EXPECT_EQ(testsupport::shell("fsck.fat -n " + testsupport::quoted((dir / "chip.img").string()), &fsck), 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomScripts, testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                         [](const testing::TestParamInfo<unsigned> &seed) { return "Seed" + std::to_string(seed.param); });

}  // namespace
