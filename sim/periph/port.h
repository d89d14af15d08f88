// An I/O port (A or B) of the PIC32MX250F128B as pins: ANSEL, TRIS, PORT, LAT, ODC, CNPU,
// CNPD, CNCON, CNEN, CNSTAT at stride 0x10 from the port's base.
//
// Modelled: every pin is a wired AND of the chip's driver (push-pull, or open drain with
// ODC), the external drivers attached to it (devices pulling low or driving high) and the
// pull-ups/pull-downs; two strong drivers fighting is a SimError (it would damage the board).
// A pin with nothing driving or pulling it reads 0. Analogue pins (ANSEL) read 0 digitally.
// Change notification is the mismatch detector of this family: a pin whose CNEN bit is set
// (with CNCON.ON) and whose level differs from the value latched at the last PORT read sets
// its CNSTAT bit and raises the port's interrupt request; reading PORT latches the levels
// and clears CNSTAT. Not modelled: slew, input thresholds, CNCON.SIDL.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sim/kernel/bus.h"
#include "sim/kernel/cpu.h"
#include "sim/kernel/interrupt_controller.h"
#include "sim/kernel/lanes.h"

namespace sim {

// What the maker of a run of latch stores (Port::write_latch_low_byte_run) knows of their
// bytes, so that neither the port nor the converter reads the whole run to find out (a run
// made once and stored many times, as a video line is). What holds for a run holds for any
// part of it.
struct RunFacts {
  bool known = false;       // false: nothing is known, the run is read
  std::uint32_t bits = 0;   // every bit that some store sets
  std::uint8_t lowest = 0;  // the lowest store
  bool changes = false;     // every store differs from the one before it
};
inline RunFacts run_facts(const std::uint32_t *stores, unsigned n) {
  RunFacts f{true, 0, 0xFF, true};
  for (unsigned i = 0; i < n; i++) {
    const auto byte = static_cast<std::uint8_t>(stores[i]);
    f.bits |= byte;
    f.lowest = byte < f.lowest ? byte : f.lowest;
    f.changes = f.changes && (i == 0 || byte != static_cast<std::uint8_t>(stores[i - 1]));
  }
  return f;
}

class Port : public Peripheral {
 public:
  enum class Drive { Released, Low, High };
  // Called with the cycle and the new levels of every pin whenever a level of one of the
  // pins it listens to changes.
  using Listener = std::function<void(Cycle now, std::uint32_t levels, std::uint32_t changed)>;

  // `implemented`: the pins this package has; `analog`: ANSEL's reset value; `cn_irq`: the
  // port's change-notification request bit.
  Port(char letter, std::uint32_t implemented, std::uint32_t analog, const Cpu &cpu,
       InterruptController &intc, int cn_irq);

  std::uint32_t base() const { return 0x1F886000u + 0x100u * static_cast<std::uint32_t>(letter_ - 'A'); }

  // --- external side (devices on the board)
  // Each device takes a handle once and drives its pins through it.
  int add_driver(std::string who);
  void drive(int driver, int pin, Drive d);
  void add_pullup(int pin);  // a resistor on the board
  void listen(std::uint32_t pins, Listener listener);
  std::uint32_t levels() const { return levels_; }
  bool level(int pin) const { return levels_ >> pin & 1u; }

  // The low byte of LAT as the video converter sees it; the fast path of the generator's
  // byte stores (on the chip a single SB to LATB). Pins that are push-pull outputs with
  // nothing else on them follow the latch directly; any other pin takes the full resolution.
  void write_latch_low_byte(std::uint8_t value) { write_latch_low_byte(value, cpu_.now()); }
  // The same store, made at cycle `at` at or after the processor's clock but before the next
  // scheduled event: a handler that knows the cycles of its stores can make those that fall
  // before the next event at once, since nothing can run, read the port or see the time in
  // between. Listeners and the converter are told `at`. (A pin with change notification
  // would raise its interrupt early, so such a store must be made at the clock.)
  void write_latch_low_byte(std::uint8_t value, Cycle at) {
    const std::uint32_t flips = (lat_ ^ value) & 0xFFu;
    if (!flips) return;  // the same latch gives the same levels
    if ((cnen_ & flips) && at != cpu_.now()) early_notification(at);
    lat_ ^= flips;
    if (flips & ~follow_latch_) {
      resolve(at);
      return;
    }
    levels_ ^= flips;
    if (dac_) dac_->on_dac(at, static_cast<std::uint8_t>(levels_));
    if ((cnen_ | listened_) & flips) publish_to_others(flips, at);
  }

