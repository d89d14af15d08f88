// Saving and loading a text of 20,000 characters on the simulated board's default card
// (FAT16, 2 KiB clusters) through the SD card driver, in 256-byte writes and reads, as the
// editor's save and load do. Counted: blocks read and written, and simulated time at the
// driver's clock (14.3 MHz; the card model's 0.2 ms access and 1 ms programming time per
// block included). The writes are set against the least any FAT layer needs for the file:
// its data sectors, each FAT sector its chain touches in both FATs, and the directory sector.
// Goal: at most 1.25 times the least, for a new file and for a file saved again. The mount
// (card identification at 398 kHz, the card model's 20 ms initialisation) is shown apart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "editor/boardpins.h"
#include "storage/fs.h"
#include "platform/host/binding.h"
#include "platform/sfr.h"
#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"

namespace {

constexpr std::size_t kCharacters = 20000, kChunk = 256;
constexpr std::uint64_t kClusterBytes = 2048, kFatEntriesPerSector = 256, kFatCopies = 2;

std::function<void()> body;  // run by the entry after the start-up pin setup

int bench_entry() {
  initports();
  body();
  return 0;
}

// The text as the editor writes it: lines of 20 to 70 characters, CR LF line ends.
std::string file_bytes() {
  std::string s;
  unsigned x = 12345;
  for (std::size_t chars = 0, line = 0; chars < kCharacters; ++chars) {
    x = x * 1103515245u + 12345u;
    if (line >= 20 + (x >> 16) % 50) {
      s += "\r\n";
      line = 0;
    } else {
      s += static_cast<char>('a' + (x >> 8) % 26);
      ++line;
    }
  }
  return s;
}

// Least block writes for a file of `bytes` whose chain starts at cluster `first`.
std::uint64_t least_writes(std::uint64_t bytes, std::uint64_t first) {
  const std::uint64_t clusters = (bytes + kClusterBytes - 1) / kClusterBytes;
  const std::uint64_t fat_sectors = (first + clusters - 1) / kFatEntriesPerSector - first / kFatEntriesPerSector + 1;
  return (bytes + 511) / 512 + fat_sectors * kFatCopies + 1;
}

struct Cost {
  std::uint64_t reads = 0, writes = 0;
  double seconds = 0;
};

// Runs `what` on the board and returns what it cost.
Cost measure(const std::function<void()> &what) {
  sim::Board &b = platform_host_board();
  const auto before = b.card.stats();
  const sim::Cycle start = b.cpu.now();
  what();
  return {b.card.stats().blocks_read - before.blocks_read, b.card.stats().blocks_written - before.blocks_written,
          sim::seconds_from_cycles(b.cpu.now() - start)};
}

void save(const std::string &bytes, bool &ok) {
  FSFILE *f = FSfopen("TEXT.TXT", "WRITE");
  ok = f != nullptr;
  for (std::size_t i = 0; ok && i < bytes.size(); i += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - i);
    ok = FSfwrite(bytes.data() + i, 1, n, f) == n;
  }
  if (f) ok = FSfclose(f) == 0 && ok;
}

void report(benchmark::State &state, const char *name, const Cost &c, std::uint64_t least) {
  const std::string n = name;
  state.counters[n + "_reads"] = static_cast<double>(c.reads);
  state.counters[n + "_writes"] = static_cast<double>(c.writes);
  state.counters[n + "_ms"] = c.seconds * 1000;
  if (least) {
    state.counters[n + "_least_writes"] = static_cast<double>(least);
    state.counters[n + "_ratio"] = static_cast<double>(c.writes) / static_cast<double>(least);
  }
}

void BM_SaveAndLoad20000Characters(benchmark::State &state) {
  const std::string image = "/tmp/tvw-bench-storage-" + std::to_string(getpid()) + ".img";
  const std::string bytes = file_bytes();
  for (auto _ : state) {
    sim::format_card_image(image);
    sim::BoardConfig config;
    config.card_image = image;
    Cost mount, first, again, load;
    bool ok_mount = false, ok_first = false, ok_again = false, ok_load = false;
    body = [&] {
      mount = measure([&] { ok_mount = FSInit() != 0; });
      if (!ok_mount) return;
      first = measure([&] { save(bytes, ok_first); });
      again = measure([&] { save(bytes, ok_again); });
      load = measure([&] {
        FSFILE *f = FSfopen("TEXT.TXT", "READ");
        if (!f) return;
        std::string got;
        char buf[kChunk];
        std::size_t n;
        while ((n = FSfread(buf, 1, kChunk, f)) > 0) got.append(buf, n);
        FSfclose(f);
        ok_load = got == bytes;
      });
    };
    sim::Machine machine(config, bench_entry);
    machine.run_cycles(sim::cycles_from_seconds(60));
    if (!ok_mount || !ok_first || !ok_again || !ok_load) state.SkipWithError("the mount, a save or the load failed");
    const std::uint64_t clusters = (bytes.size() + kClusterBytes - 1) / kClusterBytes;
    report(state, "mount", mount, 0);
    report(state, "save_new", first, least_writes(bytes.size(), 2));
    report(state, "save_again", again, least_writes(bytes.size(), 2 + clusters));
    report(state, "load", load, 0);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
  }
  std::filesystem::remove(image);
}

}  // namespace

// One machine per process: the firmware's globals exist once.
BENCHMARK(BM_SaveAndLoad20000Characters)->Iterations(1)->Unit(benchmark::kMillisecond);
