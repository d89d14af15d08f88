// The M4K core against an independent MIPS: random integer sequences (random_mips_program.h)
// built with the cross toolchain into a small Linux program that dumps its registers, HI, LO
// and buffer, run under QEMU's user mode (qemu-mipsel) and, the same code bytes, on the core
// from program flash; the two dumps must be equal. The program is linked at 0x0D000000 for
// QEMU and runs at 0x9D000000 on the core: the same low 28 bits, so that J and JAL reach
// the same code. A fixed set of seeds runs here; TVW_QEMU_SEEDS=N runs N (the `long` label).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "sim/m4k/m4k_core.h"
#include "tests/m4k/random_mips_program.h"

namespace {

namespace fs = std::filesystem;
using sim::chip::M4kCore;

constexpr std::uint32_t kQemuBase = 0x0D000000u, kCoreBase = 0x9D000000u;
constexpr std::uint32_t kCoreBuffer = 0x80000400u;
constexpr unsigned kDumpWords = 34;  // $0..$31, HI, LO
constexpr unsigned kFixedSeeds = 24;

// The program around the sequence: QEMU enters at __start, which points $gp at the buffer;
// after the sequence the registers and the buffer go to standard output.
constexpr const char *kHarness = R"(
  .text
  .globl seq_end
dump:
  addiu $29, $29, -256
  sw $1, 4($29)
  sw $2, 8($29)
  sw $3, 12($29)
  sw $4, 16($29)
  sw $5, 20($29)
  sw $6, 24($29)
  sw $7, 28($29)
  sw $8, 32($29)
  sw $9, 36($29)
  sw $10, 40($29)
  sw $11, 44($29)
  sw $12, 48($29)
  sw $13, 52($29)
  sw $14, 56($29)
  sw $15, 60($29)
  sw $16, 64($29)
  sw $17, 68($29)
  sw $18, 72($29)
  sw $19, 76($29)
  sw $20, 80($29)
  sw $21, 84($29)
  sw $22, 88($29)
  sw $23, 92($29)
  sw $24, 96($29)
  sw $25, 100($29)
  sw $26, 104($29)
  sw $27, 108($29)
  sw $28, 112($29)
  sw $30, 120($29)
  sw $31, 124($29)
  sw $0, 0($29)
  sw $0, 116($29)
  mfhi $8
  sw $8, 128($29)
  mflo $8
  sw $8, 132($29)
  li $4, 1
  move $5, $29
  li $6, 136
  li $2, 4004
  syscall
  li $4, 1
  move $5, $28
  li $6, 256
  li $2, 4004
  syscall
  li $4, 0
  li $2, 4246
  syscall
  .globl __start
__start:
  lui $28, %hi(buffer)
  addiu $28, $28, %lo(buffer)
  j seq
  nop
  .bss
  .align 4
buffer:
  .space 256
)";

struct Dump {
  std::uint32_t words[kDumpWords] = {};
  std::vector<std::uint8_t> buffer;
};

bool have(const char *tool) { return std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) == 0; }

