/*
 * Turns device requests and register writes into a form the CPU can search quickly. raise() and
 * write() change the flag, enable, mode and priority words, and rank_sources() derives from the
 * IPC words the ranks and per-level masks that highest_above() reads. Those tables depend on ipc_
 * alone, so each change of ipc_ has to be followed by a rebuild, as a register write and a
 * snapshot load do.
 */
#include "sim/kernel/interrupt_controller.h"
#include "sim/kernel/state_archive.h"

namespace sim {

namespace {

// IRQ -> vector of the PIC32MX1xx/2xx (IRQ numbers differ from vectors on this family).
constexpr std::array<signed char, 64> kVectorOfIrq = [] {
  std::array<signed char, 64> v{};
  for (auto &x : v) x = -1;
  const int table[][2] = {
      {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 5},   {7, 6},   {8, 7},
      {9, 8},   {10, 9},  {11, 9},  {12, 10}, {13, 11}, {14, 12}, {15, 13}, {16, 13}, {17, 14},
      {18, 15}, {19, 16}, {20, 17}, {21, 17}, {22, 18}, {23, 19}, {24, 20}, {25, 21}, {26, 21},
      {27, 22}, {28, 23}, {29, 24}, {30, 25}, {31, 26}, {32, 27}, {33, 28}, {34, 29}, {35, 30},
      {36, 31}, {37, 31}, {38, 31}, {39, 32}, {40, 32}, {41, 32}, {42, 33}, {43, 33}, {44, 34},
      {45, 34}, {46, 34}, {47, 34}, {48, 35}, {49, 35}, {50, 36}, {51, 36}, {52, 36}, {53, 37},
      {54, 37}, {55, 37}, {56, 38}, {57, 38}, {58, 38}, {59, 39}, {60, 40}, {61, 41}, {62, 42},
      {63, 43}};
  for (const auto &e : table) v[e[0]] = static_cast<signed char>(e[1]);
  return v;
}();

}  // namespace

int vector_of_irq(int irq) { return irq >= 0 && irq < 64 ? kVectorOfIrq[irq] : -1; }

InterruptController::InterruptController() { rank_sources(); }

void InterruptController::rank_sources() {
  above_ = {};
  for (int irq = 0; irq < 64; irq++) {
    const int vector = vector_of_irq(irq);
    if (vector < 0) {
      rank_[static_cast<std::size_t>(irq)] = 0;
      continue;
    }
    // Each vector owns one byte of an IPC word: vector 5 is byte 1 of ipc_[1]. With 0x0D there,
    // the subpriority is 1, the priority 3 and the rank 0x301FA, from whose low byte
    // highest_above() gets the vector back as 255 - 250.
    const auto sub = (ipc_[static_cast<std::size_t>(vector / 4)] >> (8 * (vector % 4))) & 3;
    const int priority = priority_of_vector(vector);
    rank_[static_cast<std::size_t>(irq)] = static_cast<std::uint32_t>(priority) << 16 | sub << 8 |
                                           static_cast<std::uint32_t>(255 - vector);
    // Priority 3 enters the masks of levels 0, 1 and 2; priority 0 enters none, so such a source
    // is never taken even when flagged and enabled.
    for (int level = 0; level < priority; level++)
      above_[static_cast<std::size_t>(level)][static_cast<std::size_t>(irq / 32)] |= 1u << (irq % 32);
  }
}

void InterruptController::raise(int irq) {
  ifs_[irq / 32] |= 1u << (irq % 32);
  ++version_;
  ++wake_version_;
}

bool InterruptController::flag(int irq) const { return ifs_[irq / 32] & (1u << (irq % 32)); }

int InterruptController::priority_of_vector(int vector) const {
  return (ipc_[vector / 4] >> (8 * (vector % 4) + 2)) & 7;
}

bool InterruptController::has_register(std::uint32_t offset) const {
  return offset == 0x00 || offset == 0x10 || offset == 0x20 || offset == 0x30 || offset == 0x40 ||
         offset == 0x60 || offset == 0x70 || (offset >= 0x90 && offset <= 0x130);
}

std::uint32_t InterruptController::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return intcon_;
    case 0x10: return intstat_;
    case 0x20: return iptmr_;
    case 0x30: return ifs_[0];
    case 0x40: return ifs_[1];
    case 0x60: return iec_[0];
    case 0x70: return iec_[1];
    // The offset must be one has_register() accepts, since what is left is taken as an IPC word:
    // 0x90 gives index 0, 0x130 index 10.
    default: return ipc_[(offset - 0x90) / 0x10];
  }
}

void InterruptController::write(std::uint32_t offset, std::uint32_t value) {
  // Clearing flags or enables leaves wake_version_ alone, while the registers below count as a
  // possible wake on each write.
  if (std::uint32_t *word = flag_or_enable_word(offset)) return set_word(*word, value);
  ++version_;
  ++wake_version_;
  switch (offset) {
    case 0x00: intcon_ = value & 0x0001171Fu; break;
    case 0x10: throw SimError("interrupt controller: INTSTAT is read-only");
    case 0x20: iptmr_ = value; break;
    default:
      ipc_[(offset - 0x90) / 0x10] = value & 0x1F1F1F1Fu;
      rank_sources();
      break;
  }
}

template <typename Self, typename Archive>
void InterruptController::state_fields(Self &self, Archive &a) {
  a.part("interrupt controller");
  // wake_version_ is not saved: it matters only against the value a Cpu remembers, which
  // Cpu::load_state() discards.
  a.io(self.intcon_, self.intstat_, self.iptmr_, self.ifs_, self.iec_, self.ipc_, self.version_);
}

void InterruptController::save_state(StateWriter &out) const { state_fields(*this, out); }

void InterruptController::load_state(StateReader &in) {
  state_fields(*this, in);
  rank_sources();
}

}  // namespace sim
