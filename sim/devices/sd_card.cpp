/*
 * Simulates an SD card on an SPI bus, byte by byte, over an image in memory or in a file. Each
 * exchange takes the card's next byte from out_, then hands the host's byte to take, which gathers
 * command frames or write data according to phase_. A full frame goes through execute to
 * execute_spi, which queues the reply and may start a transfer that later exchanges carry on as
 * simulated time passes. Written blocks are also kept in written_, so that a snapshot can be
 * restored onto the image.
 */
#include "sim/devices/sd_card.h"

#include <algorithm>
#include <filesystem>
#include "sim/kernel/state_archive.h"

namespace sim {

namespace {

constexpr std::uint8_t kIdle = 0x01, kIllegal = 0x04, kCrcError = 0x08, kAddressError = 0x20,
                       kParameterError = 0x40;
constexpr std::uint8_t kStartToken = 0xFE, kAccepted = 0x05, kWriteError = 0x0D, kOutOfRange = 0x08;
constexpr std::uint32_t kHcs = 1u << 30;
constexpr std::uint64_t kStandardLimit = 2ull << 30;  // bytes

// Feeds in the bytes top bit first, with the polynomial x^7 + x^3 + 1 and a start value of 0. The
// 7-bit result is sent above an end bit: 40 00 00 00 00 (CMD0) gives 0x4A, sent as 0x95.
std::uint8_t crc7(const std::uint8_t *p, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (p[i] >> bit & 1) ^ (crc >> 6 & 1);
      crc = static_cast<std::uint8_t>((crc << 1) & 0x7F);
      if (in) crc ^= 0x09;
    }
  }
  return crc;
}

