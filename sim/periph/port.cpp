/*
 * Works out the level of each pin from the port's registers, the attached devices and the pulls,
 * and reports what changed. Register writes, drive and add_pullup store their own part and then
 * call resolve, which computes the levels afresh and passes the bits that differ to publish: first
 * the converter, then change notification, then the listeners. resolve also refreshes
 * follow_latch_, by which the inline store path in the header decides whether it may flip levels_
 * without coming here.
 */
#include "sim/periph/port.h"
#include "sim/kernel/state_archive.h"

namespace sim {

Port::Port(char letter, std::uint32_t implemented, std::uint32_t analog, const Cpu &cpu,
           InterruptController &intc, int cn_irq)
    : letter_(letter),
      name_(std::string("port ") + letter),
      implemented_(implemented),
      cpu_(cpu),
      intc_(intc),
      cn_irq_(cn_irq),
      ansel_(analog),
      tris_(implemented) {
  resolve(cpu_.now());
}

std::string Port::pin_name(int pin) const { return std::string("R") + letter_ + std::to_string(pin); }

int Port::add_driver(std::string who) {
  externals_.push_back({std::move(who)});
  return static_cast<int>(externals_.size()) - 1;
}

void Port::drive(int driver, int pin, Drive d) {
  External &e = externals_.at(static_cast<std::size_t>(driver));
  const std::uint32_t bit = 1u << pin;
  if (!(implemented_ & bit)) throw SimError(e.who + " drives " + pin_name(pin) + ", which this chip does not have");
  // The pin is cleared in both masks and set in at most one, so Released leaves it in neither and
  // a device cannot fight itself.
  e.low = (e.low & ~bit) | (d == Drive::Low ? bit : 0);
  e.high = (e.high & ~bit) | (d == Drive::High ? bit : 0);
  resolve(cpu_.now());
}

void Port::add_pullup(int pin) {
  board_pullups_ |= 1u << pin;
  resolve(cpu_.now());
}

void Port::listen(std::uint32_t pins, Listener listener) {
  listeners_.push_back({pins, std::move(listener)});
  listened_ |= pins;
}

void Port::resolve(Cycle at) {
  const std::uint32_t outputs = ~tris_ & implemented_;
  std::uint32_t strong_low = outputs & ~lat_, strong_high = outputs & ~odc_ & lat_;
  std::uint32_t ext_low = 0, ext_high = 0;
  for (const External &e : externals_) {
    ext_low |= e.low;
    ext_high |= e.high;
  }
  // The chip's own two masks cannot overlap, so only pairs with a device are tested. Pin 3 latched
  // high and held low by a device gives 0x08 & 0x08, and the lowest such bit, 3, is named.
  const std::uint32_t fight = (strong_high & ext_low) | (ext_high & (strong_low | ext_low));
  if (fight) {
    const int pin = __builtin_ctz(fight);
    throw SimError(name_ + ": " + pin_name(pin) + " is driven high and low at once");
  }
  // Set before the early return below: turning an input at 0 into an output with LAT 0 changes no
  // level, yet the pin now follows the latch.
  follow_latch_ = outputs & ~odc_ & ~(ext_low | ext_high);
  strong_low |= ext_low;
  strong_high |= ext_high;
  // A pull-down cancels both kinds of pull-up, and a strong low beats a pull: strong_high 0x01,
  // pulled_up 0x06 and strong_low 0x02 give 0x05.
  const std::uint32_t pulled_up = (cnpu_ | board_pullups_) & ~cnpd_;
  const std::uint32_t levels = (strong_high | (pulled_up & ~strong_low)) & implemented_;
  const std::uint32_t changed = levels ^ levels_;
  if (!changed) return;
  levels_ = levels;
  publish(changed, at);
}

// Out of line: where the port hands a run over, the compiler would otherwise guess this one
// and lay its loop (and the registers it saves) into the port's path.
void Port::DacSink::on_dac_run(std::uint8_t before, std::uint8_t others, Cycle base, const std::uint32_t *stores,
                               unsigned n, const RunFacts &) {
  // A store packs its cycle offset above the byte: 0x0541 with others 0x80 means levels 0xC1 at
  // base + 5.
  for (unsigned i = 0; i < n; i++) {
    const auto levels = static_cast<std::uint8_t>(stores[i] | others);
    if (levels != before) on_dac(base + (stores[i] >> 8), levels);
    before = levels;
  }
}

void Port::write_latch_low_byte_each(Cycle base, const std::uint32_t *stores, unsigned n) {
  for (unsigned i = 0; i < n; i++) write_latch_low_byte(static_cast<std::uint8_t>(stores[i]), base + (stores[i] >> 8));
}

void Port::publish(std::uint32_t changed, Cycle at) {
  if (dac_ && (changed & 0xFFu)) dac_->on_dac(at, static_cast<std::uint8_t>(levels_));
  publish_to_others(changed, at);
}

void Port::publish_to_others(std::uint32_t changed, Cycle at) {
  // Requiring `changed` keeps a pin that already differs from raising again when another moves:
  // latch 0x00, levels 0x03, changed 0x02 and CNEN 0x03 give 0x02.
  const std::uint32_t mismatch = (levels_ ^ cn_latch_) & changed & cnen_;
  if ((cncon_ & 0x8000u) && mismatch) {
    cnstat_ |= mismatch;
    intc_.raise(cn_irq_);
  }
  for (const Listening &l : listeners_)
    if (l.pins & changed) l.listener(at, levels_, changed);
}

void Port::early_notification(Cycle at) const {
  throw SimError(name_ + ": a store stamped for cycle " + std::to_string(at) + " at cycle " +
                 std::to_string(cpu_.now()) + " changes a pin with change notification");
}

void Port::attach_dac(DacSink &sink) {
  if (dac_) throw SimError(name_ + ": a second converter attached to the low byte");
  dac_ = &sink;
}

std::uint32_t Port::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return ansel_;
    case 0x10: return tris_;
    case 0x20:
      // The latch takes the raw levels; ANSEL masks only the value returned, so analogue pins
      // still count for change notification.
      cn_latch_ = levels_;
      cnstat_ = 0;
      return levels_ & ~ansel_;
    case 0x30: return lat_;
    case 0x40: return odc_;
    case 0x50: return cnpu_;
    case 0x60: return cnpd_;
    case 0x70: return cncon_;
    case 0x80: return cnen_;
    default: return cnstat_;
  }
}

