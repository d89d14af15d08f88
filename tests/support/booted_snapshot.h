// The booted editor's snapshot for tests that start from it: made once per test program and
// build, by the first test that boots, and kept under the build directory; every later test
// of that program loads it instead of running the start-up. A snapshot is kept only where the
// start-up wrote nothing to the card, whose image is then made again the same way by each
// test (mkfs.fat --invariant, the first-run card's formatter).
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/machine.h"
#include "sim/kernel/build_identity.h"
#include "sim/kernel/state_archive.h"

namespace testsupport {

// Brings a machine just powered on to the booted editor: from the snapshot named by `key`
// (what the boot depends on besides the build: the processor, the card as made, the board's
// settings) when this build has one, else by `boot`, saving the snapshot after it. Whether
// the editor is up.
inline bool boot_from_snapshot(sim::Machine &machine, const std::string &key, const std::function<bool()> &boot) {
  std::string build = sim::build_identity();
  build = build.substr(build.rfind(' ') + 1);
  const std::filesystem::path dir = std::filesystem::path(TVW_BINARY_DIR) / "booted";
  const std::filesystem::path path = dir / (build + "-" + key + ".snap");
  if (machine.now() == 0 && std::filesystem::exists(path)) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    sim::StateReader reader(bytes);
    machine.load_state(reader, sim::CardBlocks::None);
    reader.expect_end();
    return true;
  }
  if (!boot()) return false;
  if (machine.board().card.stats().blocks_written == 0 && machine.at_rest()) {
    sim::StateWriter out;
    machine.save_state(out, sim::CardBlocks::None);
    // Written whole under a name of its own, then renamed: tests of the program run at once.
    // Where it cannot be written the tests go on booting.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path part = path.string() + "." + std::to_string(getpid());
    std::ofstream file(part, std::ios::binary);
    file.write(reinterpret_cast<const char *>(out.data().data()), static_cast<std::streamsize>(out.data().size()));
    if (file.flush()) std::filesystem::rename(part, path, ec);
    else std::filesystem::remove(part, ec);
  }
  return true;
}

}  // namespace testsupport
