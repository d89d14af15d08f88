#include "sim/frontend/terminal/terminal_front_end.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include "sim/board/machine.h"
#include "sim/frontend/card_setup.h"
#include "sim/frontend/chip_setup.h"
#include "sim/frontend/frame_pacer.h"
#include "sim/frontend/keys/key_feeder.h"
#include "sim/frontend/output_paths.h"
#include "sim/frontend/screen_image.h"
#include "sim/frontend/screenshot.h"
#include "sim/frontend/snapshot_file.h"
#include "sim/frontend/terminal/cell_form_probe.h"
#include "sim/frontend/terminal/terminal_input.h"
#include "sim/frontend/terminal/terminal_renderer.h"
#include "sim/frontend/terminal/terminal_session.h"

namespace sim::frontend {

namespace {

using Clock = std::chrono::steady_clock;

// An Esc with nothing after it for this long is the Esc key, not the start of a sequence.
constexpr auto kEscapeTimeout = std::chrono::milliseconds(25);
constexpr unsigned kMessageFrames = 240;  // how long a note stays on the help line

bool true_colour(ColourDepth depth) {
  if (depth != ColourDepth::Auto) return depth == ColourDepth::TrueColour;
  const char *colorterm = std::getenv("COLORTERM");
  const std::string_view v = colorterm ? colorterm : "";
  return v == "truecolor" || v == "24bit";
}

class TerminalRun {
 public:
  TerminalRun(const Options &options, const BoardConfig &config, const std::optional<chip::FlashImage> &chip,
              bool true_colour, std::optional<CellForm> cells, KeyRecorder *recorder)
      : machine_(power_on(config, chip)),
        gdb_(attach_gdb(options, start_machine(options, config, machine_))),
        keys_(machine_.board().keyboard, {.interval = 2 * kFrameCycles, .hold = kFrameCycles}),
        slot_(machine_.board().card, config.card_image, config.card),
        renderer_(true_colour, {"Ctrl+Q quit", "Ctrl+P screenshot", "Ctrl+E card"},
                  cells ? *cells : probe_cell_form(session_, input_), !locale_is_utf8(),
                  {"^Q quit", "^P shot", "^E card"}) {
    keys_.record_to(recorder);
    recorder_ = recorder;
  }

  int run() {
    bool quit = false;
    while (!quit && !TerminalSession::stop_requested()) {
      machine_.run_to_next_frame();
      if (message_frames_ > 0 && --message_frames_ == 0) message_.clear();
      if (TerminalSession::take_resized()) renderer_.invalidate();
      session_.write(renderer_.frame(capture_screen(machine_), session_.size(), message_));
      pacer_.frame_done();
      quit = take_input();
    }
    const int status = TerminalSession::stop_requested() ? 128 + TerminalSession::stop_signal() : 0;
    if (gdb_) gdb_->run_ended(status);
    return status;
  }
  Cycle now() const { return machine_.now(); }

 private:
  // Reads and plays the keys that come until the next frame is due; whether to quit.
  bool take_input() {
    for (;;) {
      const int wait = pacer_.ms_until_next_frame();
      const auto bytes = session_.read(wait);
      if (!bytes) return true;  // the terminal has gone
      if (!bytes->empty()) {
        input_.feed(*bytes);
        last_byte_ = Clock::now();
      } else if (input_.pending() && Clock::now() - last_byte_ > kEscapeTimeout) {
        input_.flush();
      }
      for (const KeyEvent &e : input_.take_events())
        if (play(e)) return true;
      if (wait == 0 || TerminalSession::stop_requested()) return false;
    }
  }

  // One key event: the front end's own keys, or a key for the machine; whether to quit.
  bool play(const KeyEvent &e) {
    const bool down = e.kind == KeyEvent::Kind::Stroke || e.kind == KeyEvent::Kind::Press;
    if (e.stroke.ch == 0 && e.stroke.chord == Chord{Key::Q, kCtrl}) return down;
    if (e.stroke.ch == 0 && e.stroke.chord == Chord{Key::P, kCtrl}) {
      if (down) show(save_screenshot(machine_.board()));
      return false;
    }
    if (e.stroke.ch == 0 && e.stroke.chord == Chord{Key::E, kCtrl}) {
      if (down) show(slot_.toggle(machine_.now(), recorder_));
      if (down && gdb_) gdb_->card_changed();
      return false;
    }
    switch (e.kind) {
      case KeyEvent::Kind::Stroke: keys_.stroke(e.stroke); break;
      case KeyEvent::Kind::Press: keys_.press(e.stroke); break;
      case KeyEvent::Kind::Release: keys_.release(e.stroke); break;
      case KeyEvent::Kind::Repeat: return false;  // the keyboard repeats a held key itself
    }
    if (gdb_) gdb_->changed();  // a replay of the chip's history goes through the key
    return false;
  }

  void show(std::string message) {
    message_ = std::move(message);
    message_frames_ = kMessageFrames;
  }

  TerminalSession session_;  // first made, last undone: the terminal is restored at the very end
  Machine machine_;
  std::unique_ptr<debug::GdbServer> gdb_;
  KeyFeeder keys_;
  CardSlot slot_;
  KeyRecorder *recorder_ = nullptr;  // the --record file, if any
  TerminalInput input_;
  TerminalRenderer renderer_;  // after session_ and input_: without --cells it asks the terminal
  FramePacer pacer_;
  Clock::time_point last_byte_ = Clock::now();
  std::string message_;
  unsigned message_frames_ = 0;
};

}  // namespace

int run_terminal(const Options &options) {
  check_outputs(options);
  if (!TerminalSession::available())
    throw StartError("the terminal front end needs a terminal on standard input and output "
                     "(use --headless for scripts, or --window)");
  const auto chip = load_chip_image(options, true);
  const BoardConfig config = board_config(options);
  std::optional<KeyRecorder> recorder;
  if (options.record_file) recorder.emplace(*options.record_file, session_notes(options.chip_image, config.card_image));
  int status = 0;
  Cycle end = 0;
  {
    TerminalRun run(options, config, chip, true_colour(options.colours), options.cells, recorder ? &*recorder : nullptr);
    status = run.run();
    end = run.now();
  }  // the terminal is itself again
  if (recorder) std::cerr << recorded_note(*recorder, end);
  return status;
}

}  // namespace sim::frontend
