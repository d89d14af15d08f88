// The terminal front end as a newcomer meets it, under tmux: the start-up screen and then the
// editor on a fresh card, a line with JIS punctuation typed, part of it marked with
// Shift+Left, cut and pasted, saved with F2 under a name, and Ctrl+Q; then the file is on the
// card image and the terminal is as it was. Also: a signal or a crash leaves the terminal as
// it was too; text reads as text in each cell form; a recorded session replays headless to
// the screen it ended on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "sim/frontend/keys/utf8.h"
#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;
using namespace std::chrono_literals;

// The machine's character that a full-width form on the pane stands for (ASCII, the yen sign,
// the broken bar); anything else as it is.
std::string narrow_form(char32_t c, std::string_view utf8) {
  if (c >= 0xFF01 && c <= 0xFF5E) return std::string(1, static_cast<char>(c - 0xFF01 + '!'));
  if (c == 0xFFE5) return "¥";
  if (c == 0xFFE4) return "¦";
  return std::string(utf8);
}

// The machine's text as the wide cell form draws it: full-width forms, a blank as two spaces.
std::string full_width(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    if (c == ' ') {
      out += "  ";
      continue;
    }
    const char32_t cp = c == '\\' ? 0xFFE5 : 0xFF01 + static_cast<char32_t>(c - '!');
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

class Tmux {
 public:
  // Starts `command` in a detached session of its own server (its socket in `dir`), 80 x 30
  // unless `size` says otherwise, with the server options in `config`.
  Tmux(const ScratchDir &dir, const std::string &command, const std::string &size = "-x 80 -y 30",
       const std::string &config = "")
      : prefix_("tmux -S " + quoted(dir.file("tmux.socket")) + " ") {
    write_file(dir.file("tmux.conf"), config);
    int status = -1;
    shell(prefix_ + "-f " + quoted(dir.file("tmux.conf")) + " new-session -d " + size + " -c " +
              quoted(dir.path().string()) + " " + quoted(command),
          &status);
    started_ = status == 0;
  }
  ~Tmux() { shell(prefix_ + "kill-server 2>/dev/null"); }
  bool started() const { return started_; }

  std::string pane() const { return shell(prefix_ + "capture-pane -p"); }
  std::string flag(const std::string &name) const { return shell(prefix_ + "display-message -p '#{" + name + "}'"); }
  void keys(const std::string &keys) const { shell(prefix_ + "send-keys " + keys); }
  void text(const std::string &text) const { shell(prefix_ + "send-keys -l " + quoted(text)); }
  void resize(int columns, int rows) const {
    shell(prefix_ + "resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }

  // The machine's 30 x 27 screen read back from the pane: each cell is two columns (one when
  // `columns_per_cell` says so), a full-width character read as the machine's character.
  std::vector<std::string> screen(int columns_per_cell = 2) const {
    std::vector<std::string> rows;
    std::string p = pane();
    std::size_t start = 0;
    for (std::size_t nl; (nl = p.find('\n', start)) != std::string::npos && rows.size() < 27; start = nl + 1) {
      std::string_view line(p.data() + start, nl - start), rest = line;
      std::string cells;
      for (int column = 0; !rest.empty();) {
        const auto d = sim::frontend::decode_utf8(rest);
        if (!d) break;
        const char32_t c = d->code_point;
        if (column % columns_per_cell == 0) cells += narrow_form(c, rest.substr(0, d->length));
        column += (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF01 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6)
                      ? 2
                      : 1;
        rest.remove_prefix(d->length);
      }
      cells.erase(cells.find_last_not_of(' ') + 1);
      rows.push_back(cells);
    }
    rows.resize(27);
    return rows;
  }

  // Waits until `done` holds for the screen; whether it did in time.
  template <class Pred>
  bool wait_for(Pred done, int columns_per_cell = 2) const {
    return eventually([&] { return done(screen(columns_per_cell)); });
  }
  bool wait_for_pane(const std::string &text) const {
    return eventually([&] { return pane().find(text) != std::string::npos; });
  }

 private:
  std::string prefix_;
  bool started_ = false;
};

// The shell in the pane: the terminal's settings before and after, tvwriter's process id and
// exit status.
std::string session_command(const std::string &tvwriter_arguments) {
  return "stty -g > before.txt; sh -c 'echo $$ > pid.txt; exec " TVW_BINARY_DIR "/tvwriter " + tvwriter_arguments +
         "'; echo $? > status.txt; stty -g > after.txt; echo SHELL-AGAIN; exec sleep 300";
}

void expect_terminal_restored(const Tmux &tmux, const ScratchDir &dir) {
  EXPECT_EQ(read_file(dir.file("before.txt")), read_file(dir.file("after.txt")));
  EXPECT_EQ(tmux.flag("alternate_on"), "0\n");
  EXPECT_EQ(tmux.flag("cursor_flag"), "1\n");
  EXPECT_EQ(tmux.flag("wrap_flag"), "1\n");
  for (const std::string &status : {std::string("F 1 : L O A D"), full_width("F1:LOAD")})
    EXPECT_EQ(tmux.pane().find(status), std::string::npos);  // the machine's picture has gone
}

constexpr const char *kStatusLine = "F1:LOAD F2:SAVE      F4:NEW";

TEST(TerminalFrontEnd, ANewcomerTypesMarksCutsPastesSavesAndQuits) {
  ScratchDir dir;
  Tmux tmux(dir, session_command(""));
  ASSERT_TRUE(tmux.started());

  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "Init PS/2...OK" && s[1] == "Init File System...OK"; }))
      << tmux.pane();
  EXPECT_NE(tmux.pane().find("Ctrl+Q quit   Ctrl+P screenshot"), std::string::npos) << tmux.pane();
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[26] == kStatusLine && s[1].empty(); })) << tmux.pane();

  const std::string line = "Hi, JIS: @[]^~;+*|\"";  // Shift with 2, ;, :, the yen key and ^
  tmux.text(line);
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Hi, JIS: @[]^~;+*¦\""); })) << tmux.pane();
  tmux.keys("S-Left S-Left S-Left C-x");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Hi, JIS: @[]^~;+") && s[0].find('*') == std::string::npos; }))
      << tmux.pane();
  tmux.keys("Home C-v");
  const std::string edited = "*¦\"Hi, JIS: @[]^~;+";
  ASSERT_TRUE(tmux.wait_for([&](const auto &s) { return s[0].starts_with(edited); })) << tmux.pane();

  tmux.keys("F2");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "Save To SD Card" && s[1] == "File Name + [Enter] / [ESC]"; }))
      << tmux.pane();
  tmux.text("NOTE.TXT");
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[3] == "Writing..." && s[4].starts_with("OK"); })) << tmux.pane();
  ASSERT_TRUE(tmux.wait_for([&](const auto &s) { return s[0].starts_with(edited) && s[26] == kStatusLine; }))
      << tmux.pane();

  tmux.keys("C-q");
  ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << tmux.pane();
  EXPECT_EQ(read_file(dir.file("status.txt")), "0\n");
  expect_terminal_restored(tmux, dir);
  EXPECT_EQ(shell("mtype -i " + quoted(dir.file("tvwriter-card.img")) + "@@1M ::NOTE.TXT"), "*|\"Hi, JIS: @[]^~;+");
}

