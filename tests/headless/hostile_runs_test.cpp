// Runs given hostile or careless command lines: outputs that name the card, the key script,
// the chip image or a file worth keeping, outputs that cannot be written, inputs that are
// devices, FIFOs, directories or huge files, waits that add up past any counter, a window
// with no display or one that does not answer; and the card taken out and put back by a key
// script while the machine runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;

// tvwriter in `dir` under a shell prefix (limits, environment), with a time limit.
RunResult run_under(const ScratchDir &dir, const std::string &prefix, const std::string &arguments) {
  RunResult r;
  r.output = shell("cd " + quoted(dir.path().string()) + " && (" + prefix + " exec timeout -s KILL 60 " TVW_BINARY_DIR
                   "/tvwriter " + arguments + ") 2>&1 </dev/null",
                   &r.status);
  return r;
}

TEST(HostileRuns, NoOutputEmptiesTheCardOrAFileWhenTheRunIsRefused) {
  ScratchDir dir;
  ASSERT_EQ(run_tvwriter(dir, "--headless --frames 1").status, 0);  // makes the default card
  const std::string card = read_file(dir.file("tvwriter-card.img"));
  ASSERT_EQ(card.size(), 64u << 20);
  std::filesystem::create_symlink("tvwriter-card.img", dir.file("link.png"));
  for (const char *output : {"--png", "--screen", "--vcd", "--signal"}) {
    for (const char *path : {"tvwriter-card.img", "./tvwriter-card.img", "link.png"}) {
      for (const char *card_option : {"", "--card tvwriter-card.img "}) {
        const std::string args = std::string("--headless --frames 10 ") + card_option + output + " " + path;
        const RunResult r = run_tvwriter(dir, args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.output.find("is the card image"), std::string::npos) << args << "\n" << r.output;
      }
    }
  }
  EXPECT_TRUE(read_file(dir.file("tvwriter-card.img")) == card) << "the card image changed";

  // A run refused after the outputs were named leaves files that were there as they were.
  write_file(dir.file("keep.txt"), "worth keeping");
  for (const char *refused : {"--card missing.img", "--type '<Bogus>'", "--keys keep.txt"}) {
    for (const char *output : {"--png", "--screen", "--vcd", "--signal"}) {
      const std::string args = std::string("--headless ") + refused + " " + output + " keep.txt";
      EXPECT_EQ(run_tvwriter(dir, args).status, 1) << args;
      EXPECT_EQ(read_file(dir.file("keep.txt")), "worth keeping") << args;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.img")));
}

// No output may be a file the run reads: the card image, the key script or the chip image, by
// any path or link, a link to a card that is yet to be made included; --record too, in the
// terminal and the window. The check comes before anything is opened or made.
TEST(HostileRuns, NoOutputOverwritesAnInput) {
  ScratchDir dir;
  ASSERT_EQ(run_tvwriter(dir, "--headless --frames 1").status, 0);  // makes the default card
  write_file(dir.file("c.elf"), "the chip image, read only at the start");
  write_file(dir.file("k.txt"), "<wait 1>");
  std::filesystem::create_symlink("c.elf", dir.file("chip-link"));
  std::filesystem::create_symlink("k.txt", dir.file("keys-link"));
  const std::string card = read_file(dir.file("tvwriter-card.img"));
  const struct {
    const char *arguments, *message;
  } cases[] = {
      {"--record tvwriter-card.img", "--record file tvwriter-card.img is the card image"},
      {"--window --record ./tvwriter-card.img", "is the card image"},
      {"--chip c.elf --record c.elf", "--record file c.elf is the chip image"},
      {"--window --chip c.elf --record chip-link", "is the chip image"},
      {"--headless --chip c.elf --chip-report c.elf", "--chip-report file c.elf is the chip image"},
      {"--headless --chip c.elf --png chip-link", "--png file chip-link is the chip image"},
      {"--headless --chip c.elf --signal ./c.elf", "is the chip image"},
      {"--headless --keys k.txt --screen keys-link", "--screen file keys-link is the key script"},
      {"--headless --keys k.txt --vcd k.txt", "is the key script"},
  };
  for (const auto &c : cases) {
    const RunResult r = run_under(dir, "unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER;", c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
  EXPECT_TRUE(read_file(dir.file("tvwriter-card.img")) == card) << "the card image changed";
  EXPECT_EQ(read_file(dir.file("c.elf")), "the chip image, read only at the start");
  EXPECT_EQ(read_file(dir.file("k.txt")), "<wait 1>");

  // A link to the default card before the card is made: the run that would make it is refused.
  ScratchDir empty;
  std::filesystem::create_symlink("tvwriter-card.img", empty.file("shot.png"));
  const RunResult r = run_tvwriter(empty, "--headless --frames 1 --png shot.png");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("--png file shot.png is the card image"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(empty.file("tvwriter-card.img")));
}

// The chip image and the key script are read whole before the run, so only regular files of a
// size they can have are taken: a device or a FIFO (which would block the start), a directory
// or a huge file is refused at once, by name.
TEST(HostileRuns, InputsAreRegularFilesOfABoundedSize) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_EQ(shell("mkfifo " + quoted(dir.file("fifo")) + " && truncate -s 3G " + quoted(dir.file("huge")) + " && echo ok"),
            "ok\n");
  const struct {
    const char *arguments, *message;
  } cases[] = {
      {"--keys /dev/zero", "the key script /dev/zero is a device, not a regular file"},
      {"--keys fifo", "the key script fifo is a FIFO, not a regular file"},
      {"--keys huge", "the key script huge is 3221225472 bytes, more than the 16777216 it may have"},
      {"--keys folder", "the key script folder is a directory"},
      {"--chip /dev/zero", "the chip image /dev/zero is a device, not a regular file"},
      {"--chip fifo", "the chip image fifo is a FIFO, not a regular file"},
      {"--chip huge", "the chip image huge is 3221225472 bytes, more than the 8388608 it may have"},
      {"--chip folder", "the chip image folder is a directory"},
  };
  for (const auto &c : cases) {
    const RunResult r = run_under(dir, "", std::string("--headless --no-card --frames 1 ") + c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

// A file that cannot grow (the file-size limit at 0 stands for a full disk) ends the run with
// the output named and status 4, not with the machine's fault code or an abort.
TEST(HostileRuns, AWriteThatFailsEndsTheRunWithAnOutputError) {
  ScratchDir dir;
  for (const char *output : {"--vcd", "--png", "--signal", "--screen"}) {
    const RunResult r = run_under(dir, "trap '' XFSZ; ulimit -f 0;", std::string("--headless --no-card --frames 250 ") + output + " out");
    EXPECT_EQ(r.status, 4) << output << "\n" << r.output;
    EXPECT_NE(r.output.find("cannot write"), std::string::npos) << output << "\n" << r.output;
    EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("machine stopped"), std::string::npos) << r.output;
  }
}

// A card image on a full disk (the file-size limit below the card's first partition): the
// machine's save fails as on a card that cannot write, the run goes on, nothing is lost.
TEST(HostileRuns, ACardImageThatCannotGrowIsACardThatCannotWrite) {
  ScratchDir dir;
  ASSERT_EQ(run_tvwriter(dir, "--headless --frames 1").status, 0);
  const std::string before = read_file(dir.file("tvwriter-card.img"));
  const RunResult r = run_under(dir, "trap '' XFSZ; ulimit -f 1000;",
                                "--headless --type '<wait 200>kept<F2><wait 10>NEW.TXT<Enter><wait 60>' --screen s.txt");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string screen = read_file(dir.file("s.txt"));
  EXPECT_NE(screen.find("Cannot Write"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Retry:[Enter] / Quit:[ESC]"), std::string::npos) << screen;
  EXPECT_TRUE(read_file(dir.file("tvwriter-card.img")) == before) << "the card image changed";
}

TEST(HostileRuns, LengthsAreCountedWholeAndALongRunIsRefused) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("scripts"));
  const struct {
    const char *arguments;
    const char *message;
  } cases[] = {
      {"--type '<wait 4294967290>X'", "the key script lasts 4294967292 frames; a run lasts at most 5000000 frames"},
      {"--type '<wait 3000000><wait 3000000>'", "the key script lasts 6000000 frames"},
      {"--frames 5000001", "--frames asks for 5000001 frames; a run lasts at most 5000000 frames"},
      {"--type '<wait 99999999999>'", "<wait N> needs a whole number of frames, not '99999999999'"},
      {"--keys scripts", "the key script scripts is a directory"},
  };
  for (const auto &c : cases) {
    const RunResult r = run_tvwriter(dir, std::string("--headless --no-card ") + c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

// The message says what it saw: no display named, or one named where nothing answers (a
// display number no X server of this machine uses, a socket name no compositor has).
TEST(HostileRuns, AWindowWithoutADisplayIsRefusedAtOnce) {
  const struct {
    const char *environment, *seen;
  } cases[] = {
      {"unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER;", "(DISPLAY and WAYLAND_DISPLAY are not set)"},
      {"unset WAYLAND_DISPLAY SDL_VIDEODRIVER; export DISPLAY=:7391;",
       "(DISPLAY is ':7391' but no X server answers there)"},
      {"unset DISPLAY SDL_VIDEODRIVER; export WAYLAND_DISPLAY=tvw-no-compositor;",
       "(WAYLAND_DISPLAY is 'tvw-no-compositor' but no Wayland compositor answers there)"},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    const RunResult r = run_under(dir, c.environment, "--window --record keys.txt");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string("there is no display to open a window on ") + c.seen), std::string::npos)
        << c.environment << "\n" << r.output;
    EXPECT_NE(r.output.find("--headless"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("terminal"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a refused run made files";
  }
}

// <Eject> and <InsertCard>: the start-up's "insert a card" path, and a list that follows the card.
TEST(HostileRuns, AKeyScriptTakesTheCardOutAndPutsItBack) {
  const struct {
    const char *name, *script;
    std::vector<std::string> rows;  // what the screen's first rows hold at the end
    std::size_t notes;              // lines the run prints about the card
  } cases[] = {
      {"start-up without the card", "<Eject><wait 200><InsertCard><wait 10><Space><wait 250><F1><wait 20><Enter>",
       {"elcome to tvwriter!"}, 2},
      {"the list of a card taken out and put back",
       "<wait 200><Eject><F1><wait 20><InsertCard><Enter><wait 20>", {"Select File + [Enter] / [ESC]", "README.TXT"}, 2},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    ASSERT_EQ(run_tvwriter(dir, "--headless --frames 1").status, 0);
    const RunResult r = run_tvwriter(dir, "--headless --type " + quoted(c.script) + " --screen s.txt");
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.output;
    const auto rows = lines(read_file(dir.file("s.txt")));
    ASSERT_EQ(rows.size(), 27u) << c.name;
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_NE(rows[i].find(c.rows[i]), std::string::npos) << c.name << ": " << rows[i];
    EXPECT_EQ(lines(r.output).size(), c.notes) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find("card taken out"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("card put in: tvwriter-card.img"), std::string::npos) << r.output;
  }
}

}  // namespace
