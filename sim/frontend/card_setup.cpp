/*
 * Gets the card image ready before the board starts and lets the card be taken out and put back
 * while it runs. board_config() calls prepare_card(), which makes and formats a default image when
 * needed, has put_first_file() write one file straight into its FAT16 structures, and then opens
 * the image once as a test. CardSlot later works on the live card with the same kind of image
 * file, and toggle() also tells a session recording about each swap and about an image altered in
 * between.
 */
#include "sim/frontend/card_setup.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "sim/devices/fat_formatter.h"
#include "sim/devices/sd_card.h"
#include "sim/frontend/sha256.h"
#include "storage/fs_config.h"

namespace sim::frontend {

namespace {

constexpr std::size_t kSector = 512;

constexpr std::string_view kWelcomeLines[] = {
    "Welcome to tvwriter!",
    "",
    "Type to write; Enter starts a",
    "new line. Insert switches",
    "insert and overwrite.",
    "",
    "F1 or Ctrl+O  load a file",
    "F2 or Ctrl+S  save",
    "F4 or Ctrl+N  new text",
    "Shift+arrows  mark an area",
    "Ctrl+X Ctrl+C Ctrl+V",
    "              cut copy paste",
    "Home End      row start, end",
    "PageUp PageDown  page",
    "",
    "In the simulator:",
    "Ctrl+Q  quit",
    "Ctrl+P  screenshot (PNG)",
};

std::uint32_t get16(const std::vector<std::uint8_t> &s, std::size_t at) { return s[at] | s[at + 1] << 8; }
// Fields are little-endian: bytes 34 12 read as 0x1234. get16 returns an unsigned 32-bit value, so
// the shift by 16 cannot overflow a signed int.
std::uint32_t get32(const std::vector<std::uint8_t> &s, std::size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }
void put16(std::vector<std::uint8_t> &s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<std::uint8_t>(v);
  s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t> &s, std::size_t at, std::uint32_t v) {
  put16(s, at, v);
  put16(s, at + 2, v >> 16);
}

class SectorFile {
 public:
  // Opening for both reading and writing without truncation keeps the contents and fails when the
  // file does not exist.
  explicit SectorFile(const std::string &path) : f_(path, std::ios::in | std::ios::out | std::ios::binary), path_(path) {
    if (!f_) throw StartError("cannot open card image " + path);
  }
  std::vector<std::uint8_t> read(std::uint64_t lba, std::size_t count = 1) {
    std::vector<std::uint8_t> s(count * kSector);
    f_.seekg(static_cast<std::streamoff>(lba * kSector));
    f_.read(reinterpret_cast<char *>(s.data()), static_cast<std::streamsize>(s.size()));
    // A read that runs past the end of the image sets the fail state too, so a short image ends
    // here and not with zero-filled sectors.
    if (!f_) throw StartError("cannot read card image " + path_);
    return s;
  }
  void write(std::uint64_t lba, const std::vector<std::uint8_t> &s) {
    f_.seekp(static_cast<std::streamoff>(lba * kSector));
    f_.write(reinterpret_cast<const char *>(s.data()), static_cast<std::streamsize>(s.size()));
    // Flushed at once so that a failed write shows up in the check below and not unnoticed when
    // the file closes.
    f_.flush();
    if (!f_) throw StartError("cannot write card image " + path_);
  }

