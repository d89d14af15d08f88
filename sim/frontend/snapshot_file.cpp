/*
 * Writes a machine between frames to one archive and reads it back. The archive is a tag, a head
 * that says what the state belongs to, then the machine's state, and loading must read them in the
 * order saving wrote them. The head is compared with the running build, program and card before
 * the state reaches the machine, so a mismatch there leaves the machine as it was.
 */
#include "sim/frontend/snapshot_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "sim/frontend/card_setup.h"
#include "sim/frontend/sha256.h"
#include "sim/kernel/build_identity.h"
#include "sim/kernel/input_file.h"
#include "sim/kernel/state_archive.h"
#include "sim/m4k/m4k_core.h"

namespace sim::frontend {

namespace {

constexpr std::string_view kFileTag = "tvwriter snapshot";
constexpr std::uint32_t kFileVersion = 1;
constexpr std::uint64_t kMaxSnapshotBytes = 256u << 20;


// What the processor runs: the chip image's flash by its digest, or this build's firmware.
std::string program_identity(const Machine &machine) {
  const chip::M4kCore *core = machine.chip_core();
  // A fixed text is enough here, because the build identity in the head already tells one native
  // firmware from another.
  if (!core) return "the native firmware";
  const chip::FlashImage &image = core->image();
  std::string flash(image.program.begin(), image.program.end());
  // Program and boot flash are digested back to back, so a change in either gives another
  // identity.
  flash.append(image.boot.begin(), image.boot.end());
  return "the chip image with SHA-256 " + sha256_of(flash);
}

struct Head {
  std::uint32_t version = 0;
  std::string build, program, card_name, card_sha256;
  Cycle at = 0;
  std::vector<std::uint8_t> front_end;

  // Self lets this one list take a const Head for writing and a mutable one for reading. The order
  // of the fields is the order in the file, so changing it changes the format that kFileVersion
  // numbers.
  template <typename Self, typename Archive>
  static void state_fields(Self &h, Archive &a) {
    a.io(h.version, h.build, h.program, h.card_name, h.card_sha256, h.at, h.front_end);
  }
};

}  // namespace


void save_snapshot_file(const std::string &path, const Machine &machine, const std::string &card_image,
                        const std::vector<std::uint8_t> &front_end) {
  StateWriter out;
  out.part(kFileTag);
  const Head head{kFileVersion,
                  build_identity(),
                  program_identity(machine),
                  card_image,
                  card_image.empty() ? "" : sha256_of_file(card_image),
                  machine.now(),
                  front_end};
  out.io(head);
  machine.save_state(out, CardBlocks::None);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(out.data().data()), static_cast<std::streamsize>(out.data().size()));
  // A failed open or write leaves the stream in a failed state, so this one test catches those as
  // well as the flush.
  if (!file.flush()) throw std::runtime_error(std::strerror(errno));
}

std::vector<std::uint8_t> load_snapshot_file(const std::string &path, Machine &machine, const std::string &card_image) {
  std::string why;
  const std::optional<std::string> text = read_input_file(path, kMaxSnapshotBytes, why);
  if (!text) throw StartError("the snapshot " + path + " " + why);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(text->data()), text->size());
  const std::string refused = "the snapshot " + path + " ";
  try {
    StateReader in(bytes);
    in.part(kFileTag);
    Head head;
    in.io(head);
    if (head.version != kFileVersion)
      throw StartError(refused + "is of format version " + std::to_string(head.version) + "; this tvwriter reads version " +
                       std::to_string(kFileVersion));
    if (head.build != build_identity())
      throw StartError(refused + "was made by another build of tvwriter (" + head.build + "; this is " + build_identity() +
                       "): snapshots load only into the build that made them");
    if (const std::string mine = program_identity(machine); head.program != mine)
      throw StartError(refused + "was taken of a machine running " + head.program + ", and this one runs " + mine);
    // True when just one side has a card. Two differing names pass here, since the digest below
    // decides, and a renamed copy is accepted.
    if (head.card_name.empty() != card_image.empty())
      throw StartError(refused + (head.card_name.empty() ? "was taken with the card slot empty, and this run has the card " + card_image
                                                         : "was taken with the card " + head.card_name + ", and this run has none"));
    if (!card_image.empty()) {
      if (const std::string now = sha256_of_file(card_image); now != head.card_sha256)
        throw StartError(refused + "was taken with the card " + head.card_name + " as it was then (SHA-256 " +
                         head.card_sha256 + "), and the card " + card_image + " differs (SHA-256 " + now + ")");
    }
    // CardBlocks::None must match the call in save_snapshot_file, or the reader would expect other
    // contents than were written.
    machine.load_state(in, CardBlocks::None);
    in.expect_end();
    return std::move(head.front_end);
  } catch (const SimError &e) {
    throw StartError(refused + "cannot be loaded: " + e.what());
  }
}

Machine &start_machine(const Options &options, const BoardConfig &config, Machine &machine) {
  // The front end's part is dropped here. Returning the machine lets a constructor load the
  // snapshot within its initialiser list, as TerminalRun does before attaching gdb.
  if (options.load_state_file) load_snapshot_file(*options.load_state_file, machine, config.card_image);
  return machine;
}

}  // namespace sim::frontend
