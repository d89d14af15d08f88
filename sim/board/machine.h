// The machine harness: a board with the firmware running on it, for tests and front ends.
//
// Power-on readies the firmware's `main` on a side of its own (a fiber or a thread, see
// turns.h), paused at cycle 0. The harness and the firmware never run at the same time:
// `run_*` hands the firmware the turn until the clock reaches the target, then the
// firmware's side stops at its next time point and hands the turn back. Between runs the
// harness may inspect memory and pins and drive the devices. Destroying the machine stops the
// firmware cleanly wherever it is.
//
// Firmware globals live once per process, so a process powers on one machine only (tests
// run one per process).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/turns.h"

namespace sim {

namespace chip {
class M4kCore;
class RunWatcher;
struct FlashImage;
struct CostModel;
}  // namespace chip

// A whole machine's state at a point between runs, in memory (Machine::save_state): the
// processor, every model of the board and the card's written blocks, as an archive.
struct MachineState {
  std::vector<std::uint8_t> bytes;
  Cycle at = 0;  // the machine's clock when it was taken
};

class Machine {
 public:
  using Entry = int (*)();
  // Powers on with the firmware's own `main` (defined apart, in machine_firmware.cpp, so
  // that a test with an entry of its own links without the whole firmware).
  explicit Machine(const BoardConfig &config = {}, Turns::Kind turns = Turns::Kind::Default);
  // Powers on running `entry` instead of `main`: for tests of one driver on the real board.
  Machine(const BoardConfig &config, Entry entry, Turns::Kind turns = Turns::Kind::Default);
  // Powers on with a chip image on the instruction-level M4K core instead of the native
  // firmware (machine_chip.cpp). The core runs on the harness's side: no firmware thread,
  // no turn-taking, and no firmware globals, so such machines may share a process.
  Machine(const BoardConfig &config, const chip::FlashImage &image, const chip::CostModel &costs);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  Board &board() { return board_; }
  chip::M4kCore *chip_core() { return core_.get(); }  // null when the native firmware runs
  const chip::M4kCore *chip_core() const { return core_.get(); }
  // A debugger on the chip core, consulted between slices of every run (null: none).
  void watch_chip(chip::RunWatcher *watcher) { watcher_ = watcher; }
  Cycle now() const { return board_.cpu.now(); }

  // Runs the firmware for `cycles` more cycles (or frames of 262 x 3632 cycles). A fault of
  // the board or the firmware is thrown here as SimError.
  void run_cycles(Cycle cycles);
  void run_frames(unsigned frames) { run_cycles(frames * kFrameCycles); }
  // Runs to the start of the next frame counted from power-on, so that a live front end's
  // frames stay where a headless run of the same length ends.
  void run_to_next_frame() { run_cycles(kFrameCycles - now() % kFrameCycles); }
  // Runs the firmware from stop to stop: `step()` is called before the run and at each stop,
  // does the harness's work there and returns the next stop (a cycle after now), or kNever to
  // end the run. The stops fall where `run_cycles` to each would end, whatever the turns; on
  // Turns::Kind::Inline this is the only way to run, `step` is called from inside the
  // firmware, and the run is the machine's last (its firmware is stopped at the end).
  void run_stops(const std::function<Cycle()> &step);
  // Runs until `done()` holds (checked once per video line) or `limit` cycles have passed;
  // returns whether it held.
  bool run_until(const std::function<bool()> &done, Cycle limit);
  // Whether the firmware's main has returned (it never should).
  bool halted() const { return finished_ && !stopped_ && error_.empty(); }

  // Snapshots of the machine between runs (machine_state.cpp). In memory the card's written
  // blocks are part of it, so loading puts the card back as it was, whatever the machine
  // wrote since; loading another machine's state (another processor, another build's
  // wiring) is a SimError. A debugger's breakpoints and observers are not state and stay.
  //
  // The native firmware's stack is the process's own, so its machine is saved only where
  // the editor's command loop waits for a frame (at_rest()), as its globals and the board;
  // it is loaded only into a booted machine that has not run yet, whose firmware then
  // enters that loop again. Its globals lie in one region of the executable (gathered by
  // sim/board/firmware_state.ld), at the same address in every process of that build
  // (executables with the booted firmware are linked at a fixed address: pointers in the
  // globals stay valid).
  MachineState save_state() const;
  void load_state(const MachineState &state);
  // The same into and from an archive that other parts share (a snapshot file).
  void save_state(StateWriter &out, CardBlocks blocks) const;
  void load_state(StateReader &in, CardBlocks blocks);
  // Whether a snapshot can be taken now: always on the chip image; on the native build
  // where the editor's command loop waits for its next frame.
  bool at_rest() const;

 private:
  struct Stop {};
  void firmware_side();

  void save_firmware_state(StateWriter &out) const;
  void load_firmware_state(StateReader &in);

  Board board_;
  Entry entry_;
  bool inline_;  // Turns::Kind::Inline: the firmware runs on the harness's stack
  // The booted firmware's, for snapshots: the command loop to enter again, its flag of
  // waiting for a frame, and the region of the firmware's globals.
  Entry resume_ = nullptr;
  const volatile std::uint8_t *resting_ = nullptr;
  std::uint8_t *state_begin_ = nullptr, *state_end_ = nullptr;
  bool started_ = false, stopping_ = false, finished_ = false, stopped_ = false;
  std::string error_;
  std::unique_ptr<Turns> turns_;
  std::unique_ptr<chip::M4kCore> core_;
  chip::RunWatcher *watcher_ = nullptr;  // the chip image's processor, when it runs one
};

}  // namespace sim