  // A run of such stores, in order of their cycles: store i sets the low byte to
  // `stores[i] & 0xFF` at cycle base + (stores[i] >> 8), all of them before the next
  // scheduled event (a line of video samples). When the run changes only pins that follow
  // the latch and that nobody but the converter watches, the converter is handed the whole
  // run at once; otherwise each store is made as above.
  void write_latch_low_byte_run(Cycle base, const std::uint32_t *stores, unsigned n, const RunFacts &facts = {}) {
    std::uint32_t touched = lat_ & 0xFFu;  // every bit a store of the run may flip
    constexpr unsigned kBlock = kLanesOf<Lanes>;
    if (facts.known) {
      touched |= facts.bits;
    } else if (n >= kBlock) {  // a block at a time, the last laid over the end
      Lanes bits{}, block;
      for (std::size_t i = 0; i + kBlock <= n; i += kBlock) {
        load_lanes(block, stores + i);
        bits |= block;
      }
      load_lanes(block, stores + n - kBlock);
      touched |= or_lanes(bits | block);
    } else {
      for (unsigned i = 0; i < n; i++) touched |= stores[i];
    }
    touched &= 0xFFu;
    const std::uint32_t quiet = follow_latch_ & ~(cnen_ | listened_);
    if ((touched & ~quiet) || !dac_ || n == 0) [[unlikely]]
      return write_latch_low_byte_each(base, stores, n);
    const auto before = static_cast<std::uint8_t>(levels_);
    const auto others = static_cast<std::uint8_t>(levels_ & ~touched);  // pins 0..7 the run leaves alone
    const std::uint32_t last = stores[n - 1] & 0xFFu;
    lat_ = (lat_ & ~touched) | last;
    levels_ = (levels_ & ~touched) | last;
    dac_->on_dac_run(before, others, base, stores, n, facts);
  }

  // The pins 0..7 that a run of latch stores may change while it is held back and handed
  // over whole later (write_latch_low_byte_run gives the converter such a run at once):
  // pins that follow the latch and that nobody but the converter watches. 0 when there is
  // no converter or the latch now holds a pin outside them.
  std::uint8_t quiet_run_pins() const {
    const std::uint32_t quiet = dac_ ? follow_latch_ & ~(cnen_ | listened_) & 0xFFu : 0;
    return static_cast<std::uint8_t>((lat_ & 0xFFu & ~quiet) ? 0 : quiet);
  }

  // The resistor converter on pins 0..7: told the levels of those pins whenever one of them
  // changes, without the cost of a Listener (the video changes them every four cycles).
  class DacSink {
   public:
    virtual ~DacSink() = default;
    virtual void on_dac(Cycle now, std::uint8_t levels) = 0;
    // A run of stores (as write_latch_low_byte_run's, with what its maker knows of it) that
    // changes nothing but pins 0..7, which were `before`: after store i they are its low byte
    // with the bits of `others` added, and a store may repeat the levels it finds. By default
    // each change is told to on_dac.
    virtual void on_dac_run(std::uint8_t before, std::uint8_t others, Cycle base, const std::uint32_t *stores,
                            unsigned n, const RunFacts &facts);
  };
  void attach_dac(DacSink &sink);

  std::string_view name() const override { return name_; }
  bool has_register(std::uint32_t offset) const override { return offset <= 0x90; }
  std::uint32_t read(std::uint32_t offset) override;
  std::uint32_t latched(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Snapshots: the registers, the levels and every driver's pins (the drivers, listeners
  // and the converter are the board's wiring, made again by its construction).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);
  struct External {
    std::string who;
    std::uint32_t low = 0, high = 0;
  };
  void resolve(Cycle at);  // levels from drivers and pulls; changes are stamped `at`
  // A run's stores one by one (out of line, so that the run's own path saves no registers).
  void write_latch_low_byte_each(Cycle base, const std::uint32_t *stores, unsigned n);
  [[noreturn]] void early_notification(Cycle at) const;
  // After levels_ changed by `changed`: change notification, the converter, the listeners.
  void publish(std::uint32_t changed, Cycle at);
  void publish_to_others(std::uint32_t changed, Cycle at);  // all but the converter
  std::string pin_name(int pin) const;

  char letter_;
  std::string name_;
  std::uint32_t implemented_;
  const Cpu &cpu_;
  InterruptController &intc_;
  int cn_irq_;
  std::uint32_t ansel_, tris_, lat_ = 0, odc_ = 0, cnpu_ = 0, cnpd_ = 0, cncon_ = 0, cnen_ = 0,
                cnstat_ = 0;
  std::uint32_t board_pullups_ = 0;
  std::uint32_t levels_ = 0, cn_latch_ = 0;
  std::uint32_t follow_latch_ = 0;  // push-pull outputs that no device drives: level = LAT bit
  std::vector<External> externals_;
  struct Listening {
    std::uint32_t pins;
    Listener listener;
  };
  std::vector<Listening> listeners_;
  std::uint32_t listened_ = 0;  // the pins some listener follows
  DacSink *dac_ = nullptr;
};

}  // namespace sim
