// Snapshots of the whole machine: a head that says what kind of machine it is, then the
// board's models in the order of their construction, then the processor.
#include "sim/board/machine.h"
#include "sim/kernel/state_archive.h"
#include "sim/m4k/m4k_core.h"

namespace sim {

namespace {

// Loading accepts only this exact number, so raising it makes every snapshot taken before
// unreadable.
constexpr std::uint32_t kArchiveVersion = 1;
// These texts are written into the archive and compared on loading, so rewording one also refuses
// older snapshots.
constexpr std::string_view kChipProcessor = "chip image on the M4K core", kNativeProcessor = "native firmware";

// The region of the firmware's globals is copied byte by byte, past AddressSanitizer: its
// globals' red zones lie in it and are part of nothing.
[[gnu::no_sanitize_address]] void copy_region(std::uint8_t *to, const std::uint8_t *from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

bool Machine::at_rest() const {
  if (core_) return true;
  // A test's entry leaves `resting_` null, which ends the test before the flag is read through it.
  // The flag alone is not enough: the processor must also be waiting, at priority level 0.
  return resting_ && started_ && !finished_ && *resting_ && board_.cpu.waiting() && board_.cpu.ipl() == 0;
}

void Machine::save_firmware_state(StateWriter &out) const {
  out.part("native firmware");
  const auto size = static_cast<std::size_t>(state_end_ - state_begin_);
  // The address goes in beside the size because pointers among the globals hold only if the region
  // lies at the same place on loading.
  out.io(reinterpret_cast<std::uint64_t>(state_begin_), static_cast<std::uint64_t>(size));
  std::vector<std::uint8_t> bytes(size);
  copy_region(bytes.data(), state_begin_, size);
  out.bytes(bytes.data(), size);
}

void Machine::load_firmware_state(StateReader &in) {
  in.part("native firmware");
  std::uint64_t begin = 0, size = 0;
  in.io(begin, size);
  // Comparing the size before the buffer is made also bounds the allocation by this build's own
  // region.
  if (begin != reinterpret_cast<std::uint64_t>(state_begin_) || size != static_cast<std::uint64_t>(state_end_ - state_begin_))
    throw SimError("snapshot: the firmware's globals lay elsewhere when it was taken (another build of the program)");
  std::vector<std::uint8_t> bytes(size);
  in.bytes(bytes.data(), bytes.size());
  copy_region(state_begin_, bytes.data(), bytes.size());
}

void Machine::save_state(StateWriter &out, CardBlocks blocks) const {
  // `at_rest()` is false here too; testing this first tells a machine that can never be saved from
  // one that is merely busy.
  if (!core_ && !resting_)
    throw SimError("snapshot: this machine runs a test's entry rather than the booted firmware, which cannot be saved");
  if (!at_rest())
    throw SimError("snapshot: the native firmware is not waiting in the editor's command loop (it is starting up, in "
                   "a dialog or in the middle of a pass); its machine is saved only there (the chip image's anywhere)");
  out.part("tvwriter machine");
  out.io(kArchiveVersion, std::string(core_ ? kChipProcessor : kNativeProcessor));
  // The archive is read in sequence, so `load_state` must take the board and then the processor in
  // this same order.
  board_.save_state(out, blocks);
  if (core_) core_->save_state(out);
  else save_firmware_state(out);
}

void Machine::load_state(StateReader &in, CardBlocks blocks) {
  in.part("tvwriter machine");
  std::uint32_t version = 0;
  std::string processor;
  in.io(version, processor);
  // This and the next three checks come before `board_.load_state`, so a snapshot they refuse
  // leaves the board untouched.
  if (version != kArchiveVersion)
    throw SimError("snapshot: the archive is of version " + std::to_string(version) + ", this machine reads version " +
                   std::to_string(kArchiveVersion));
  const std::string_view mine = core_ ? kChipProcessor : kNativeProcessor;
  if (processor != mine)
    throw SimError("snapshot: it was taken of the " + processor + ", and this machine runs the " + std::string(mine));
  if (!core_ && !resume_) throw SimError("snapshot: this machine runs a test's entry rather than the booted firmware");
  if (!core_ && started_)
    throw SimError("snapshot: a native machine is loaded only before it first runs (its firmware's stack is this "
                   "process's own); power on another");
  board_.load_state(in, blocks);
  if (core_) {
    core_->load_state(in);
    return;
  }
  load_firmware_state(in);
  // The globals are already those of a booted firmware, so the first run must enter the command
  // loop; running `main` would start it up again.
  entry_ = resume_;
  board_.cpu.resume_in_wait();
}

MachineState Machine::save_state() const {
  StateWriter out;
  save_state(out, CardBlocks::Written);
  return {out.take(), now()};
}

void Machine::load_state(const MachineState &state) {
  StateReader in(state.bytes);
  load_state(in, CardBlocks::Written);
  // Only this overload can demand the end: a shared archive may go on with other parts after the
  // machine.
  in.expect_end();
}

}  // namespace sim