std::string run_capture(const std::string &command) {
  std::string out;
  if (FILE *p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class QemuDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"qemu-mipsel", "mipsel-linux-gnu-gcc", "mipsel-linux-gnu-objcopy", "mipsel-linux-gnu-nm"})
      if (!have(tool)) GTEST_SKIP() << tool << " is missing (run scripts/setup.sh test): the core is not compared with QEMU";
    dir_ = fs::temp_directory_path() / ("tvw-qemu-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  // Builds the program of `seed` into dir_/seed.*; false with `why` on a toolchain error.
  bool build(std::uint32_t seed, std::string &why) {
    const std::string base = (dir_ / std::to_string(seed)).string();
    std::ofstream(base + ".S") << "  .text\n  .globl seq\n" << chiptest::random_mips_sequence(seed) << kHarness;
    const std::string cmd = "mipsel-linux-gnu-gcc -nostdlib -static -march=mips32r2 -mno-abicalls -fno-pic -Wl,-Ttext=0x" +
                            hex(kQemuBase) + " -o " + base + ".elf " + base + ".S 2>&1 && mipsel-linux-gnu-objcopy -O binary -j .text " +
                            base + ".elf " + base + ".bin 2>&1";
    why = run_capture(cmd + " || echo FAILED");
    return why.find("FAILED") == std::string::npos;
  }

  static std::string hex(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
  }

  Dump run_qemu(std::uint32_t seed) {
    const std::string out = run_capture("qemu-mipsel " + (dir_ / (std::to_string(seed) + ".elf")).string());
    Dump d;
    if (out.size() != kDumpWords * 4 + chiptest::kRandomBufferSize) return d;
    std::memcpy(d.words, out.data(), kDumpWords * 4);
    d.buffer.assign(out.begin() + kDumpWords * 4, out.end());
    return d;
  }

  Dump run_core(std::uint32_t seed, std::string &fault) {
    const std::string base = (dir_ / std::to_string(seed)).string();
    const std::string nm = run_capture("mipsel-linux-gnu-nm " + base + ".elf");
    const auto at = nm.find(" T seq_end");
    std::ifstream in(base + ".bin", std::ios::binary);
    const std::vector<std::uint8_t> code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Dump d;
    if (at == std::string::npos || at < 8 || code.size() > sim::chip::FlashImage::kProgramSize) {
      fault = "no seq_end in the program, or the code does not fit the flash";
      return d;
    }
    const std::uint32_t seq_end = static_cast<std::uint32_t>(std::stoul(nm.substr(at - 8, 8), nullptr, 16));
    sim::chip::FlashImage image;
    std::copy(code.begin(), code.end(), image.program.begin());
    sim::BoardConfig config;
    config.keyboard_attached = false;
    sim::Board board(config);
    M4kCore core(board, image);
    core.set_gpr(28, kCoreBuffer);
    core.set_pc(kCoreBase);
    core.set_breakpoint(kCoreBase + (seq_end - kQemuBase));
    try {
      if (core.run_until(core.now() + 10'000'000) != M4kCore::Stop::Breakpoint) fault = "the sequence did not end";
    } catch (const sim::chip::ChipFault &e) {
      fault = e.what();
    }
    for (unsigned r = 0; r < 32; ++r) d.words[r] = core.gpr(r);
    d.words[28] = d.words[29] = 0;  // the buffer's and the stack's addresses differ between the two
    d.words[32] = core.hi();
    d.words[33] = core.lo();
    d.buffer.resize(chiptest::kRandomBufferSize);
    core.read_memory(kCoreBuffer, d.buffer.data(), d.buffer.size());
    return d;
  }

  void compare(std::uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (program in " + dir_.string() + ")");
    std::string why;
    ASSERT_TRUE(build(seed, why)) << why;
    Dump q = run_qemu(seed);
    ASSERT_EQ(q.buffer.size(), chiptest::kRandomBufferSize) << "QEMU's run gave no dump";
    q.words[28] = q.words[29] = 0;
    std::string fault;
    const Dump c = run_core(seed, fault);
    ASSERT_EQ(fault, "");
    for (unsigned i = 0; i < kDumpWords; ++i) {
      const std::string name = i < 32 ? "$" + std::to_string(i) : i == 32 ? "hi" : "lo";
      EXPECT_EQ(hex(c.words[i]), hex(q.words[i])) << name << " (core, qemu)";
    }
    for (unsigned i = 0; i < chiptest::kRandomBufferSize; ++i)
      EXPECT_EQ(c.buffer[i], q.buffer[i]) << "buffer byte " << i << " (core, qemu)";
  }

  fs::path dir_;
};

TEST_F(QemuDifferential, RandomIntegerSequencesGiveQemusRegistersAndMemory) {
  unsigned seeds = kFixedSeeds;
  if (const char *n = std::getenv("TVW_QEMU_SEEDS")) seeds = static_cast<unsigned>(std::strtoul(n, nullptr, 10));
  for (std::uint32_t seed = 1; seed <= seeds && !HasFailure(); ++seed) compare(seed);
}

}  // namespace