std::uint32_t Port::latched(std::uint32_t offset) { return offset == 0x20 ? lat_ : read(offset); }

void Port::write(std::uint32_t offset, std::uint32_t value) {
  value &= (offset == 0x70) ? 0xA000u : implemented_;
  switch (offset) {
    case 0x00: ansel_ = value; break;
    case 0x10: tris_ = value; break;
    case 0x20:  // a write to PORT goes to the latch
    case 0x30: lat_ = value; break;
    case 0x40: odc_ = value; break;
    case 0x50: cnpu_ = value; break;
    case 0x60: cnpd_ = value; break;
    case 0x70: cncon_ = value; break;
    case 0x80: cnen_ = value; break;
    default: cnstat_ = value; break;
  }
  resolve(cpu_.now());
}

template <typename Self, typename Archive>
void Port::state_fields(Self &self, Archive &a) {
  a.part(self.name_);
  a.io(self.ansel_, self.tris_, self.lat_, self.odc_, self.cnpu_, self.cnpd_, self.cncon_, self.cnen_, self.cnstat_);
  a.io(self.board_pullups_, self.levels_, self.cn_latch_, self.follow_latch_);
  a.expect("drivers on " + self.name_, self.externals_.size());
  for (auto &e : self.externals_) a.io(e.low, e.high);
}

void Port::save_state(StateWriter &out) const { state_fields(*this, out); }

// Levels and follow_latch_ come from the archive, with no resolve or publish, so listeners and the
// converter are not told.
void Port::load_state(StateReader &in) {
  state_fields(*this, in);
}

}  // namespace sim
