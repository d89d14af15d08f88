// The card model of the fuzz target and the SFR binding that puts it on SPI2 (see spi_card.h).
#include "fuzz/spi_card.h"

#include <cstring>
#include <deque>
#include <vector>

#include "platform/sfr.h"

namespace fuzzcard {
namespace {

template <std::uint32_t A>
constexpr std::uint32_t address(hostsfr::Reg<A>) {
  return A;
}

enum Fault { kBehave, kSilent, kGarbage, kError, kCorrupt, kBusy, kVanish, kReset };

struct Card {
  Disk disk;
  std::vector<std::uint8_t> faults;
  std::size_t next_fault = 0;
  bool present = false, selected = false, spi = false, idle = true, gone = false, corrupted = false;
  int acmd41_left = 2;
  std::uint8_t frame[6] = {};
  std::size_t frame_length = 0;
  std::deque<std::uint8_t> out;
  enum Phase { kCommand, kWriteToken, kWriteData } phase = kCommand;
  std::uint32_t block = 0;
  int write_fault = kBehave;
  std::uint8_t fault_arg = 0;
  std::vector<std::uint8_t> data;
  std::uint32_t busy = 0;
  std::uint8_t miso = 0xFF;
};
Card card;  // the one card of the fuzz process; insert() starts it afresh

// The next command's fault; its upper bits are an argument (a garbage byte, a busy length).
int draw() {
  if (card.next_fault >= card.faults.size()) return kBehave;
  const std::uint8_t b = card.faults[card.next_fault++];
  card.fault_arg = b;
  return b & 7;
}

void reply(std::initializer_list<std::uint8_t> bytes) {
  card.out.push_back(0xFF);  // NCR: one byte before the response
  card.out.insert(card.out.end(), bytes);
}

void read_block(int fault) {
  if (fault == kError) {
    card.out.push_back(0x08);  // error token: out of range
    return;
  }
  std::uint8_t buf[512];
  card.disk.read(card.block, buf);
  if (fault == kCorrupt) {
    buf[card.fault_arg % 512] ^= 0x20;
    card.corrupted = true;
  }
  card.out.push_back(0xFF);
  card.out.push_back(0xFE);
  card.out.insert(card.out.end(), buf, buf + 512);
  card.out.push_back(0x12);  // CRC16, not checked
  card.out.push_back(0x34);
}

void finish_write() {
  card.phase = Card::kCommand;
  if (card.write_fault == kError) {
    card.out.push_back(card.fault_arg & 8 ? 0x0B : 0x0D);  // CRC error, write error
    return;
  }
  if (card.write_fault == kCorrupt) {
    card.data[card.fault_arg % 512] ^= 0x01;
    card.corrupted = true;
  }
  card.disk.write(card.block, card.data.data());
  card.out.push_back(0x05);
  // Busy for a while; the longest ones outlast the driver's time-out.
  card.busy = card.write_fault == kBusy ? (card.fault_arg >= 0xF0 ? 0xFFFFFFFFu : card.fault_arg * 64u) : 2u;
}

void execute() {
  const std::uint8_t cmd = card.frame[0] & 0x3F;
  const std::uint32_t arg = static_cast<std::uint32_t>(card.frame[1]) << 24 | card.frame[2] << 16 | card.frame[3] << 8 | card.frame[4];
  card.frame_length = 0;
  if (!card.spi) {
    if (cmd != 0 || card.frame[5] != 0x95) return;  // native mode: only CMD0 with its CRC
    card.spi = true;
  }
  const int fault = draw();
  switch (fault) {
    case kVanish: card.gone = true; return;
    case kSilent: return;
    case kGarbage: reply({static_cast<std::uint8_t>(card.fault_arg ^ 0x5A), card.fault_arg}); return;
    case kReset: card.idle = true; reply({0x01}); return;
    default: break;
  }
  const std::uint8_t idle = card.idle ? 0x01 : 0x00;
  const std::uint8_t error = fault == kError ? 0x04 : 0x00;  // illegal command
  switch (cmd) {
    case 0: card.idle = true; card.acmd41_left = 2; reply({0x01}); return;
    case 8: reply({static_cast<std::uint8_t>(idle | error), 0x00, 0x00, 0x01, static_cast<std::uint8_t>(arg)}); return;
    case 13: reply({error, 0x00}); return;
    case 16: reply({static_cast<std::uint8_t>(idle | error)}); return;
    case 41:
      if (--card.acmd41_left <= 0) card.idle = false;
      reply({static_cast<std::uint8_t>((card.idle ? 0x01 : 0x00) | error)});
      return;
    case 55: reply({static_cast<std::uint8_t>(idle | error)}); return;
    case 58: reply({static_cast<std::uint8_t>(idle | error), 0xC0, 0xFF, 0x80, 0x00}); return;  // powered up, high capacity
    case 17:
      if (card.idle) return reply({0x05});
      card.block = arg;
      reply({0x00});
      read_block(fault);
      return;
    case 24:
      if (card.idle) return reply({0x05});
      card.block = arg;
      card.write_fault = fault;
      card.phase = Card::kWriteToken;
      reply({0x00});
      return;
    default: reply({0x04}); return;
  }
}

void take(std::uint8_t mosi) {
  switch (card.phase) {
    case Card::kWriteToken:
      if (mosi == 0xFE) {
        card.phase = Card::kWriteData;
        card.data.clear();
      }
      return;
    case Card::kWriteData:
      card.data.push_back(mosi);
      if (card.data.size() == 512 + 2) {
        card.data.resize(512);
        finish_write();
      }
      return;
    case Card::kCommand:
      if (card.frame_length == 0 && (mosi & 0xC0) != 0x40) return;
      card.frame[card.frame_length++] = mosi;
      if (card.frame_length == 6) execute();
      return;
  }
}

std::uint8_t exchange(std::uint8_t mosi) {
  if (!card.present || card.gone || !card.selected) return 0xFF;
  std::uint8_t v = 0xFF;
  if (!card.out.empty()) {
    v = card.out.front();
    card.out.pop_front();
  } else if (card.busy) {
    card.busy--;
    v = 0x00;
  }
  take(mosi);
  return v;
}

}  // namespace

void insert(const Disk &disk, const std::uint8_t *faults, std::size_t n) {
  card = Card{};
  card.disk = disk;
  card.faults.assign(faults, faults + n);
  card.present = true;
}

bool data_corrupted() { return card.corrupted; }

}  // namespace fuzzcard

// The SFRs of the driver: SPI2 always has its byte ready; RA0 selects the card.
std::uint32_t hostsfr::read(std::uint32_t addr) {
  using fuzzcard::address;
  if (addr == address(SPI2STAT)) return 1;  // RBF
  if (addr == address(SPI2BUF)) return fuzzcard::card.miso;
  return 0;
}

void hostsfr::write(std::uint32_t addr, std::uint32_t value) {
  using fuzzcard::address;
  using fuzzcard::card;
  if (addr == address(SPI2BUF)) {
    card.miso = fuzzcard::exchange(static_cast<std::uint8_t>(value));
  } else if (addr == address(LATASET) && (value & 1)) {
    card.selected = false;  // a raised select drops a partial command or block
    card.frame_length = 0;
    card.phase = fuzzcard::Card::kCommand;
    card.out.clear();
  } else if (addr == address(LATACLR) && (value & 1)) {
    card.selected = true;
  }
}
