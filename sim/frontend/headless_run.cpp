#include "sim/frontend/headless_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "sim/board/machine.h"
#include "sim/chip/chip_report.h"
#include "sim/frontend/board_trace.h"
#include "sim/frontend/card_setup.h"
#include "sim/frontend/chip_setup.h"
#include "sim/frontend/chip_trace.h"
#include "sim/frontend/key_feeder.h"
#include "sim/frontend/screen_image.h"
#include "sim/frontend/screenshot.h"
#include "video/video_config.h"

namespace sim::frontend {

namespace {

std::string read_script_file(const std::string &path) {
  if (std::filesystem::is_directory(path)) throw StartError("the key script " + path + " is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StartError("cannot read the key script " + path);
  std::ostringstream text;
  // Inserting an empty file sets the fail bit of `text`, but str() still gives "", so an empty
  // script is accepted.
  text << in.rdbuf();
  return text.str();
}

// Whether two paths name the same file, or would once the one that is missing is made.
bool same_file(const std::string &a, const std::string &b) {
  std::error_code ec, ec_a, ec_b;
  // equivalent() needs existing files and returns false on an error, which leaves a path not made
  // yet to the comparison of resolved names below.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  const auto canonical_a = std::filesystem::weakly_canonical(a, ec_a), canonical_b = std::filesystem::weakly_canonical(b, ec_b);
  return !ec_a && !ec_b && canonical_a == canonical_b;
}

// Checks that an output can be written, without creating or changing it: the run may still
// be refused, and an existing file must then be as it was.
void check_output(const std::optional<std::string> &path, const char *option, const Options &options) {
  if (!path) return;
  const std::string what = std::string(option) + " file " + *path;
  // With --no-card the card path plays no part, so an output may go there.
  if (!options.no_card && same_file(*path, options.card))
    throw StartError(what + " is the card image: the output would overwrite the card");
  if (options.keys_file && same_file(*path, *options.keys_file)) throw StartError(what + " is the key script");
  const std::filesystem::path p(*path);
  if (std::filesystem::is_directory(p)) throw StartError(what + " is a directory");
  // An existing file needs write permission itself; for a missing one the directory's permission
  // decides.
  if (std::filesystem::exists(p)) {
    if (access(path->c_str(), W_OK) != 0) throw StartError("cannot write " + what);
    return;
  }
  // A bare file name has an empty parent path, which stands for the current directory.
  const std::filesystem::path dir = p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
  if (!std::filesystem::is_directory(dir) || access(dir.c_str(), W_OK) != 0) throw StartError("cannot write " + what);
}

// Writes an output at the end of the run; any failure is an OutputError that names it.
template <typename Write>
void write_output(const std::string &path, const char *option, Write write) {
  try {
    write();
  } catch (const std::exception &e) {
    throw OutputError(std::string("cannot write ") + option + " file " + path + ": " + e.what());
  }
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Buffered bytes may fail only when they are flushed, so the test comes after the flush and not
  // after the insertion.
  if (!out.flush()) throw std::runtime_error(std::strerror(errno));
}

// The outputs written while the machine runs (--signal, --vcd) stop it when a write fails;
// their errors are told apart from the machine's own faults by their writers' names.
bool output_fault(const SimError &e) {
  const std::string_view what = e.what();
  return what.starts_with("vcd ") || what.starts_with("composite capture: cannot");
}

// The screen at the run's end as the native build has it there: its pass of the last frame
// took no time, while the chip image's may still be running (a redraw takes it a few
// milliseconds). The chip runs on until its foreground waits for the next frame, within the
// frame (the last frame's signal and picture are taken before).
void settle_pass(Machine &machine) {
  const chip::M4kCore *core = machine.chip_core();
  for (unsigned line = 0; core && !core->waiting() && line < VIDEO_END_TEXT_LINE; ++line) machine.run_cycles(kLineCycles);
}

}  // namespace

HeadlessRun::HeadlessRun(const Options &options) : options_(options) {
  // A script file takes precedence over --type; with neither, the script is empty and the run just
  // lasts its minimum length.
  const std::string text = options.keys_file ? read_script_file(*options.keys_file) : options.type_text.value_or("");
  try {
    script_ = parse_key_script(text);
  } catch (const ScriptError &e) {
    throw StartError(options.keys_file ? *options.keys_file + ": " + e.what() : std::string("--type: ") + e.what());
  }
  const std::uint64_t needed = script_frames(script_, options.key_interval);
  const std::string longest = " frames; a run lasts at most " + std::to_string(kMaximumFrames) + " frames (about 23 hours)";
  if (needed > kMaximumFrames) throw StartError("the key script lasts " + std::to_string(needed) + longest);
  if (options.frames) {
    if (*options.frames > kMaximumFrames) throw StartError("--frames asks for " + std::to_string(*options.frames) + longest);
    if (*options.frames < needed)
      throw StartError("--frames " + std::to_string(*options.frames) + " ends before the key script, which needs " +
                       std::to_string(needed) + " frames");
    frames_ = *options.frames;
  } else {
    // The narrowing cast comes only after `needed` has passed the limit check above. Without
    // --frames the run goes on for kFramesAfterScript frames after the script, and never lasts
    // less than kMinimumFrames.
    frames_ = std::max<unsigned>(kMinimumFrames, static_cast<unsigned>(needed) + kFramesAfterScript);
  }
  // At least one frame has to pass before the dump starts: a run of 100 frames can dump 99, not
  // 100.
  if (options.signal_file && options.signal_frames >= frames_)
    throw StartError("--signal-frames " + std::to_string(options.signal_frames) + " needs a run of more frames than " +
                     std::to_string(frames_));
  check_output(options.screen_file, "--screen", options);
  check_output(options.png_file, "--png", options);
  check_output(options.signal_file, "--signal", options);
  check_output(options.vcd_file, "--vcd", options);
  check_output(options.chip_report_file, "--chip-report", options);
}

void HeadlessRun::run() {
  const auto chip = load_chip_image(options_, options_.screen_file.has_value());
  std::string note;
  BoardConfig config;
  config.keyboard_attached = !options_.no_keyboard;
  config.card_image = prepare_card(options_, note);
  if (!note.empty()) std::cerr << note << "\n";
  Machine machine = power_on(config, chip);
  Board &board = machine.board();
  CardSlot slot(board.card, config.card_image, config.card);
  const auto report = options_.chip_report_file ? std::make_unique<chip::ChipReport>(*machine.chip_core()) : nullptr;
  std::unique_ptr<BoardTrace> trace;
  if (options_.vcd_file)
    write_output(*options_.vcd_file, "--vcd",
                 [&] { trace = std::make_unique<BoardTrace>(board, *options_.vcd_file, options_.vcd_signals); });
  const auto chip_trace = trace && machine.chip_core() ? std::make_unique<ChipTrace>(*machine.chip_core(), *trace) : nullptr;
  const auto gdb = attach_gdb(options_, machine);

  // The card steps take no time: each comes at the cursor of the keys before it.
  KeyFeeder keys(board.keyboard, {.interval = options_.key_interval * kFrameCycles, .hold = kFrameCycles});
  std::vector<std::pair<Cycle, CardStep>> card_steps;
  Cycle cursor = 0;
  for (const ScriptStep &step : script_) {
    if (const Wait *w = std::get_if<Wait>(&step)) {
      keys.wait(w->frames * kFrameCycles);
      cursor += w->frames * kFrameCycles;
    } else if (const RawKey *k = std::get_if<RawKey>(&step)) {
      keys.key(k->key, k->press);
    } else if (const Stroke *s = std::get_if<Stroke>(&step)) {
      keys.stroke(*s);
      cursor += options_.key_interval * kFrameCycles;
    } else {
      card_steps.emplace_back(cursor, std::get<CardStep>(step));
    }
  }
  std::size_t next_card_step = 0;
  const auto run_to_frame = [&](unsigned frame) {
    const Cycle end = frame * kFrameCycles;
    for (; next_card_step < card_steps.size() && card_steps[next_card_step].first <= end; ++next_card_step) {
      const auto &[at, step] = card_steps[next_card_step];
      if (at > machine.now()) machine.run_cycles(at - machine.now());
      std::cerr << "tvwriter: frame " << at / kFrameCycles << ": " << (step.insert ? slot.insert() : slot.eject()) << "\n";
    }
    if (end > machine.now()) machine.run_cycles(end - machine.now());
  };

  const unsigned dumped = options_.signal_file ? options_.signal_frames : 0;
  try {
    run_to_frame(frames_ - dumped);
    if (options_.signal_file) {
      // The frame in progress is the first one dumped: the last `dumped` whole frames of the run.
      write_output(*options_.signal_file, "--signal", [&] { board.video_out.start_raw_dump(*options_.signal_file, dumped); });
      run_to_frame(frames_);
      board.video_out.catch_up(machine.now());
      if (board.video_out.raw_frames_left() != 0)
        throw StartError("the signal had fewer than " + std::to_string(dumped) + " whole frames to dump");
    }
  } catch (const SimError &e) {
    if (output_fault(e)) throw OutputError(std::string("cannot write an output: ") + e.what());
    throw;
  }

  if (options_.png_file) write_output(*options_.png_file, "--png", [&] { write_picture_png(board, *options_.png_file); });
  if (options_.screen_file) {
    settle_pass(machine);
    write_output(*options_.screen_file, "--screen", [&] { write_file(*options_.screen_file, screen_text(capture_screen(machine))); });
  }
  if (trace) write_output(*options_.vcd_file, "--vcd", [&] { trace->flush(); });
  if (report) {
    write_output(*options_.chip_report_file, "--chip-report", [&] { write_file(*options_.chip_report_file, report->json()); });
    std::cerr << report->summary();
  }
}

}  // namespace sim::frontend