TEST(TerminalFrontEnd, ASignalOrACrashLeavesTheTerminalAsItWas) {
  const struct {
    int signal;
    const char *status;
  } cases[] = {{SIGTERM, "143\n"}, {SIGHUP, "129\n"}, {SIGSEGV, "139\n"}, {SIGABRT, "134\n"}};
  for (const auto &c : cases) {
    ScratchDir dir;
    Tmux tmux(dir, session_command("--no-card"));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Init PS/2..."); })) << tmux.pane();
    kill(std::stoi(read_file(dir.file("pid.txt"))), c.signal);
    ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << c.signal << "\n" << tmux.pane();
    EXPECT_EQ(read_file(dir.file("status.txt")), c.status) << c.signal;
    expect_terminal_restored(tmux, dir);
  }
}

std::string pane_row(const Tmux &tmux, std::size_t row) {
  std::istringstream in(tmux.pane());
  std::string line;
  for (std::size_t i = 0; i <= row && std::getline(in, line); ++i) {
  }
  return line;
}

// Text typed in each cell form reads as that text on the pane; narrow fits 30 columns.
TEST(TerminalFrontEnd, TextReadsAsTextInEveryCellForm) {
  const std::string typed = "Hi, JIS\\";
  const std::string spaced = "H i ,   J I S ¥", spaced_status = "F 1 : L O A D   F 2 : S A V E";
  const struct {
    const char *env, *options, *size;
    std::string text, status;
  } cases[] = {
      {"", "", "-x 80 -y 30", full_width(typed), full_width(kStatusLine)},
      {"", "--cells spaced", "-x 80 -y 30", spaced, spaced_status},
      {"", "--cells narrow", "-x 30 -y 28", "Hi, JIS¥", kStatusLine},
      // Where the terminal is the Linux console: the spaced form; where the locale is not
      // UTF-8, the spaced form in ASCII alone (the yen sign as the backslash it was typed as).
      {"TERM=linux ", "", "-x 80 -y 30", spaced, spaced_status},
      {"LC_ALL=C ", "", "-x 80 -y 30", "H i ,   J I S \\", spaced_status},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    std::string command = session_command(c.options);
    command.replace(command.find("exec "), 5, std::string("exec env ") + c.env);
    Tmux tmux(dir, command, c.size);
    ASSERT_TRUE(tmux.started());
    const auto shows = [&](std::size_t row, const std::string &text) {
      return eventually([&] { return pane_row(tmux, row).starts_with(text); });
    };
    ASSERT_TRUE(shows(26, c.status)) << c.env << c.options << "\n" << tmux.pane();
    tmux.text(typed);
    EXPECT_TRUE(shows(0, c.text)) << c.env << c.options << "\n" << tmux.pane();
    if (std::string_view(c.env) == "LC_ALL=C ") {
      const std::string pane = tmux.pane();  // the cursor blinks: it is drawn in one of two frames
      EXPECT_TRUE(std::all_of(pane.begin(), pane.end(), [](char b) { return (b & 0x80) == 0; })) << pane;
    }
    tmux.keys("C-q");
    ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << tmux.pane();
    EXPECT_EQ(read_file(dir.file("status.txt")), "0\n");
  }
}

