#include "sim/frontend/headless_run.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "sim/board/machine.h"
#include "sim/frontend/board_trace.h"
#include "sim/frontend/card_setup.h"
#include "sim/frontend/chip_setup.h"
#include "sim/frontend/key_feeder.h"
#include "sim/frontend/screen_image.h"
#include "sim/frontend/screenshot.h"

namespace sim::frontend {

namespace {

std::string read_script_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StartError("cannot read the key script " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates (or empties) an output file now, so that a path that cannot be written stops the
// run before it starts rather than after it.
void check_writable(const std::optional<std::string> &path, const char *option) {
  if (!path) return;
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (!out) throw StartError(std::string("cannot write ") + option + " file " + *path);
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw StartError("cannot write " + path);
}

}  // namespace

HeadlessRun::HeadlessRun(const Options &options) : options_(options) {
  const std::string text = options.keys_file ? read_script_file(*options.keys_file) : options.type_text.value_or("");
  try {
    script_ = parse_key_script(text);
  } catch (const ScriptError &e) {
    throw StartError(options.keys_file ? *options.keys_file + ": " + e.what() : std::string("--type: ") + e.what());
  }
  const unsigned needed = script_frames(script_, options.key_interval);
  if (options.frames) {
    if (*options.frames < needed)
      throw StartError("--frames " + std::to_string(*options.frames) + " ends before the key script, which needs " +
                       std::to_string(needed) + " frames");
    frames_ = *options.frames;
  } else {
    frames_ = std::max(kMinimumFrames, needed + kFramesAfterScript);
  }
  if (options.signal_file && options.signal_frames >= frames_)
    throw StartError("--signal-frames " + std::to_string(options.signal_frames) + " needs a run of more frames than " +
                     std::to_string(frames_));
  check_writable(options.screen_file, "--screen");
  check_writable(options.png_file, "--png");
  check_writable(options.signal_file, "--signal");
  check_writable(options.vcd_file, "--vcd");
}

void HeadlessRun::run() {
  const auto chip = load_chip_image(options_, options_.screen_file.has_value());
  std::string note;
  BoardConfig config;
  config.keyboard_attached = !options_.no_keyboard;
  config.card_image = prepare_card(options_, note);
  if (!note.empty()) std::cerr << note << "\n";
  Machine machine = power_on(config, chip);
  const auto gdb = attach_gdb(options_, machine);
  Board &board = machine.board();
  const auto trace = options_.vcd_file ? std::make_unique<BoardTrace>(board, *options_.vcd_file, options_.vcd_signals) : nullptr;

  KeyFeeder keys(board.keyboard, {.interval = options_.key_interval * kFrameCycles, .hold = kFrameCycles});
  for (const ScriptStep &step : script_) {
    if (const Wait *w = std::get_if<Wait>(&step)) keys.wait(w->frames * kFrameCycles);
    else if (const RawKey *k = std::get_if<RawKey>(&step)) keys.key(k->key, k->press);
    else keys.stroke(std::get<Stroke>(step));
  }

  const unsigned dumped = options_.signal_file ? options_.signal_frames : 0;
  machine.run_frames(frames_ - dumped);
  if (options_.signal_file) {
    // The frame in progress is the first one dumped: the last `dumped` whole frames of the run.
    board.video_out.start_raw_dump(*options_.signal_file, dumped);
    machine.run_frames(dumped);
    board.video_out.catch_up(machine.now());
    if (board.video_out.raw_frames_left() != 0)
      throw StartError("the signal had fewer than " + std::to_string(dumped) + " whole frames to dump");
  }

  if (options_.screen_file) write_file(*options_.screen_file, screen_text(capture_screen(machine)));
  if (options_.png_file) write_picture_png(board, *options_.png_file);
  if (trace) trace->flush();
}

}  // namespace sim::frontend
