// The chip image on the instruction-level core against the native build on the same board:
// it boots to the editor, a key script (typing, an area, cut and paste, F2 save, F1 load)
// leaves the same screen and the same card bytes, the idle picture is the same signal sample
// for sample, and no video interrupt is entered later than its equalisation window except
// behind the PS/2 edge handler, the one priority allowed to delay the video.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "editor/editor_config.h"
#include "sim/devices/ps2_keys.h"
#include "tests/support/chip_rig.h"
#include "tests/support/fat_image.h"

// The native editor's blink phase (editor/cursor.h, whose text buffer header names RAM_SIZE
// as the chip's configuration does).
extern int blinktimer;

namespace {

using chiprig::built_image;
using chiprig::chip_global;
using testsupport::FatImage;

std::string file_bytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A card of its own for each machine, copied from one formatted volume with a file on it.
struct TwoCards {
  FatImage volume;
  std::filesystem::path native, chip;
  TwoCards() {
    volume.put("FIRST.TXT", "one\r\ntwo\r\n");
    native = volume.path().parent_path() / "native.img";
    chip = volume.path().parent_path() / "chip.img";
    std::filesystem::copy_file(volume.path(), native);
    std::filesystem::copy_file(volume.path(), chip);
  }
};

sim::Machine chip_machine(const std::filesystem::path &card) {
  sim::BoardConfig config;
  config.card_image = card.string();
  return sim::Machine(config, built_image(), sim::chip::CostModel{});
}

std::string row_text(const sim::chip::M4kCore &core, int row) {
  const std::uint32_t tvram = core.image().symbol("TVRAM").value();
  char cells[SCREEN_COLUMNS];
  EXPECT_TRUE(core.read_memory(tvram + SCREEN_COLUMNS * row, cells, sizeof cells));
  std::string text(cells, sizeof cells);
  while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
  return text;
}

TEST(ChipImage, BootsToTheEditor) {
  TwoCards cards;
  sim::Machine machine = chip_machine(cards.chip);
  const sim::chip::M4kCore &core = *machine.chip_core();
  ASSERT_TRUE(machine.run_until([&] { return row_text(core, STATUS_ROW) == "F1:LOAD F2:SAVE      F4:NEW"; },
                                300 * sim::kFrameCycles))
      << "status row: '" << row_text(core, STATUS_ROW) << "', row 0: '" << row_text(core, 0) << "'";
  EXPECT_GT(core.stats().interrupts, 0u);
  EXPECT_EQ(core.stats().exceptions, 0u);
}

// Keyboards clock at 60 to 100 us. On the chip the edge handler's real cost and the video
// leave the tick handler no time for several ticks with the fastest ones, so the edges' time
// base must count the wraps it misses, and only those: the keyboard's Reset and typing work
// at every period.
TEST(ChipImage, BootsAndTypesWithEveryKeyboardClockPeriod) {
  for (const double us : {60.0, 65.0, 70.0, 80.0, 90.0, 100.0}) {
    TwoCards cards;
    sim::BoardConfig config;
    config.card_image = cards.chip.string();
    config.keyboard.clock_period = sim::cycles_from_seconds(us * 1e-6);
    sim::Machine machine(config, built_image(), sim::chip::CostModel{});
    const sim::chip::M4kCore &core = *machine.chip_core();
    ASSERT_TRUE(machine.run_until([&] { return row_text(core, STATUS_ROW) == "F1:LOAD F2:SAVE      F4:NEW"; },
                                  300 * sim::kFrameCycles))
        << us << " us: status row '" << row_text(core, STATUS_ROW) << "', row 0 '" << row_text(core, 0) << "'";
    for (const char c : std::string("Ab1")) {
      machine.board().keyboard.type_char(c);
      machine.run_frames(6);  // a person's pace
    }
    EXPECT_TRUE(row_text(core, 0).starts_with("Ab1")) << us << " us: '" << row_text(core, 0) << "'";
    EXPECT_LE(row_text(core, 0).size(), 4u) << us << " us: '" << row_text(core, 0) << "'";  // the cursor at most
  }
}

// The same key script through the tvwriter program, headless, on each processor.
TEST(ChipImage, KeyScriptGivesTheNativeScreenAndCard) {
  TwoCards cards;
  const std::string script =
      "<wait 150>Hello, chip<Enter>second line<Shift+Home><Ctrl+X><Up><End> <Ctrl+V><Enter>"
      "third<Shift+Left><Shift+Left><Ctrl+C><End><Ctrl+V><F2><wait 10>NOTE.TXT<Enter><wait 60>"
      "<F4><wait 10><F1><wait 20><Right><Enter><wait 60>";
  const std::filesystem::path dir = cards.volume.path().parent_path();
  const auto run = [&](const std::filesystem::path &card, const char *screen, const char *extra) {
    std::string out;
    const int status = testsupport::shell(std::string(TVW_BINARY_DIR "/tvwriter --headless ") + extra + " --card " +
                                              testsupport::quoted(card.string()) + " --type " +
                                              testsupport::quoted(script) + " --screen " +
                                              testsupport::quoted((dir / screen).string()),
                                          &out);
    EXPECT_EQ(status, 0) << out;
  };
  run(cards.native, "native.txt", "");
  run(cards.chip, "chip.txt", "--chip");
  const std::string screen = file_bytes(dir / "native.txt");
  EXPECT_NE(screen.find("ello, chip second line\nthirdrd"), std::string::npos) << screen;  // the script did its work
  EXPECT_EQ(file_bytes(dir / "chip.txt"), screen);
  EXPECT_EQ(file_bytes(cards.chip), file_bytes(cards.native)) << "the card images differ";
  std::string fsck;
  EXPECT_EQ(testsupport::shell("fsck.fat -n " + testsupport::quoted(cards.chip.string()), &fsck), 0) << fsck;
}

// With no key pressed the editor only blinks its cursor. The chip's start-up takes a few
// frames longer, so the chip runs on until its cursor is in the native one's blink phase;
// from then on every frame is the same signal.
TEST(ChipImage, IdleSignalEqualsTheNativeSampleForSample) {
  TwoCards cards;
  sim::BoardConfig config;
  config.card_image = cards.native.string();
  sim::Machine native(config);
  sim::Machine chip = chip_machine(cards.chip);
  native.run_frames(200);
  chip.run_frames(200);
  const int behind = (blinktimer - chip_global<int>(*chip.chip_core(), "blinktimer") + BLINK_PERIOD) % BLINK_PERIOD;
  ASSERT_LT(behind, 10) << "the chip's editor started far later than the native one's";
  chip.run_frames(static_cast<unsigned>(behind));
  ASSERT_EQ(chip_global<int>(*chip.chip_core(), "blinktimer"), blinktimer);
  for (int frame = 0; frame < 4; ++frame) {
    native.run_frames(1);
    chip.run_frames(1);
    ASSERT_NE(native.board().video_out.last_frame(), nullptr);
    ASSERT_NE(chip.board().video_out.last_frame(), nullptr);
    const auto a = native.board().video_out.last_frame()->levels();
    const auto b = chip.board().video_out.last_frame()->levels();
    ASSERT_EQ(a.size(), b.size());
    std::size_t first = 0;
    while (first < a.size() && a[first] == b[first]) ++first;
    EXPECT_EQ(first, a.size()) << "frame " << frame << " differs first at line " << first / sim::kLineCycles
                               << ", cycle " << first % sim::kLineCycles;
  }
  EXPECT_EQ(chip.board().video_out.resyncs(), native.board().video_out.resyncs());
}

// Typing: every video entry within its window, but those behind a PS/2 edge (the edge
// handler takes 110 to 130 cycles on the chip, far more than the window of 10).
TEST(ChipImage, VideoEntriesStayInTheirWindowWhileTyping) {
  TwoCards cards;
  sim::Machine machine = chip_machine(cards.chip);
  machine.run_frames(150);
  chiprig::VideoLateness idle(machine.board());
  machine.chip_core()->add_observer(&idle);
  machine.run_frames(20);
  EXPECT_EQ(idle.late + idle.late_behind_priority6, 0u) << "with the keyboard idle";
  EXPECT_EQ(idle.entries, 20u * (VIDEO_FRAME_LINES + (VIDEO_FRAME_LINES - VIDEO_VSYNC_LINES) + VIDEO_TEXT_LINES +
                                 VIDEO_VSYNC_LINES));
  chiprig::VideoLateness typing(machine.board());
  machine.chip_core()->remove_observer(&idle);
  machine.chip_core()->add_observer(&typing);
  chiprig::type_ten_letters(machine);
  machine.chip_core()->remove_observer(&typing);
  EXPECT_EQ(typing.late, 0u) << "late by up to " << typing.worst_late << " cycles with no PS/2 edge to blame";
  EXPECT_EQ(row_text(*machine.chip_core(), 0).substr(0, 10), "qwertyuiop");
}

}  // namespace