// In a 30 x 28 terminal with --cells narrow the line under the screen fits, in short words,
// and gives way to what Ctrl+E and Ctrl+P did; a terminal too small for any form is told so
// without being offered one that would not fit either.
TEST(TerminalFrontEnd, NarrowModesLineShowsWhatTheKeysDidAndTooSmallOffersWhatFits) {
  ScratchDir dir;
  Tmux tmux(dir, session_command("--cells narrow"), "-x 30 -y 28");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[26] == kStatusLine; }, 1)) << tmux.pane();
  EXPECT_EQ(pane_row(tmux, 27), "^Q quit   ^P shot   ^E card") << tmux.pane();
  tmux.keys("C-e");
  ASSERT_TRUE(tmux.wait_for_pane("card taken out")) << tmux.pane();
  EXPECT_EQ(pane_row(tmux, 27), "card taken out");
  tmux.keys("C-e");
  ASSERT_TRUE(tmux.wait_for_pane("card put in: tvwriter-card.im")) << tmux.pane();
  tmux.resize(80, 24);
  ASSERT_TRUE(tmux.wait_for_pane("this one is 80 x 24")) << tmux.pane();
  EXPECT_NE(tmux.pane().find("at least 30 x 28"), std::string::npos) << tmux.pane();
  EXPECT_EQ(tmux.pane().find("--cells narrow"), std::string::npos) << tmux.pane();
  tmux.keys("C-q");
  ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << tmux.pane();
  EXPECT_EQ(read_file(dir.file("status.txt")), "0\n");
}

