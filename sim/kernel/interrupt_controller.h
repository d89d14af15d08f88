// The interrupt controller of the PIC32MX1xx/2xx: INTCON, INTSTAT, IPTMR, IFS0/1, IEC0/1 and
// IPC0..IPC10 at 0xBF881000. It is state only: devices raise flags, the CPU asks which
// request wins. Priority and subpriority come from the vector's IPC field; among equal ones
// the lower vector (the chip's natural order) wins. Only multi-vector mode is modelled:
// taking an interrupt in single-vector mode is a SimError.
#pragma once
#include <array>

#include "sim/kernel/bus.h"

namespace sim {

struct InterruptRequest {
  int irq = -1;      // flag bit number: IFS(irq / 32) bit irq % 32; -1: no request
  int vector = 0;    // multi-vector table entry
  int priority = 0;  // 1..7 from IPCx
  explicit operator bool() const { return irq >= 0; }
};

class InterruptController final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x1F881000;
  static constexpr std::uint32_t kSize = 0x140;

  InterruptController();

  // A device's request: sets the flag (it stays set until firmware clears it).
  void raise(int irq);
  bool flag(int irq) const;
  bool multi_vector() const { return intcon_ & (1u << 12); }
  // The request the CPU takes when running at `ipl`: the highest enabled flagged source
  // above it, if any (false when none). Inline, and a plain value rather than an optional:
  // it is asked at every point where the level or a flag changed, and a request returned
  // through memory stalled the processor's loads of it.
  InterruptRequest highest_above(int ipl) const {
    if (ipl >= kTopPriority) return {};
    // The flagged and enabled sources above the level: none, most of the time.
    std::uint32_t candidates[2];
    for (int word = 0; word < 2; ++word) candidates[word] = ifs_[word] & iec_[word] & above_[ipl][word];
    if (!(candidates[0] | candidates[1])) return {};
    std::uint32_t best = 0;
    int best_irq = -1;
    for (int word = 0; word < 2; ++word)
      for (std::uint32_t bits = candidates[word]; bits; bits &= bits - 1) {
        const int irq = word * 32 + __builtin_ctz(bits);
        const std::uint32_t rank = rank_[static_cast<std::size_t>(irq)];
        if (rank > best) {
          best = rank;
          best_irq = irq;
        }
      }
    return InterruptRequest{best_irq, 255 - static_cast<int>(best & 0xFF), static_cast<int>(best >> 16)};
  }
  // Records the vector being taken (INTSTAT).
  void note_taken(InterruptRequest r) {
    intstat_ = static_cast<std::uint32_t>(r.vector) | (static_cast<std::uint32_t>(r.priority) << 8);
  }
  int priority_of_vector(int vector) const;
  // Counts every change of the controller's state, so that a processor model can tell
  // cheaply that the request it found to take (or none) still stands.
  std::uint64_t version() const { return version_; }
  // Counts the changes that may add a request (a flag or an enable set, a priority or the
  // mode written): while it stays the same, a level found with nothing to take still has
  // none. A handler clearing its own flag is not one of them.
  std::uint64_t wake_version() const { return wake_version_; }

  std::string_view name() const override { return "interrupt controller"; }
  bool has_register(std::uint32_t offset) const override;
  bool has_set_clr_inv(std::uint32_t offset) const override { return offset != 0x10; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void modify(std::uint32_t offset, unsigned op, std::uint32_t value) override {
    // The flags and enables in one step: a handler clears its flag on every interrupt.
    if (std::uint32_t *word = flag_or_enable_word(offset)) return set_word(*word, modified(*word, op, value));
    write(offset, modified(read(offset), op, value));
  }

  // Snapshots: the model's state into an archive and back (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);
  std::uint32_t *flag_or_enable_word(std::uint32_t offset) {
    switch (offset) {
      case 0x30: return &ifs_[0];
      case 0x40: return &ifs_[1];
      case 0x60: return &iec_[0];
      case 0x70: return &iec_[1];
      default: return nullptr;
    }
  }
  // A flag or enable word written: counts the change, and a bit set as a possible request.
  void set_word(std::uint32_t &word, std::uint32_t value) {
    version_ += word != value;
    wake_version_ += (value & ~word) != 0;
    word = value;
  }

  std::uint32_t intcon_ = 0, intstat_ = 0, iptmr_ = 0;
  std::array<std::uint32_t, 2> ifs_{}, iec_{};
  void rank_sources();

  std::array<std::uint32_t, 11> ipc_{};
  std::uint64_t version_ = 0, wake_version_ = 0;
  // Per request bit, from IPC: priority << 16 | subpriority << 8 | 255 - vector, so that the
  // greatest wins; 0 for a bit that serves no vector.
  std::array<std::uint32_t, 64> rank_{};
  static constexpr int kTopPriority = 7;
  // Per level below the top one, the request bits whose priority is above it.
  std::array<std::array<std::uint32_t, 2>, kTopPriority> above_{};
};

// The vector that serves an interrupt request bit on this chip (-1: no such source).
int vector_of_irq(int irq);

}  // namespace sim
