/*
 * Builds a VCD text trace in memory and writes it to a file in large pieces. Signals are declared
 * first and are known by their index; the header, with their starting values, goes out ahead of
 * the first change, time mark or flush, and after it no signal can be added. Each change is
 * masked, compared with the stored value, converted to time units and appended under a timestamp,
 * so times must not run backwards.
 */
#include "sim/devices/vcd_writer.h"

#include <fstream>
#include <vector>

namespace sim {

struct VcdWriter::Impl {
  struct Signal {
    std::string name, id;
    unsigned width;
    std::uint64_t value;
  };

  std::ofstream out;
  std::string buf;  // what goes out next, written a large piece at a time
  std::string path;
  unsigned ns_per_unit;
  std::vector<Signal> signals;
  static constexpr std::size_t kChunk = 1 << 16;
  bool header_written = false;
  std::uint64_t last_time = 0;
  bool time_written = false;

  // Identifier codes of the format: printable characters '!' to '~', more of them as needed.
  static std::string id_for(std::size_t n) {
    // Base 94 with the lowest digit first: 0 gives '!', 93 gives '~', and 94 gives '!' followed by
    // a double quote. Codes stay unique because the last character of a longer code is never '!',
    // the zero digit.
    std::string id;
    do {
      id += static_cast<char>('!' + n % 94);
      n /= 94;
    } while (n);
    return id;
  }

  void value(const Signal &s, std::uint64_t v) {
    if (s.width == 1) {
      buf += v & 1 ? '1' : '0';
      buf += s.id;
      buf += '\n';
      return;
    }
    buf += 'b';
    bool leading = true;
    // Leading zeros are dropped, but bit 0 is written regardless so that zero still has a digit:
    // at width 8, 5 becomes b101 and 0 becomes b0.
    for (int bit = static_cast<int>(s.width) - 1; bit >= 0; --bit) {
      const bool one = v >> bit & 1;
      if (one) leading = false;
      if (!leading || bit == 0) buf += one ? '1' : '0';
    }
    buf += ' ';
    buf += s.id;
    buf += '\n';
  }

  void write_out() {
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.clear();
    if (!out) throw SimError("vcd " + path + ": write failed");
  }

  void header() {
    if (header_written) return;
    header_written = true;
    const char *unit = ns_per_unit == 1 ? "1 ns" : ns_per_unit == 10 ? "10 ns" : ns_per_unit == 100 ? "100 ns" : "1 us";
    buf += "$version tvwriter board simulator $end\n$timescale " + std::string(unit) + " $end\n$scope module board $end\n";
    for (const Signal &s : signals)
      buf += "$var wire " + std::to_string(s.width) + ' ' + s.id + ' ' + s.name + " $end\n";
    buf += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (const Signal &s : signals) value(s, s.value);
    buf += "$end\n";
  }

  // Cycles of 88/5040 us (the 57.272727 MHz clock) in units, rounded: cycles x 1100 / 63 ns.
  std::uint64_t units(Cycle c) const {
    // Adding half the divisor rounds to nearest: with 10 ns units d is 630, so 1 cycle (17.46 ns)
    // gives (1100 + 315) / 630 = 2.
    const std::uint64_t d = 63ull * ns_per_unit;
    return (c * 1100 + d / 2) / d;
  }

  void timestamp(std::uint64_t t) {
    if (time_written && t == last_time) return;
    buf += '#';
    buf += std::to_string(t);
    buf += '\n';
    last_time = t;
    time_written = true;
  }

  void change(int signal, Cycle at, std::uint64_t v) {
    Signal &s = signals.at(static_cast<std::size_t>(signal));
    // Bits above the width are cut before the comparison, so they cannot count as a change. A
    // 64-bit signal skips this because a shift by 64 is undefined.
    if (s.width < 64) v &= (std::uint64_t{1} << s.width) - 1;
    if (v == s.value) return;
    const std::uint64_t t = units(at);
    // The check is in rounded units, so cycles out of order within one unit still pass. A
    // mark_time() beyond this change makes it fail too.
    if (t < last_time) throw SimError("vcd " + path + ": signal " + s.name + " changed back in time");
    header();  // with the values before this change
    s.value = v;
    timestamp(t);
    value(s, v);
    if (buf.size() >= kChunk) write_out();
  }
};

VcdWriter::VcdWriter(const std::string &path, unsigned ns_per_unit) : impl_(std::make_shared<Impl>()) {
  if (ns_per_unit != 1 && ns_per_unit != 10 && ns_per_unit != 100 && ns_per_unit != 1000)
    throw SimError("vcd " + path + ": the time unit must be 1, 10, 100 or 1000 ns");
  impl_->path = path;
  impl_->ns_per_unit = ns_per_unit;
  impl_->out.open(path, std::ios::out | std::ios::trunc);
  if (!impl_->out) throw SimError("vcd " + path + ": cannot open for writing");
}

VcdWriter::~VcdWriter() {
  // Writes to the stream directly because write_out() throws on failure, and an exception leaving
  // a destructor ends the program.
  impl_->header();
  impl_->out.write(impl_->buf.data(), static_cast<std::streamsize>(impl_->buf.size()));
  impl_->out.flush();
}

int VcdWriter::add_signal(const std::string &name, unsigned width, std::uint64_t initial) {
  if (impl_->header_written) throw SimError("vcd " + impl_->path + ": signal " + name + " declared after the first change");
  if (width < 1 || width > 64) throw SimError("vcd " + impl_->path + ": signal " + name + " must have 1 to 64 bits");
  for (const Impl::Signal &s : impl_->signals)
    if (s.name == name) throw SimError("vcd " + impl_->path + ": signal " + name + " declared twice");
  const std::uint64_t mask = width < 64 ? (std::uint64_t{1} << width) - 1 : ~std::uint64_t{0};
  impl_->signals.push_back({name, Impl::id_for(impl_->signals.size()), width, initial & mask});
  return static_cast<int>(impl_->signals.size()) - 1;
}

void VcdWriter::change(int signal, Cycle at, std::uint64_t value) { impl_->change(signal, at, value); }

void VcdWriter::trace_pins(Port &port, int first_pin, unsigned width, const std::string &name) {
  if (first_pin < 0 || width < 1 || first_pin + width > 32)
    throw SimError("vcd " + impl_->path + ": signal " + name + " lies outside the port's 32 pins");
  // Built in 64 bits so that a width of 32 does not shift a 32-bit value by 32. Pins 4 to 6 give 7
  // << 4 = 0x70, and levels of 0x50 then read as 5.
  const std::uint32_t mask = static_cast<std::uint32_t>(((std::uint64_t{1} << width) - 1) << first_pin);
  const int id = add_signal(name, width, (port.levels() & mask) >> first_pin);
  // The listener stays with the port; a shared pointer in it would keep the file open after the
  // writer is gone.
  std::weak_ptr<Impl> weak = impl_;
  port.listen(mask, [weak, id, mask, first_pin](Cycle now, std::uint32_t levels, std::uint32_t) {
    if (const auto impl = weak.lock()) impl->change(id, now, (levels & mask) >> first_pin);
  });
}

void VcdWriter::mark_time(Cycle at) {
  const std::uint64_t t = impl_->units(at);
  if (impl_->time_written && t <= impl_->last_time) return;
  impl_->header();
  impl_->timestamp(t);
}

void VcdWriter::flush() {
  impl_->header();
  impl_->write_out();
  impl_->out.flush();
}

}  // namespace sim