// A session recorded with --record, replayed headless from power-on for as many frames,
// shows the very screen the session ended on (the pane keeps it: tmux is told to ignore the
// alternate screen).
TEST(TerminalFrontEnd, ARecordedSessionReplaysHeadlessToTheSameScreen) {
  ScratchDir live;
  Tmux tmux(live,
            "sh -c '" TVW_BINARY_DIR "/tvwriter --record keys.txt 2>note.txt; echo $? > status.txt'; exec sleep 300",
            "-x 80 -y 30", "set -g alternate-screen off\n");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[26] == kStatusLine && s[1].empty(); })) << tmux.pane();
  tmux.keys("F1");  // the file list, read from the card, and back
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "Select File + [Enter] / [ESC]"; })) << tmux.pane();
  tmux.keys("Escape");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[26] == kStatusLine; })) << tmux.pane();
  tmux.text("Hello <world>");
  tmux.keys("Enter");
  tmux.text("abc");
  tmux.keys("S-Left S-Left C-x Home C-v");
  // The paste is on the screen (in the blink's dark phase, so that the row reads whole)
  // before the session ends: the recording then holds every key.
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Hello <world>") && s[1] == "bca"; }))
      << tmux.pane();
  tmux.keys("C-q");
  ASSERT_TRUE(wait_for_file(live.file("status.txt"), "0\n")) << read_file(live.file("status.txt"));
  // The last frame drawn, which may have the cursor lit over the 'a'.
  const std::vector<std::string> seen = tmux.screen();
  EXPECT_TRUE(seen[1] == "bca" || seen[1] == "bc\u2588") << "the paste: " << seen[1];

  const std::string note = read_file(live.file("note.txt"));
  const std::size_t at = note.find("--frames ");
  ASSERT_NE(at, std::string::npos) << note;
  const unsigned frames = static_cast<unsigned>(std::stoul(note.substr(at + 9)));
  const std::string keys = read_file(live.file("keys.txt"));
  EXPECT_NE(keys.find("Hello<Space><<world>"), std::string::npos) << keys;

  // On a new card of its own, as the session had.
  const std::filesystem::path replay = live.path() / "replay";
  std::filesystem::create_directory(replay);
  int status = -1;
  const std::string output = shell("cd " + quoted(replay.string()) + " && " TVW_BINARY_DIR "/tvwriter --headless --keys " +
                                       quoted(live.file("keys.txt")) + " --frames " + std::to_string(frames) +
                                       " --screen s.txt 2>&1",
                                   &status);
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> rows;
  std::istringstream in(read_file((replay / "s.txt").string()));
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  EXPECT_EQ(rows, seen) << keys;

  // The command the note prints, run as printed where the session ran (its card unchanged).
  const std::size_t printed_at = note.find("\n    ");
  ASSERT_NE(printed_at, std::string::npos) << note;
  std::string printed = note.substr(printed_at + 5);
  printed.erase(printed.find('\n'));
  const std::string again = shell("cd " + quoted(live.path().string()) + " && " + printed + " --screen s2.txt 2>&1", &status);
  ASSERT_EQ(status, 0) << printed << "\n" << again;
  EXPECT_EQ(again.find("warning"), std::string::npos) << again;
  EXPECT_EQ(lines(read_file(live.file("s2.txt"))), seen) << printed;
}

