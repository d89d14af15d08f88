#include "sim/frontend/headless/headless_run.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "platform/video_config.h"
#include "sim/board/machine.h"
#include "sim/frontend/card_setup.h"
#include "sim/frontend/chip_setup.h"
#include "sim/frontend/headless/board_trace.h"
#include "sim/frontend/headless/chip_trace.h"
#include "sim/frontend/keys/key_feeder.h"
#include "sim/frontend/output_paths.h"
#include "sim/frontend/screen_image.h"
#include "sim/frontend/screenshot.h"
#include "sim/frontend/sha256.h"
#include "sim/frontend/snapshot_file.h"
#include "sim/kernel/state_archive.h"
#include "sim/kernel/input_file.h"
#include "sim/m4k/chip_report.h"

namespace sim::frontend {

namespace {

std::string read_script_file(const std::string &path) {
  std::string why;
  std::optional<std::string> text = read_input_file(path, kMaxKeyScriptBytes, why);
  if (!text) throw StartError("the key script " + path + " " + why);
  return std::move(*text);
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
// The headless run's part of a snapshot file: the SHA-256 of the key script it ran ("" for
// none), whose keys still to come are in the machine's keyboard.
std::vector<std::uint8_t> front_end_part(const std::string &script_sha256) {
  StateWriter out;
  out.part("headless run");
  out.io(script_sha256);
  return out.take();
}

std::string script_of_front_end_part(const std::vector<std::uint8_t> &part) {
  if (part.empty()) return "";  // a snapshot of the terminal or the window: no script
  StateReader in(part);
  in.part("headless run");
  std::string sha256;
  in.io(sha256);
  in.expect_end();
  return sha256;
}

void settle_pass(Machine &machine) {
  const chip::M4kCore *core = machine.chip_core();
  for (unsigned line = 0; core && !core->waiting() && line < VIDEO_END_TEXT_LINE; ++line) machine.run_cycles(kLineCycles);
}

}  // namespace

HeadlessRun::HeadlessRun(const Options &options) : options_(options) {
  check_outputs(options);
  const std::string text = options.keys_file ? read_script_file(*options.keys_file) : options.type_text.value_or("");
  if (!text.empty()) script_sha256_ = sha256_of(text);
  try {
    script_ = parse_key_script(text);
  } catch (const ScriptError &e) {
    throw StartError(options.keys_file ? *options.keys_file + ": " + e.what() : std::string("--type: ") + e.what());
  }
  key_interval_ = options.key_interval;
  recording_ = read_recording_notes(text);
  if (recording_) {
    const std::string script = options.keys_file ? *options.keys_file : std::string("--type");
    if (recording_->changed_while_out)
      throw StartError(script + ": the card image of the recorded session was changed while the card was out (it went "
                       "back in at frame " + std::to_string(*recording_->changed_while_out) +
                       "); a replay cannot make that change, so it would not be the session");
    if (options.key_interval_given && options.key_interval != recording_->key_interval)
      throw StartError(script + " is a session recorded with a key every " + std::to_string(recording_->key_interval) +
                       " frames at most; its replay goes at that pace (leave out --key-interval)");
    key_interval_ = recording_->key_interval;
    if (recording_->chip.has_value() != options.chip_image.has_value())
      std::cerr << "tvwriter: warning: the session ran " << (recording_->chip ? "the chip image (--chip)" : "the native build")
                << " and this replay runs " << (options.chip_image ? "the chip image" : "the native build")
                << ": the two need not take keys at the same frames\n";
  }
  const std::uint64_t needed = script_frames(script_, key_interval_);
  const std::string longest = " frames; a run lasts at most " + std::to_string(kMaximumFrames) + " frames (about 23 hours)";
  if (needed > kMaximumFrames) throw StartError("the key script lasts " + std::to_string(needed) + longest);
  if (options.frames) {
    if (*options.frames > kMaximumFrames) throw StartError("--frames asks for " + std::to_string(*options.frames) + longest);
    // A run that ends with a snapshot may end within its script: the rest is in the snapshot.
    if (*options.frames < needed && !(options.save_state_file && !options.save_state_at))
      throw StartError("--frames " + std::to_string(*options.frames) + " ends before the key script, which needs " +
                       std::to_string(needed) + " frames");
    frames_ = *options.frames;
  } else {
    frames_ = std::max<unsigned>(kMinimumFrames, static_cast<unsigned>(needed) + kFramesAfterScript);
  }
  if (options.save_state_at && *options.save_state_at > frames_)
    throw StartError("--save-state-at " + std::to_string(*options.save_state_at) + " comes after the run's end at frame " +
                     std::to_string(frames_));
  if (options.signal_file && options.signal_frames >= frames_)
    throw StartError("--signal-frames " + std::to_string(options.signal_frames) + " needs a run of more frames than " +
                     std::to_string(frames_));
}

std::string HeadlessRun::card_warning(const std::string &card_image) const {
  if (!recording_) return "";
  const std::string intro = "tvwriter: warning: ";
  const std::string outro = ": the replay may not follow the session\n";
  if (recording_->card.empty() && card_image.empty()) return "";
  if (recording_->card.empty()) return intro + "the session ran with no card and this replay has " + card_image + outro;
  if (card_image.empty()) return intro + "the session ran with the card " + recording_->card + " and this replay has none" + outro;
  const std::string now = sha256_of_file(card_image);
  if (now == recording_->card_sha256) return "";
  return intro + "the card image " + card_image + " is not the one the session began with (sha256 " +
         recording_->card_sha256 + " then, " + now + " now)" + outro;
}

void HeadlessRun::run() {
  const auto chip = load_chip_image(options_, options_.screen_file.has_value());
  const BoardConfig config = board_config(options_);
  if (const std::string warning = card_warning(config.card_image); !warning.empty()) std::cerr << warning;
  Machine machine = power_on(config, chip);
  Board &board = machine.board();
  CardSlot slot(board.card, config.card_image, config.card);
  const auto report = options_.chip_report_file ? std::make_unique<chip::ChipReport>(*machine.chip_core()) : nullptr;
  std::unique_ptr<BoardTrace> trace;
  if (options_.vcd_file)
    write_output(*options_.vcd_file, "--vcd",
                 [&] { trace = std::make_unique<BoardTrace>(board, *options_.vcd_file, options_.vcd_signals); });
  const auto chip_trace = trace && machine.chip_core() ? std::make_unique<ChipTrace>(*machine.chip_core(), *trace) : nullptr;
  // A run from a snapshot goes on where it was taken. A key script is timed from power-on:
  // the snapshot of a run of the same script holds the keys still to come in its keyboard;
  // on a snapshot taken without a script, the script's keys before it are left out.
  bool keys_in_machine = false;
  if (options_.load_state_file) {
    const std::string then = script_of_front_end_part(load_snapshot_file(*options_.load_state_file, machine, config.card_image));
    if (!then.empty() && then != script_sha256_)
      throw StartError("the snapshot " + *options_.load_state_file + " was taken in a run of another key script" +
                       " (it goes on with that one: give the same script, or none)");
    keys_in_machine = !then.empty();
    if (!options_.frames) frames_ = std::max<unsigned>(frames_, static_cast<unsigned>(machine.now() / kFrameCycles) + kFramesAfterScript);
    if (frames_ * kFrameCycles <= machine.now())
      throw StartError("the run ends at frame " + std::to_string(frames_) + ", and the snapshot " +
                       *options_.load_state_file + " was taken at frame " + std::to_string(machine.now() / kFrameCycles));
    if (options_.save_state_at && *options_.save_state_at * kFrameCycles <= machine.now())
      throw StartError("--save-state-at " + std::to_string(*options_.save_state_at) + " comes before the snapshot's frame " +
                       std::to_string(machine.now() / kFrameCycles));
  }
  const auto gdb = attach_gdb(options_, machine);

  // The card steps take no time: each comes at the cursor of the keys before it.
  KeyFeeder keys(board.keyboard, {.interval = key_interval_ * kFrameCycles, .hold = kFrameCycles});
  if (options_.load_state_file) keys.leave_out_before(keys_in_machine ? kNever : machine.now());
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
      cursor += key_interval_ * kFrameCycles;
    } else {
      card_steps.emplace_back(cursor, std::get<CardStep>(step));
    }
  }
  if (gdb) gdb->changed();  // the keys planned: a replay goes through them
  if (keys.left_out() && !keys_in_machine)
    std::cerr << "tvwriter: warning: " << keys.left_out() << " strokes and keys of the script come before frame "
              << machine.now() / kFrameCycles << ", where the snapshot was taken, and are left out\n";
  std::size_t next_card_step = 0;
  if (options_.load_state_file)  // those at the snapshot's cycle came before it was taken
    while (next_card_step < card_steps.size() && card_steps[next_card_step].first <= machine.now()) ++next_card_step;
  const auto save_state = [&] {
    write_output(*options_.save_state_file, "--save-state",
                 [&] { save_snapshot_file(*options_.save_state_file, machine, config.card_image, front_end_part(script_sha256_)); });
  };
  const auto run_steps_to_frame = [&](unsigned frame) {
    const Cycle end = frame * kFrameCycles;
    for (; next_card_step < card_steps.size() && card_steps[next_card_step].first <= end; ++next_card_step) {
      const auto &[at, step] = card_steps[next_card_step];
      if (at > machine.now()) machine.run_cycles(at - machine.now());
      std::cerr << "tvwriter: frame " << at / kFrameCycles << ": " << (step.insert ? slot.insert() : slot.eject()) << "\n";
      if (gdb) gdb->card_changed();
    }
    if (end > machine.now()) machine.run_cycles(end - machine.now());
  };
  const auto run_to_frame = [&](unsigned frame) {
    if (options_.save_state_at && *options_.save_state_at <= frame && machine.now() < *options_.save_state_at * kFrameCycles) {
      run_steps_to_frame(*options_.save_state_at);
      save_state();
    }
    run_steps_to_frame(frame);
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

  if (options_.save_state_file && !options_.save_state_at) save_state();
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
  if (gdb) gdb->run_ended(0);
}

}  // namespace sim::frontend