std::uint16_t crc16(const std::uint8_t *p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint16_t>(p[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Puts `value` into bits [lsb, lsb + width) of a big-endian register of `bytes.size()` bytes.
void put_bits(std::vector<std::uint8_t> &bytes, unsigned lsb, unsigned width, std::uint32_t value) {
  const unsigned total = static_cast<unsigned>(bytes.size()) * 8;
  for (unsigned i = 0; i < width; ++i) {
    // Bit 0 is the lowest bit of the last byte: in 16 bytes, bit 126 is bit 6 of byte 0. Bits are
    // only ever set, so the field must be zero beforehand.
    const unsigned bit = lsb + i, byte = (total - 1 - bit) / 8;
    if (value >> i & 1) bytes[byte] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
}

}  // namespace

// --- CardImage

CardImage CardImage::open_file(const std::string &path) {
  CardImage image;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw SimError("sd card: cannot open image " + path + ": " + ec.message());
  if (size == 0 || size % kBlock) throw SimError("sd card: image " + path + " is not a whole number of 512-byte blocks");
  image.file_ = std::make_unique<std::fstream>(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!*image.file_) throw SimError("sd card: cannot open image " + path + " for reading and writing");
  image.path_ = path;
  image.blocks_ = size / kBlock;
  return image;
}

CardImage CardImage::in_memory(std::vector<std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % kBlock) throw SimError("sd card: a memory image must be whole 512-byte blocks");
  CardImage image;
  image.blocks_ = bytes.size() / kBlock;
  image.memory_ = std::move(bytes);
  return image;
}

// Checks no range itself: the caller must keep `block` below blocks(), as block_of and queue_block
// do.
void CardImage::read(std::uint64_t block, std::uint8_t *out) {
  if (!file_) {
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(block * kBlock), kBlock, out);
    return;
  }
  file_->seekg(static_cast<std::streamoff>(block * kBlock));
  file_->read(reinterpret_cast<char *>(out), kBlock);
  if (!*file_) throw SimError("sd card: reading block " + std::to_string(block) + " of " + path_ + " failed");
}

void CardImage::write(std::uint64_t block, const std::uint8_t *in) {
  if (!file_) {
    std::copy_n(in, kBlock, memory_.begin() + static_cast<std::ptrdiff_t>(block * kBlock));
    return;
  }
  file_->seekp(static_cast<std::streamoff>(block * kBlock));
  file_->write(reinterpret_cast<const char *>(in), kBlock);
  // Flushing brings a failed disk write to light here, while finish_write can still report it to
  // the host.
  file_->flush();
  if (!*file_) {
    // The stream keeps the block it could not write and would fail every later seek on it:
    // it is opened again, so reads go on and a later write may succeed (space freed).
    file_.reset();
    file_ = std::make_unique<std::fstream>(path_, std::ios::in | std::ios::out | std::ios::binary);
    throw SimError("sd card: writing block " + std::to_string(block) + " of " + path_ + " failed");
  }
}

// --- SdCard

SdCard::SdCard(const Port &cs_port, int cs_pin) : cs_port_(cs_port), cs_pin_(cs_pin) {}

void SdCard::insert(CardImage image, const Options &options) {
  if (options.ncr_bytes < 1 || options.ncr_bytes > 8) throw SimError("sd card: NCR must be 1 to 8 bytes");
  const std::uint64_t bytes = image.blocks() * CardImage::kBlock;
  // Automatic goes to high capacity only above the limit: an image of exactly 2 GiB stays
  // standard.
  high_ = options.capacity == Capacity::High || (options.capacity == Capacity::Automatic && bytes > kStandardLimit);
  if (!high_ && bytes > kStandardLimit) throw SimError("sd card: a standard-capacity card holds at most 2 GiB");
  if (high_ && options.version1) throw SimError("sd card: version 1 cards are standard capacity");
  image_.emplace(std::move(image));
  options_ = options;
  stats_ = {};
  power_up_clocks_ = 0;
  spi_mode_ = ready_ = app_next_ = acmd41_seen_ = was_selected_ = false;
  dead_ = fail_writes_ = write_error_ = false;
  last_bit_ = true;
  power_cut_after_.reset();
  phase_ = Phase::Command;
  frame_length_ = 0;
  out_.clear();
}

void SdCard::eject() { image_.reset(); }

// The outgoing byte is fetched before the incoming one is handled, so a reply starts no earlier
// than the next exchange. An empty slot or a dead card reads as 0xFF.
std::uint8_t SdCard::exchange(std::uint8_t mosi, Cycle now) {
  const bool selected = !cs_port_.level(cs_pin_);
  if (!image_ || dead_) return 0xFF;
  if (!selected) {
    std::uint8_t out = 0xFF;
    if (was_selected_) {
      out = last_bit_ ? 0xFF : 0x7F;  // DO is released after the first clock
      frame_length_ = 0;
      drop_transfer();
    }
    was_selected_ = false;
    if (!spi_mode_) power_up_clocks_ += 8;
    return out;
  }
  // The card drives DO from the first clock after select on, so the first bit reads high.
  const std::uint8_t out = next_output(now) | (was_selected_ ? 0 : 0x80);
  was_selected_ = true;
  last_bit_ = out & 1;
  take(mosi, now);
  return out;
}

// Deselecting abandons a reply, a pending read or an unfinished write, but not programming: a busy
// card is still busy when selected again.
void SdCard::drop_transfer() {
  out_.clear();
  if (phase_ != Phase::Busy) phase_ = Phase::Command;
}

// Queued bytes go out before the phase is looked at, so a reply precedes the busy zeros or the
// data block after it. A read still waiting for data_at_ gives 0xFF.
std::uint8_t SdCard::next_output(Cycle now) {
  if (out_.empty()) {
    if (phase_ == Phase::Busy) {
      if (now < busy_until_) return 0x00;
      phase_ = Phase::Command;
    }
    if ((phase_ == Phase::Read || phase_ == Phase::MultiRead) && now >= data_at_) queue_block(now);
  }
  if (out_.empty()) return 0xFF;
  const std::uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

void SdCard::take(std::uint8_t mosi, Cycle now) {
  switch (phase_) {
    case Phase::Busy: return;  // the card ignores the host while it programs
    case Phase::WriteToken:
      if (mosi == kStartToken) {
        phase_ = Phase::WriteData;
        data_.clear();
      }
      return;
    case Phase::WriteData:
      data_.push_back(mosi);
      // The two CRC bytes are gathered along with the data so that they are not taken for a
      // command; only the data is stored.
      if (data_.size() == CardImage::kBlock + 2) finish_write(now);
      return;
    default: break;
  }
  // Only a frame's first byte is tested: 0xFF filler is skipped, 0x40 to 0x7F starts a frame.
  // Reads come here too, so CMD12 can arrive while data goes out.
  if (frame_length_ == 0 && (mosi & 0xC0) != 0x40) return;  // not a start and transmission bit
  frame_[frame_length_++] = mosi;
  if (frame_length_ == sizeof frame_) {
    frame_length_ = 0;
    execute(now);
  }
}

// Replaces whatever is still queued, so anything that follows the reply must be appended
// afterwards. With ncr_bytes at 2, a reply of 0x00 goes out as FF FF 00.
void SdCard::respond(std::initializer_list<std::uint8_t> bytes) {
  out_.assign(static_cast<std::size_t>(options_.ncr_bytes), 0xFF);
  out_.insert(out_.end(), bytes);
}

void SdCard::execute(Cycle now) {
  const int index = frame_[0] & 0x3F;
  const std::uint32_t arg = static_cast<std::uint32_t>(frame_[1]) << 24 | frame_[2] << 16 | frame_[3] << 8 | frame_[4];
  const bool crc_ok = (frame_[5] & 1) && (frame_[5] >> 1) == crc7(frame_, 5);
  ++stats_.commands;
  if (!spi_mode_) {
    // Native mode: only a CMD0 whose CRC is right switches to SPI mode.
    if (index != 0 || !crc_ok) return;
    spi_mode_ = true;
  }
  const bool app = app_next_;
  // Cleared by each command in SPI mode, so a CMD55 prefix covers just the command after it.
  app_next_ = false;
  // CMD8 has its CRC checked in SPI mode too; other commands are carried out whatever theirs is.
  if (index == 8 && !crc_ok) {
    respond({static_cast<std::uint8_t>((ready_ ? 0 : kIdle) | kCrcError)});
    return;
  }
  execute_spi(index, arg, app, now);
}

void SdCard::execute_spi(int index, std::uint32_t arg, bool app, Cycle now) {
  const std::uint8_t idle = ready_ ? 0 : kIdle;
  const std::string name = std::string(app ? "ACMD" : "CMD") + std::to_string(index);
  if (app && index != 41) throw SimError("sd card: " + name + " is not modelled");
  // An idle card lets through just the commands used to reset, identify and initialise it; others
  // get 0x05 (idle and illegal command) or throw.
  if (!ready_ && index != 0 && index != 8 && index != 41 && index != 55 && index != 58) {
    if (index == 1 || index == 59) throw SimError("sd card: " + name + " is not modelled");
    respond({static_cast<std::uint8_t>(kIdle | kIllegal)});
    return;
  }
  if (phase_ == Phase::MultiRead && index == 12) {
    // The byte after CMD12 still belongs to the interrupted data. It is read before respond clears
    // the queue and put back in front: with ncr_bytes at 1 the host sees that byte, 0xFF, then
    // 0x00.
    const std::uint8_t stuff = out_.empty() ? 0xFF : out_.front();
    respond({0});
    out_.push_front(stuff);
    phase_ = Phase::Command;
    return;
  }
  // Any other command also ends a read that is under way.
  phase_ = Phase::Command;
  switch (index) {
    case 0:
      // Forgetting the first ACMD41 makes the initialisation time run afresh; SPI mode stays on.
      ready_ = acmd41_seen_ = false;
      respond({kIdle});
      return;
    case 8:
      // A version 2 card echoes the voltage nibble and the check byte: while idle, argument 0x1AA
      // is answered with 01 00 00 01 AA.
      if (options_.version1) respond({static_cast<std::uint8_t>(idle | kIllegal)});
      else respond({idle, 0x00, 0x00, static_cast<std::uint8_t>(arg >> 8 & 0x0F), static_cast<std::uint8_t>(arg)});
      return;
    case 9:
    case 10: {
      respond({0});
      out_.push_back(0xFF);  // NCX
      if (index == 9) queue_data(csd().data(), 16);
      else {
        const std::uint8_t cid[16] = {0x03, 'S', 'M', 'T', 'V', 'W', 'S', 'D', 0x10, 0x12, 0x34, 0x56, 0x78, 0x01, 0x8A, 0x01};
        queue_data(cid, 16);
      }
      return;
    }
    case 12: respond({kIllegal}); return;
    case 13:
      respond({0, static_cast<std::uint8_t>(write_error_ ? 0x04 : 0x00)});
      write_error_ = false;
      return;
    case 16: respond({static_cast<std::uint8_t>(high_ || arg == CardImage::kBlock ? 0 : kParameterError)}); return;
    case 17:
    case 18:
      if (const auto block = block_of(arg)) {
        block_ = *block;
        respond({0});
        phase_ = index == 17 ? Phase::Read : Phase::MultiRead;
        data_at_ = now + cycles_from_seconds(options_.access_seconds);
      }
      return;
    case 24:
      if (const auto block = block_of(arg)) {
        block_ = *block;
        respond({0});
        phase_ = Phase::WriteToken;
      }
      return;
    case 41:
      if (!app) break;
      // Only the first ACMD41 sets the end of initialisation, so polling does not push it back.
      if (!acmd41_seen_) {
        acmd41_seen_ = true;
        ready_at_ = now + cycles_from_seconds(options_.init_seconds);
      }
      // A high-capacity card never leaves the idle state for a host that does not know it.
      if (now >= ready_at_ && (!high_ || (arg & kHcs))) ready_ = true;
      respond({static_cast<std::uint8_t>(ready_ ? 0 : kIdle)});
      return;
    case 55:
      app_next_ = true;
      respond({idle});
      return;
    case 58: {
      // Bit 31 reports that power-up is finished, and bit 30 (high capacity) counts only from then
      // on: a ready high-capacity card gives C0FF8000, an idle one 00FF8000.
      const std::uint32_t ocr = 0x00FF8000u | (ready_ ? 0x80000000u : 0) | (ready_ && high_ ? 0x40000000u : 0);
      respond({idle, static_cast<std::uint8_t>(ocr >> 24), static_cast<std::uint8_t>(ocr >> 16),
               static_cast<std::uint8_t>(ocr >> 8), static_cast<std::uint8_t>(ocr)});
      return;
    }
    case 1: case 6: case 25: case 27: case 28: case 29: case 30: case 32: case 33: case 38: case 42:
    case 56: case 59:
      throw SimError("sd card: " + name + " is not modelled");
    default: break;
  }
  respond({static_cast<std::uint8_t>(idle | kIllegal)});
}

// High-capacity cards are addressed by block, standard ones by byte: there 1024 is block 2 and
// 1025 an address error. When the result is empty, the error reply is already queued and the
// caller must not start a transfer.
std::optional<std::uint64_t> SdCard::block_of(std::uint32_t arg) {
  std::uint64_t block = arg;
  if (!high_) {
    if (arg % CardImage::kBlock) {
      respond({kAddressError});
      return std::nullopt;
    }
    block = arg / CardImage::kBlock;
  }
  if (block >= image_->blocks()) {
    respond({kParameterError});
    return std::nullopt;
  }
  return block;
}

void SdCard::queue_data(const std::uint8_t *data, std::size_t n) {
  out_.push_back(kStartToken);
  out_.insert(out_.end(), data, data + n);
  const std::uint16_t crc = crc16(data, n);
  out_.push_back(static_cast<std::uint8_t>(crc >> 8));
  out_.push_back(static_cast<std::uint8_t>(crc));
}

void SdCard::queue_block(Cycle now) {
  if (block_ >= image_->blocks()) {
    out_.push_back(kOutOfRange);  // data error token: a multiple-block read ran off the end
    phase_ = Phase::Command;
    return;
  }
  std::uint8_t data[CardImage::kBlock];
  image_->read(block_, data);
  queue_data(data, sizeof data);
  ++stats_.blocks_read;
  ++block_;
  // A single read is over once its block is queued, since next_output drains out_ in any phase.
  // For a multiple read the next access time counts from now, while this block is still being
  // sent.
  if (phase_ == Phase::Read) phase_ = Phase::Command;
  else data_at_ = now + cycles_from_seconds(options_.access_seconds);
}

void SdCard::finish_write(Cycle now) {
  if (fail_writes_) {
    write_error_ = true;
    out_.assign({kWriteError});
    phase_ = Phase::Command;
    return;
  }
  // A count already reached loses this block: at 0, the first write never gets to the image. At 2,
  // the second block is stored and the card then dies without answering.
  if (power_cut_after_ && stats_.blocks_written >= *power_cut_after_) {
    dead_ = true;
    return;
  }
  try {
    auto it = written_.find(block_);
    Written first;
    // Only a block's first write saves the old contents, which load_written needs to undo it. The
    // entry is added once the image write has succeeded, so a failed first write leaves none.
    if (it == written_.end()) image_->read(block_, first.before.data());
    image_->write(block_, data_.data());
    if (it == written_.end()) it = written_.emplace(block_, first).first;
    std::copy_n(data_.begin(), CardImage::kBlock, it->second.now.begin());
  } catch (const SimError &) {
    // The host could not store the block (its disk is full): a write error, as a worn card
    // gives, so the firmware keeps the old file and the session its text.
    write_error_ = true;
    out_.assign({kWriteError});
    phase_ = Phase::Command;
    return;
  }
  ++stats_.blocks_written;
  if (block_written_) block_written_(block_);
  if (power_cut_after_ && stats_.blocks_written == *power_cut_after_) {
    dead_ = true;  // the block is on the card; the power went before the card could answer
    return;
  }
  out_.assign({kAccepted});
  phase_ = Phase::Busy;
  busy_until_ = now + cycles_from_seconds(options_.busy_seconds);
}

std::vector<std::uint8_t> SdCard::csd() const {
  std::vector<std::uint8_t> r(16, 0);
  const std::uint64_t blocks = image_->blocks();
  put_bits(r, 96, 8, 0x32);  // TRAN_SPEED: 25 MHz
  put_bits(r, 84, 12, 0x5B5);  // CCC
  put_bits(r, 22, 4, 9);       // WRITE_BL_LEN
  if (high_) {
    put_bits(r, 126, 2, 1);  // CSD version 2
    put_bits(r, 112, 8, 0x0E);  // TAAC
    put_bits(r, 80, 4, 9);
    // The field holds the size less one: 4 GiB is 8388608 blocks, stored as 8192 - 1 = 8191. The
    // minimum of 1 keeps a smaller image from wrapping below zero.
    put_bits(r, 48, 22, static_cast<std::uint32_t>(std::max<std::uint64_t>(blocks / 1024, 1) - 1));  // 512 KiB units
  } else {
    // The smallest unit (block length x multiplier) that lets C_SIZE fit 12 bits.
    unsigned bl_len = 9, mult = 0;
    // The host computes the size as (C_SIZE + 1) << (bl_len + mult + 2). For 2 GiB, mult rises to
    // 7 and then bl_len to 10, which leaves 4096 units, stored as 4095.
    while ((blocks * 512 >> (bl_len + mult + 2)) > 4096) {
      if (mult < 7) ++mult;
      else ++bl_len;
    }
    put_bits(r, 112, 8, 0x26);  // TAAC
    put_bits(r, 80, 4, bl_len);
    put_bits(r, 62, 12, static_cast<std::uint32_t>((blocks * 512 >> (bl_len + mult + 2)) - 1));
    put_bits(r, 47, 3, mult);
  }
  r[15] = static_cast<std::uint8_t>(crc7(r.data(), 15) << 1 | 1);
  return r;
}

// One field list serves both directions, with Self const when saving, so the order written and the
// order read cannot drift apart. Moving or adding a field changes the snapshot format.
template <typename Self, typename Archive>
void SdCard::state_fields(Self &self, Archive &a) {
  a.part("sd card");
  a.io(self.options_, self.high_, self.stats_.commands, self.stats_.blocks_read, self.stats_.blocks_written,
       self.power_up_clocks_);
  a.io(self.spi_mode_, self.ready_, self.app_next_, self.acmd41_seen_, self.was_selected_, self.last_bit_, self.dead_,
       self.fail_writes_, self.write_error_, self.power_cut_after_);
  a.io(self.ready_at_, self.data_at_, self.busy_until_, self.phase_, self.frame_, self.frame_length_, self.block_,
       self.data_, self.out_);
}

void SdCard::save_state(StateWriter &out, CardBlocks blocks) const {
  out.io(present());
  state_fields(*this, out);
  if (blocks == CardBlocks::None) return;
  out.expect("written card blocks", written_.size());
  for (const auto &[block, w] : written_) out.io(block, w.now);
}

// `blocks` must be the choice the snapshot was saved with, as it decides whether a block list
// follows the fields. Card presence is compared before any field is overwritten.
void SdCard::load_state(StateReader &in, CardBlocks blocks) {
  bool present_then = false;
  in.io(present_then);
  if (present_then != present())
    throw SimError(present_then ? "snapshot: it was taken with a card in the slot, and the slot is empty"
                                : "snapshot: it was taken with the slot empty, and a card is in it");
  state_fields(*this, in);
  if (blocks == CardBlocks::None) written_.clear();  // the image as it is, checked by its hash, is the card
  else load_written(in);
}

// Makes the image match the snapshot by touching only blocks written then or since. If this
// session wrote 5 and 7 and the snapshot lists 7 and 9, block 5 gets its old contents back, 7 is
// rewritten if it differs, and 9 is written.
void SdCard::load_written(StateReader &in) {
  std::map<std::uint64_t, std::array<std::uint8_t, CardImage::kBlock>> then;
  std::uint64_t count = 0;
  in.io(count);
  for (; count > 0; --count) {
    std::uint64_t block = 0;
    std::array<std::uint8_t, CardImage::kBlock> bytes;
    in.io(block, bytes);
    then.emplace(block, bytes);
  }
  if ((!then.empty() || !written_.empty()) && !image_) throw SimError("snapshot: written card blocks but no card");
  for (auto it = written_.begin(); it != written_.end();) {
    if (then.contains(it->first)) {
      ++it;
      continue;
    }
    image_->write(it->first, it->second.before.data());
    it = written_.erase(it);
  }
  for (const auto &[block, bytes] : then) {
    if (block >= image_->blocks()) throw SimError("snapshot: a written block lies beyond the card's end");
    auto it = written_.find(block);
    if (it == written_.end()) {
      Written w;
      // The contents from before must be read ahead of the write below, or a later restore could
      // not undo this block.
      image_->read(block, w.before.data());
      it = written_.emplace(block, w).first;
    } else if (it->second.now == bytes) {
      continue;
    }
    image_->write(block, bytes.data());
    it->second.now = bytes;
  }
}

}  // namespace sim