// kill -TSTP and fg from a shell with job control: stopped, the terminal is the shell's again
// (the main screen, the cursor shown); going on, the machine's screen is back, drawn whole,
// with raw input again (the shell gives a job that goes on its own modes, cooked ones).
TEST(TerminalFrontEnd, AStopAndFgLeaveAndEnterTheScreenCleanly) {
  ScratchDir dir;
  Tmux tmux(dir, "env PS1='PROMPT> ' bash --norc --noprofile -i");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for_pane("PROMPT>")) << tmux.pane();
  tmux.text("stty -g > before.txt; sh -c 'echo $$ > pid.txt; exec " TVW_BINARY_DIR "/tvwriter --no-card'");
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Init PS/2..."); })) << tmux.pane();
  std::string tty = tmux.flag("pane_tty");
  tty.pop_back();  // the line end
  const auto modes = [&] { return shell("stty -a -F " + tty); };
  ASSERT_NE(modes().find("-echo "), std::string::npos);

  kill(std::stoi(read_file(dir.file("pid.txt"))), SIGTSTP);
  ASSERT_TRUE(tmux.wait_for_pane("Stopped")) << tmux.pane();
  EXPECT_EQ(tmux.flag("alternate_on"), "0\n");
  EXPECT_EQ(tmux.flag("cursor_flag"), "1\n");

  tmux.text("fg");
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Init PS/2..."); })) << tmux.pane();
  EXPECT_EQ(tmux.flag("alternate_on"), "1\n");
  EXPECT_NE(modes().find("-echo "), std::string::npos) << modes();
  EXPECT_NE(modes().find("-icanon "), std::string::npos) << modes();
  EXPECT_NE(tmux.pane().find("Ctrl+Q quit"), std::string::npos) << tmux.pane();

  tmux.keys("C-q");
  ASSERT_TRUE(eventually([&] { return tmux.flag("alternate_on") == "0\n"; })) << tmux.pane();
  tmux.text("stty -g > after.txt");
  tmux.keys("Enter");
  ASSERT_TRUE(eventually([&] { return lines(read_file(dir.file("after.txt"))).size() == 1; }));
  EXPECT_EQ(read_file(dir.file("before.txt")), read_file(dir.file("after.txt")));
  EXPECT_EQ(tmux.flag("alternate_on"), "0\n");
}

// Ctrl+E takes the card out and puts it back while the machine runs, said on the help line
// and kept in a recording of the session.
TEST(TerminalFrontEnd, CtrlETakesTheCardOutAndPutsItBack) {
  ScratchDir dir;
  Tmux tmux(dir, session_command("--record keys.txt"));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[26] == kStatusLine; })) << tmux.pane();
  EXPECT_NE(tmux.pane().find("Ctrl+E card"), std::string::npos) << tmux.pane();
  tmux.keys("C-e");
  ASSERT_TRUE(tmux.wait_for_pane("card taken out")) << tmux.pane();
  tmux.keys("F1");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "No File Found"; })) << tmux.pane();
  tmux.keys("C-e");
  ASSERT_TRUE(tmux.wait_for_pane("card put in: tvwriter-card.img")) << tmux.pane();
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[1].find("README.TXT") != std::string::npos; })) << tmux.pane();
  tmux.keys("C-q");
  ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << tmux.pane();
  EXPECT_EQ(read_file(dir.file("status.txt")), "0\n");
  const std::string keys = read_file(dir.file("keys.txt"));
  const std::size_t eject = keys.find("<Eject>"), f1 = keys.find("<F1>"), insert = keys.find("<InsertCard>");
  EXPECT_TRUE(eject != std::string::npos && f1 > eject && insert > f1 && insert != std::string::npos) << keys;
}

TEST(TerminalFrontEnd, StartsFromASnapshotAndTypesOnFromThere) {
  ScratchDir dir;
  const auto saved = run_tvwriter(dir, "--headless --type '<wait 150>snap' --frames 200 --save-state s.snap");
  ASSERT_EQ(saved.status, 0) << saved.output;
  Tmux tmux(dir, session_command("--load-state s.snap"));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "snap" && s[26] == kStatusLine; })) << tmux.pane();
  tmux.text("X");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "snapX"; })) << tmux.pane();
  tmux.keys("C-q");
  ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << tmux.pane();
  EXPECT_EQ(read_file(dir.file("status.txt")), "0\n");
}

}  // namespace
