// A VCD (value change dump) trace of board signals, for GTKWave, PulseView and sigrok.
//
// Any named signal of 1 to 64 bits can be declared and changed by whoever owns it; pins of
// a port can be followed directly (one pin as a wire, or adjacent pins as a bus). sigrok
// (libsigrok 0.5) reads 1-bit wires only and decodes nothing from a file that has a bus, so
// a trace meant for it declares wires alone. Times are
// cycles of the system clock written in a fixed unit (1 ns by default; 10 ns, 100 ns or
// 1 us give smaller files for slow signals), rounded to the nearest unit. Every signal is
// declared before the first change is recorded; the header then goes out with the
// initial values. A change to the same value is not written. The writer may be destroyed
// before the ports it follows: their listeners then do nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/kernel/types.h"
#include "sim/periph/port.h"

namespace sim {

class VcdWriter {
 public:
  // Opens `path` for writing (a SimError if it cannot); `ns_per_unit` is 1, 10, 100 or 1000.
  explicit VcdWriter(const std::string &path, unsigned ns_per_unit = 1);
  ~VcdWriter();
  VcdWriter(const VcdWriter &) = delete;
  VcdWriter &operator=(const VcdWriter &) = delete;

  // Declares a signal with its value at the start; the result names it in change().
  int add_signal(const std::string &name, unsigned width, std::uint64_t initial);
  void change(int signal, Cycle at, std::uint64_t value);
  // Follows `width` adjacent pins of a port from `first_pin` (bit 0) as one signal.
  void trace_pins(Port &port, int first_pin, unsigned width, const std::string &name);
  void trace_pin(Port &port, int pin, const std::string &name) { trace_pins(port, pin, 1, name); }
  // The trace goes on to `at` (a timestamp without changes when it is later than the last
  // change): readers that turn the trace into samples (sigrok) then see the last changes too.
  void mark_time(Cycle at);
  // Writes out what is buffered (the header too, if no change has come yet).
  void flush();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace sim
