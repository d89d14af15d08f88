// Snapshots of the whole machine: a head that says what kind of machine it is, then the
// board's models in the order of their construction, then the processor.
#include "sim/board/machine.h"
#include "sim/kernel/state_archive.h"
#include "sim/m4k/m4k_core.h"

namespace sim {

namespace {

constexpr std::uint32_t kArchiveVersion = 1;
constexpr std::string_view kChipProcessor = "chip image on the M4K core", kNativeProcessor = "native firmware";

}  // namespace

void Machine::save_state(StateWriter &out, CardBlocks blocks) const {
  if (!core_) throw SimError("snapshot: the native firmware's machine cannot be saved");
  out.part("tvwriter machine");
  out.io(kArchiveVersion, std::string(kChipProcessor));
  board_.save_state(out, blocks);
  core_->save_state(out);
}

void Machine::load_state(StateReader &in, CardBlocks blocks) {
  in.part("tvwriter machine");
  std::uint32_t version = 0;
  std::string processor;
  in.io(version, processor);
  if (version != kArchiveVersion)
    throw SimError("snapshot: the archive is of version " + std::to_string(version) + ", this machine reads version " +
                   std::to_string(kArchiveVersion));
  const std::string_view mine = core_ ? kChipProcessor : kNativeProcessor;
  if (processor != mine)
    throw SimError("snapshot: it was taken of the " + processor + ", and this machine runs the " + std::string(mine));
  board_.load_state(in, blocks);
  core_->load_state(in);
}

MachineState Machine::save_state() const {
  StateWriter out;
  save_state(out, CardBlocks::Written);
  return {out.take(), now()};
}

void Machine::load_state(const MachineState &state) {
  StateReader in(state.bytes);
  load_state(in, CardBlocks::Written);
  in.expect_end();
}

}  // namespace sim
