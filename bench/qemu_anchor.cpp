// An anchor for the M4K core's speed: one loop program of plain integer instructions (seven
// ALU instructions, a branch and its delay slot an iteration), the same code bytes run by
// QEMU's user-mode MIPS translator (qemu-mipsel, as a small Linux program) and by our core
// from program flash. Each row gives guest instructions a second (Minstr/s).
//   - QEMU: the wall time of a long run less that of a short one, so that the process's
//     start and the translation of the code are left out;
//   - the core: the loop from a fresh start to its end, instruction by instruction as it runs
//     the chip image (decoded once, blocks of plain instructions).
// Needs qemu-mipsel and the MIPS cross toolchain (scripts/setup.sh chip); each row says so
// and is left out where one is missing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/m4k/m4k_core.h"

namespace {

namespace fs = std::filesystem;

// Iterations: QEMU's long run takes a few tenths of a second past its start, the core's about
// as long.
constexpr std::uint32_t kQemuLongCount = 200'000'000, kQemuShortCount = 100'000, kCoreCount = 20'000'000;
constexpr std::uint64_t kLoopInstructions = 9;  // an iteration's
constexpr std::uint64_t kPrologue = 5;          // before the loop
constexpr std::uint32_t kFlashBase = 0x9D000000u;

// The program: COUNT iterations, then exit (status 0) for QEMU; the core stops at `done`.
// It makes no call and no jump, so its code runs wherever it is placed.
std::string loop_source(std::uint32_t count) {
  return R"(
  .set noreorder
  .set noat
  .text
  .globl __start
__start:
  lui $8, )" + std::to_string(count >> 16) + R"(
  ori $8, $8, )" + std::to_string(count & 0xFFFF) + R"(
  move $9, $0
  move $10, $0
  move $11, $0
loop:
  addiu $9, $9, 1
  xor $10, $10, $9
  addu $11, $11, $10
  sll $12, $11, 3
  subu $13, $12, $9
  or $14, $13, $10
  addiu $8, $8, -1
  bnez $8, loop
  and $15, $14, $9
  .globl done
done:
  li $4, 0
  li $2, 4246
  syscall
)";
}

bool have(const char *tool) { return std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) == 0; }

// The ELF for QEMU and the code bytes for the core, built once a process.
struct Programs {
  fs::path dir = fs::temp_directory_path() / ("tvw-bench-qemu-" + std::to_string(::getpid()));
  std::string missing;  // a tool that is not installed, or why the build failed
  std::string long_elf, short_elf;
  std::vector<std::uint8_t> core_code;
  std::uint32_t done_offset = 0;  // of `done` from the code's start

  Programs() {
    for (const char *tool : {"qemu-mipsel", "mipsel-linux-gnu-gcc", "mipsel-linux-gnu-objcopy", "mipsel-linux-gnu-nm"})
      if (!have(tool)) {
        missing = std::string(tool) + " is not installed";
        return;
      }
    fs::create_directories(dir);
    long_elf = build("long", kQemuLongCount);
    short_elf = build("short", kQemuShortCount);
    build("core", kCoreCount);
    if (!missing.empty()) return;
    std::ifstream in(dir / "core.bin", std::ios::binary);
    core_code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ifstream names(dir / "core.nm");
    std::string addr, type, name;
    std::uint32_t start = 0, done = 0;
    while (names >> addr >> type >> name) {
      if (name == "__start") start = static_cast<std::uint32_t>(std::stoul(addr, nullptr, 16));
      if (name == "done") done = static_cast<std::uint32_t>(std::stoul(addr, nullptr, 16));
    }
    if (done <= start) missing = "the loop program has no `done` after `__start`";
    done_offset = done - start;
  }
  ~Programs() { fs::remove_all(dir); }

  std::string build(const std::string &name, std::uint32_t count) {
    const std::string base = (dir / name).string();
    std::ofstream(base + ".S") << loop_source(count);
    const std::string cmd = "mipsel-linux-gnu-gcc -nostdlib -static -march=mips32r2 -mno-abicalls -fno-pic "
                            "-Wl,-Ttext=0x0D000000 -o " + base + ".elf " + base + ".S && mipsel-linux-gnu-objcopy -O binary -j .text " +
                            base + ".elf " + base + ".bin && mipsel-linux-gnu-nm " + base + ".elf > " + base + ".nm";
    if (std::system(cmd.c_str()) != 0 && missing.empty()) missing = "the loop program did not build";
    return base + ".elf";
  }
};

Programs &programs() {
  static Programs p;
  return p;
}

double seconds_of(const std::string &command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_QemuUserModeLoop(benchmark::State &state) {
  Programs &p = programs();
  if (!p.missing.empty()) {
    state.SkipWithError(p.missing.c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const double t_long = seconds_of("qemu-mipsel " + p.long_elf), t_short = seconds_of("qemu-mipsel " + p.short_elf);
    if (t_long < 0 || t_short < 0) {
      state.SkipWithError("qemu-mipsel failed on the loop program");
      return;
    }
    const double t = std::max(t_long - t_short, 1e-6);
    state.SetIterationTime(t);
    total += t;
  }
  const double instructions = static_cast<double>((kQemuLongCount - kQemuShortCount) * kLoopInstructions);
  state.counters["Minstr/s"] = instructions * static_cast<double>(state.iterations()) / total / 1e6;
}

void BM_CoreLoop(benchmark::State &state) {
  Programs &p = programs();
  if (!p.missing.empty()) {
    state.SkipWithError(p.missing.c_str());
    return;
  }
  sim::chip::FlashImage image;
  std::copy(p.core_code.begin(), p.core_code.end(), image.program.begin());
  sim::BoardConfig quiet;
  quiet.keyboard_attached = false;
  double total = 0;
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    sim::Board board(quiet);
    sim::chip::M4kCore core(board, image);
    core.set_pc(kFlashBase);
    core.set_breakpoint(kFlashBase + p.done_offset);
    const auto start = std::chrono::steady_clock::now();
    const auto stop = core.run_until(~sim::Cycle{0});
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stop != sim::chip::M4kCore::Stop::Breakpoint || core.gpr(9) != kCoreCount ||
        core.stats().instructions != kPrologue + std::uint64_t{kCoreCount} * kLoopInstructions) {
      state.SkipWithError("the core did not run the loop to its end");
      return;
    }
    state.SetIterationTime(t);
    total += t;
    instructions += core.stats().instructions;
  }
  state.counters["Minstr/s"] = static_cast<double>(instructions) / total / 1e6;
}

BENCHMARK(BM_QemuUserModeLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CoreLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
