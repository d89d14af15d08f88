// Recordings that replay exactly: a recording says how the session was made (the chip image,
// the card image and its SHA-256 at the start, the pace of the keys); its replay takes that
// pace, warns on another card, refuses a session whose card changed while it was out, and
// the replay command printed at the end is whole. The sessions here are recorders and card
// slots driven in the test on a board with an idle keyboard line; the replays are the
// tvwriter program, headless.
#include <gtest/gtest.h>

#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "sim/frontend/card_setup.h"
#include "sim/frontend/keys/key_feeder.h"
#include "sim/frontend/keys/key_recorder.h"
#include "sim/frontend/keys/key_script.h"
#include "sim/frontend/sha256.h"
#include "tests/keys/idle_keyboard_line.h"
#include "tests/support/tvwriter_process.h"

namespace sim::frontend {
namespace {

using namespace tvw_test;

Stroke ch(char c) { return Stroke{.ch = static_cast<std::uint8_t>(c), .chord = {}}; }

// A session: the board, its card slot with `card` in it, and the keys, recorded into `keys`.
class RecordedSession {
 public:
  RecordedSession(const std::string &card, const std::string &keys)
      : machine_({}, idle_keyboard_line),
        slot_(machine_.board().card, card, {}),
        feeder_(machine_.board().keyboard, {.interval = 2 * kFrameCycles, .hold = kFrameCycles}),
        recorder_(keys, session_notes(std::nullopt, card)) {
    slot_.insert();
    feeder_.record_to(&recorder_);
  }
  ~RecordedSession() { feeder_.record_to(nullptr); }

  void frames(unsigned n) { machine_.run_frames(n); }
  void type(const std::string &text) {
    for (const char c : text) feeder_.stroke(ch(c));
  }
  std::string ctrl_e() { return slot_.toggle(machine_.now(), &recorder_); }
  // The note the front ends print at the end.
  std::string end() { return recorded_note(recorder_, machine_.now()); }

 private:
  Machine machine_;
  CardSlot slot_;
  KeyFeeder feeder_;
  KeyRecorder recorder_;
};

// The command of the note's second line, with the test's program in place of this one.
std::string replay_command(const std::string &note) {
  const std::size_t start = note.find("\n    ");
  EXPECT_NE(start, std::string::npos) << note;
  std::string command = note.substr(start + 5);
  command.erase(command.find_last_not_of('\n') + 1);
  return TVW_BINARY_DIR "/tvwriter" + command.substr(command.find(' '));
}

TEST(Recording, ItsFirstLinesSayHowTheSessionWasMadeAndThePrintedReplayRuns) {
  ScratchDir dir;
  const std::string card = dir.file("card.img"), keys = dir.file("keys.txt");
  format_card_image(card);
  std::string note;
  {
    RecordedSession session(card, keys);
    session.frames(150);
    session.type("Hi");
    session.frames(20);
    note = session.end();
  }
  const std::string script = read_file(keys);
  const std::string sha256 = shell("sha256sum " + quoted(card) + " | cut -d' ' -f1");
  EXPECT_TRUE(script.starts_with("<# tvwriter recording: ")) << script;
  EXPECT_NE(script.find("\n<# card " + card + " sha256 " + sha256.substr(0, 64) + ">\n"), std::string::npos)
      << script << "\nsha256sum: " << sha256;
  EXPECT_EQ(script.find("<# no card>"), std::string::npos) << script;
  EXPECT_NE(script.find("\n<# key-interval 2>\n"), std::string::npos) << script;
  EXPECT_NE(note.find(" --card " + card + " --keys " + keys + " --frames "), std::string::npos) << note;
  EXPECT_NE(note.find("sha256 " + sha256.substr(0, 64)), std::string::npos) << note;

  const std::string command = replay_command(note);
  int status = -1;
  const std::string out = shell("cd " + quoted(dir.path().string()) + " && " + command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;

  // At another pace the session's frames would not hold: refused, saying why.
  const std::string faster = shell(command + " --key-interval 3 2>&1", &status);
  EXPECT_EQ(status, 1) << faster;
  EXPECT_NE(faster.find("recorded with a key every 2 frames"), std::string::npos) << faster;

  // On another card: it runs, and says the card is not the session's.
  const std::string other = dir.file("other.img");
  format_card_image(other, 32 << 20);
  const std::size_t at = command.find(" --card ");
  const std::string elsewhere = command.substr(0, at) + " --card " + quoted(other) + command.substr(command.find(" --keys "));
  const std::string warned = shell(elsewhere + " 2>&1", &status);
  EXPECT_EQ(status, 0) << warned;
  EXPECT_NE(warned.find("warning: the card image " + other + " is not the one the session began with (sha256 " +
                        sha256.substr(0, 64) + " then, " + sha256_of_file(other) + " now)"),
            std::string::npos)
      << warned;
}

TEST(Recording, ACardChangedWhileOutIsNotedAndItsReplayRefused) {
  ScratchDir dir;
  const std::string card = dir.file("card.img"), keys = dir.file("keys.txt");
  format_card_image(card);
  std::string note, back_in;
  {
    RecordedSession session(card, keys);
    session.frames(150);
    EXPECT_EQ(session.ctrl_e(), "card taken out");
    session.frames(10);
    write_file(dir.file("note.txt"), "written on a PC\r\n");
    ASSERT_EQ(shell("mcopy -i " + quoted(card) + "@@1M " + quoted(dir.file("note.txt")) + " ::NOTE.TXT && echo ok"), "ok\n");
    session.frames(10);
    back_in = session.ctrl_e();
    session.frames(10);
    note = session.end();
  }
  EXPECT_NE(back_in.find("changed while out"), std::string::npos) << back_in;
  const std::string script = read_file(keys);
  EXPECT_NE(script.find("<# card changed while out, put back at frame 170, sha256 " + sha256_of_file(card) +
                        "><InsertCard>"),
            std::string::npos)
      << script;

  int status = -1;
  const std::string out = shell(replay_command(note) + " 2>&1", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("was changed while the card was out (it went back in at frame 170); a replay cannot make that "
                     "change"),
            std::string::npos)
      << out;
}

// A card taken out and put back unchanged is no change.
TEST(Recording, ACardPutBackAsItWasReplays) {
  ScratchDir dir;
  const std::string card = dir.file("card.img"), keys = dir.file("keys.txt");
  format_card_image(card);
  std::string note;
  {
    RecordedSession session(card, keys);
    session.frames(150);
    session.ctrl_e();
    session.frames(10);
    EXPECT_EQ(session.ctrl_e(), "card put in: " + card);
    note = session.end();
  }
  EXPECT_EQ(read_file(keys).find("changed while out"), std::string::npos) << read_file(keys);
  int status = -1;
  const std::string out = shell(replay_command(note) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}

TEST(Recording, ANoteInAKeyScriptTypesNothing) {
  EXPECT_EQ(parse_key_script("<# a note>a<#another>"), parse_key_script("a"));
  EXPECT_EQ(parse_key_script("<<# x>").size(), 5u) << "<<# types <# and what follows";
  EXPECT_THROW(parse_key_script("<# open\n>"), ScriptError);
  EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_of(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
}  // namespace sim::frontend
