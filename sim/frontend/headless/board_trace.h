// The --vcd trace of a run: any of the keyboard's lines (ps2_clk, ps2_data), the card's lines
// (sd_sck, sd_mosi, sd_miso, sd_cs) and the converter's inputs (dac0..dac4), each a wire.
//
// The pins the firmware drives directly are followed as they change. SPI2 is modelled a byte
// at a time, so its three lines are drawn from each byte as the peripheral clocks it out
// (mode 0: SCK idles low, the data bits go out most significant first and change at the
// falling edges, eight clocks over the byte's time) by a tap between SPI2 and the card. A
// byte is known only when it ends, so every change waits a while in a buffer that puts them
// in time order before the writer gets them.
#pragma once
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/devices/vcd_writer.h"

namespace sim::frontend {

class BoardTrace : public SpiDevice {
 public:
  // Starts tracing the lines `signals` names (of kTraceSignals) on `board`; SimError when
  // `path` cannot be written. The board may outlive the trace (its listeners then do
  // nothing), not the other way round.
  BoardTrace(Board &board, const std::string &path, const std::vector<std::string> &signals);
  ~BoardTrace() override;
  BoardTrace(const BoardTrace &) = delete;
  BoardTrace &operator=(const BoardTrace &) = delete;

  // Writes out every change so far, and the time now: the trace lasts as long as the run.
  void flush();
  // A signal of another source (declared before the run), and its changes in any order
  // within the buffer's horizon.
  int add_signal(const std::string &name, unsigned width, std::uint64_t initial);
  void record(Cycle at, int signal, std::uint64_t value) { lanes_->record(at, signal, value); }

  std::uint8_t exchange(std::uint8_t mosi, Cycle now) override;

 private:
  // Longer than the slowest SPI byte (16 x 8192 cycles at the largest divisor).
  static constexpr Cycle kHorizon = 16 * 8192;
  struct Change {
    Cycle at;
    int signal;
    std::uint64_t value;
  };
  struct Lanes {
    explicit Lanes(const std::string &path) : vcd(path, 10) {}
    void record(Cycle at, int signal, std::uint64_t value);
    void flush(Cycle now);
    VcdWriter vcd;
    std::deque<Change> pending;  // by time
  };
  void follow(Port &port, int pin, const std::string &name);
  // The converter's inputs in one listener: they change together, every few cycles.
  void follow_dac(Port &port);

  Board &board_;
  std::shared_ptr<Lanes> lanes_;
  bool tapped_ = false;  // between SPI2 and the card
  int sck_ = -1, mosi_ = -1, miso_ = -1;  // -1: not traced
  std::array<int, 5> dac_{-1, -1, -1, -1, -1};
};

}  // namespace sim::frontend
