// An SD card in SPI mode in the board's card slot, standard capacity (byte addresses) or
// high capacity (block addresses), its blocks kept in a disk image file or in memory.
//
// Modelled:
// - Power-up in native mode: only a CMD0 with chip select low and a valid CRC enters SPI
//   mode; the clocks sent with chip select high before it are counted.
// - Command frames (index, argument, CRC7; the end bit), a response after a configurable
//   NCR gap, R1, R1b, R2 (CMD13), R3 (CMD58), R7 (CMD8). CMD8's CRC is always checked (R1
//   with the CRC bit); CRC checking is otherwise off, as after power-up.
// - Initialisation: R1 = idle until the configured time after the first ACMD41 has passed;
//   a high-capacity card stays idle for an ACMD41 without HCS. While idle, commands other
//   than CMD0/8/55/41/58 get "illegal command". A version 1 card answers CMD8 "illegal".
// - CMD0/8/9/10/12/13/16/17/18/24/55/58, ACMD41. Reads: the data token after the configured
//   access time, 512 bytes, a real CRC16; CMD18 streams blocks until CMD12 (stuff byte, R1b).
//   Writes: start token, 512 bytes and CRC, data response, then busy (DO low) for the
//   configured programming time, written through to the image when accepted. Address errors
//   (unaligned byte address) and out-of-range blocks. CSD (version 1 or 2, from the size)
//   and a fixed CID.
// - Chip select: raising it drops a partial command and any transfer but not busy, which shows
//   again one clock after it is lowered; the card releases DO one clock after it rises (the
//   first byte read then carries the card's last bit in its top bit). With no card, DO reads 0xFF (the
//   slot's pull-up).
// - Faults on request: no card, a card that stops answering, write errors (data response
//   "write error" and CMD13 reporting it; also when the image file cannot take a block), a power cut after the Nth block write (the card is
//   dead from then on, and the Nth block is on the image).
// - Statistics: commands, blocks read and written.
//
// Not modelled (SimError): CMD1, CMD25 (multiple-block write), CMD59 (CRC on), erase, write
// protection, locking, the other application commands; partial blocks (CMD16 other than 512
// gives a parameter error); bit-level timing (DO changes per byte).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/periph/port.h"
#include "sim/periph/spi.h"

namespace sim {

// The card's blocks: an image file written through block by block, or memory.
class CardImage {
 public:
  static constexpr std::size_t kBlock = 512;
  static CardImage open_file(const std::string &path);  // SimError when it cannot be used
  static CardImage in_memory(std::vector<std::uint8_t> bytes);

  std::uint64_t blocks() const { return blocks_; }
  void read(std::uint64_t block, std::uint8_t *out);
  void write(std::uint64_t block, const std::uint8_t *in);

 private:
  std::unique_ptr<std::fstream> file_;
  std::string path_;
  std::vector<std::uint8_t> memory_;
  std::uint64_t blocks_ = 0;
};

// What a snapshot keeps of the card's blocks: those the machine has written (in memory,
// where the image file goes on being written after it), or none (a snapshot file, which
// names the card image by its hash instead).
enum class CardBlocks { Written, None };

class SdCard : public SpiDevice {
 public:
  enum class Capacity { Automatic, Standard, High };  // automatic: high above 2 GiB
  struct Options {
    Capacity capacity = Capacity::Automatic;
    bool version1 = false;          // an SD version 1 card (standard capacity only)
    double init_seconds = 0.02;     // first ACMD41 until the card is ready
    double access_seconds = 0.0002; // read command until its data token
    double busy_seconds = 0.001;    // programming time of one block
    int ncr_bytes = 2;              // 0xFF bytes before each response, 1 to 8

    template <typename Self, typename Archive>
    static void state_fields(Self &o, Archive &a) {
      a.io(o.capacity, o.version1, o.init_seconds, o.access_seconds, o.busy_seconds, o.ncr_bytes);
    }
  };
  struct Stats {
    std::uint64_t commands = 0, blocks_read = 0, blocks_written = 0;
  };

  // The card's chip select is pin `cs_pin` of `cs_port`. The slot starts empty.
  SdCard(const Port &cs_port, int cs_pin);

  void insert(CardImage image, const Options &options);
  void eject();
  bool present() const { return image_.has_value(); }

  // --- faults
  void stop_answering() { dead_ = true; }
  void fail_writes(bool on) { fail_writes_ = on; }
  void cut_power_after_writes(std::uint64_t n) { power_cut_after_ = n; }

  const Stats &stats() const { return stats_; }
  // Called with the number of each block as it is written to the image (a copy kept elsewhere
  // can follow the card block by block).
  void on_block_written(std::function<void(std::uint64_t block)> listener) { block_written_ = std::move(listener); }
  // Clocks sent with chip select high before the first CMD0 (at least 74 are due).
  std::uint64_t power_up_clocks() const { return power_up_clocks_; }

  std::uint8_t exchange(std::uint8_t mosi, Cycle now) override;

  // Snapshots: the protocol's state and, with CardBlocks::Written, the blocks written since
  // the card was first put in (loading writes them back to the image, and every other block
  // the machine wrote since gets back what it held before). The slot must hold a card as
  // the snapshot's did, or be empty as it was.
  void save_state(StateWriter &out, CardBlocks blocks) const;
  void load_state(StateReader &in, CardBlocks blocks);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);
  // A block the machine has written: what it held before the first write and what it holds now.
  struct Written {
    std::array<std::uint8_t, CardImage::kBlock> before{}, now{};
  };
  void load_written(StateReader &in);

  enum class Phase { Command, Read, MultiRead, WriteToken, WriteData, Busy };
  std::uint8_t next_output(Cycle now);
  void take(std::uint8_t mosi, Cycle now);
  void execute(Cycle now);
  void execute_spi(int index, std::uint32_t arg, bool app, Cycle now);
  void respond(std::initializer_list<std::uint8_t> bytes);
  std::optional<std::uint64_t> block_of(std::uint32_t arg);  // responds with the error itself
  void queue_data(const std::uint8_t *data, std::size_t n);
  void queue_block(Cycle now);
  void finish_write(Cycle now);
  void drop_transfer();
  std::vector<std::uint8_t> csd() const;

  const Port &cs_port_;
  int cs_pin_;
  std::optional<CardImage> image_;
  Options options_;
  bool high_ = false;
  Stats stats_;
  std::uint64_t power_up_clocks_ = 0;

  bool spi_mode_ = false, ready_ = false, app_next_ = false, acmd41_seen_ = false;
  bool was_selected_ = false, last_bit_ = true, dead_ = false, fail_writes_ = false, write_error_ = false;
  std::optional<std::uint64_t> power_cut_after_;
  std::function<void(std::uint64_t)> block_written_;
  Cycle ready_at_ = 0, data_at_ = 0, busy_until_ = 0;
  Phase phase_ = Phase::Command;
  std::uint8_t frame_[6] = {};
  std::size_t frame_length_ = 0;
  std::uint64_t block_ = 0;
  std::vector<std::uint8_t> data_;
  std::deque<std::uint8_t> out_;
  std::map<std::uint64_t, Written> written_;  // kept while the same card goes out and back in
};

}  // namespace sim