 private:
  std::fstream f_;
  std::string path_;
};

}  // namespace

std::string welcome_text() {
  std::string text;
  for (std::string_view line : kWelcomeLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void put_first_file(const std::string &image, std::string_view name, std::string_view text) {
  SectorFile card(image);
  const std::uint32_t start = get32(card.read(0), 446 + 8);  // the first partition
  const std::vector<std::uint8_t> boot = card.read(start);
  const std::uint32_t per_cluster = boot[13], reserved = get16(boot, 14), fats = boot[16];
  const std::uint32_t root_entries = get16(boot, 17), fat_size = get16(boot, 22);
  // A FAT32 volume has zero in both the 16-bit FAT size and the root entry count, so it is refused
  // here as well.
  if (get16(boot, 11) != kSector || fat_size == 0 || root_entries == 0 || per_cluster == 0)
    throw StartError("card image " + image + " is not a FAT16 volume");
  // Rounded up to whole clusters: at 4 sectors each, 2049 bytes take (2049 + 2047) / 2048 = 2. An
  // empty text takes none.
  const std::size_t clusters = (text.size() + per_cluster * kSector - 1) / (per_cluster * kSector);
  const std::uint32_t root = start + reserved + fats * fat_size;
  // A directory entry has 32 bytes, so 512 entries fill 32 sectors. The data area starts with
  // cluster 2, which makes this the first sector of the file.
  const std::uint32_t data = root + root_entries * 32 / kSector;

  // Clusters 2, 3, ... chained in every FAT copy.
  for (std::uint32_t copy = 0; copy < fats; ++copy) {
    const std::uint32_t lba = start + reserved + copy * fat_size;
    // Reading the sectors first keeps entries 0 and 1, which are reserved. Three clusters give
    // entry 2 = 3, entry 3 = 4 and entry 4 = 0xFFFF, the end of the chain.
    std::vector<std::uint8_t> fat = card.read(lba, ((2 + clusters) * 2 + kSector - 1) / kSector);
    for (std::size_t c = 0; c < clusters; ++c)
      put16(fat, (2 + c) * 2, c + 1 == clusters ? 0xFFFF : static_cast<std::uint32_t>(3 + c));
    card.write(lba, fat);
  }
  std::vector<std::uint8_t> dir = card.read(root);
  if (dir[0] != 0) throw StartError("card image " + image + " already holds files");
  // The name is stored without its dot, padded with spaces to 8 + 3 characters: README.TXT becomes
  // "README  TXT". A longer base or extension would run into the bytes that follow.
  std::fill(dir.begin(), dir.begin() + 11, ' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot), ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  std::copy(base.begin(), base.end(), dir.begin());
  std::copy(ext.begin(), ext.end(), dir.begin() + 8);
  dir[11] = 0x20;                   // archive
  // Created, last opened and written at the firmware's own fixed time stamp, the one the
  // machine gives the files it writes (the board has no clock); the image is the same each time.
  put16(dir, 14, FS_FIXED_TIME);
  put16(dir, 16, FS_FIXED_DATE);
  put16(dir, 18, FS_FIXED_DATE);
  put16(dir, 22, FS_FIXED_TIME);
  put16(dir, 24, FS_FIXED_DATE);
  // A file without data owns no cluster, which the entry shows as 0.
  put16(dir, 26, clusters ? 2 : 0);  // first cluster
  put32(dir, 28, static_cast<std::uint32_t>(text.size()));
  card.write(root, dir);
  // The clusters are consecutive, so one write covers them all; the rest of the last one is filled
  // with zeros.
  std::vector<std::uint8_t> bytes(clusters * per_cluster * kSector);
  std::copy(text.begin(), text.end(), bytes.begin());
  if (!bytes.empty()) card.write(data, bytes);
}

std::string CardSlot::eject() {
  if (!card_.present()) return "the card slot is empty already";
  card_.eject();
  return "card taken out";
}

std::string CardSlot::insert() {
  if (card_.present()) return "a card is in the slot already";
  if (image_.empty()) return "no card to put in (the run started with --no-card)";
  try {
    // The image is opened before the slot is touched, so a file that cannot be opened leaves the
    // slot empty.
    card_.insert(CardImage::open_file(image_), options_);
  } catch (const SimError &e) {
    return std::string("cannot put the card in: ") + e.what();
  }
  return "card put in: " + image_;
}

std::string CardSlot::toggle(Cycle now, KeyRecorder *recording) {
  const bool was_in = card_.present();
  // A recorded session notes an image that changed while the card was out: its replay
  // cannot make that change.
  const bool noted = recording && recording->notes() && !image_.empty();
  const auto checksum = [&]() -> std::string {
    try {
      return sha256_of_file(image_);
    } catch (const StartError &) {
      return "";  // unreadable: putting it back says why
    }
  };
  std::string changed;
  std::string message;
  if (was_in) {
    message = eject();
    if (noted) sha256_out_ = checksum();
  } else {
    if (noted && !sha256_out_.empty()) {
      // Taken before insert(), while the machine cannot yet write to the image, so a difference
      // comes from outside the run.
      const std::string now_sha256 = checksum();
      if (now_sha256 != sha256_out_) changed = now_sha256;
    }
    message = insert();
    if (!changed.empty() && card_.present()) message += " (changed while out: the recording's replay will refuse it)";
  }
  // Presence is compared again because insert() reports failure only in its message; a card that
  // did not go in is not recorded.
  if (recording && card_.present() != was_in) recording->card(now, !was_in, changed);
  return message;
}

std::string prepare_card(const Options &options, std::string &note) {
  if (options.no_card) return "";
  const std::string &path = options.card;
  // Only the default image is ever created. A path the user gave that does not exist is an error
  // below, so a mistyped name does not yield a new card.
  if (!options.card_given && !std::filesystem::exists(path)) {
    try {
      format_card_image(path);
      put_first_file(path, kWelcomeFileName, welcome_text());
    } catch (const std::exception &e) {
      // A half-made file left behind would pass the existence test on the next run and be used as
      // the card.
      std::filesystem::remove(path);
      throw StartError("cannot create the card image " + path + ": " + e.what());
    }
    note = "tvwriter: made a new card image " + path + " (64 MiB, FAT16) with " + std::string(kWelcomeFileName);
  }
  if (!std::filesystem::exists(path))
    throw StartError("there is no card image " + path + " (without --card the default " +
                     std::string(kDefaultCardImage) + " is made on first use)");
  try {
    // The opened image is dropped at once; this only turns a failure into a StartError before the
    // board is built.
    CardImage::open_file(path);
  } catch (const SimError &e) {
    throw StartError(std::string("cannot use the card image: ") + e.what());
  }
  return path;
}

BoardConfig board_config(const Options &options) {
  std::string note;
  BoardConfig config;
  config.keyboard_attached = !options.no_keyboard;
  config.card_image = prepare_card(options, note);
  if (!note.empty()) std::cerr << note << "\n";
  return config;
}

}  // namespace sim::frontend
