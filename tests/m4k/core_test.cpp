// The simulator's M4K core and its loaders on their own: the decoder against the cross
// toolchain's disassembler over the whole image, the ELF and HEX loaders (what they take and
// what they refuse), the exceptions as the architecture defines them, and the faults that
// stop a run with a report.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/chip/chip_config.h"
#include "platform/sfr.h"
#include "sim/m4k/m4k_core.h"
#include "tests/support/chip_image.h"

namespace {

using sim::chip::Exc;
using sim::chip::FlashImage;
using sim::chip::ImageError;
using sim::chip::M4kCore;

constexpr const char *kElf = TVW_BINARY_DIR "/chip/tvwriter.elf";
constexpr const char *kHex = TVW_BINARY_DIR "/chip/tvwriter.hex";

// A file that can't be opened gives an empty vector, not an error, since the stream's iterator
// then equals the end iterator at once.
std::vector<std::uint8_t> file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- The decoder ---------------------------------------------------------------------------

// objdump's names (-M no-aliases) where they differ from the decoder's.
std::string canonical(const std::string &objdump, std::uint32_t word) {
  // negu is subu with register zero as its first operand, and the decoder names it by the real
  // operation.
  if (objdump == "negu") return "subu";
  // nop and ehb are particular sll words, so the whole word decides here; sll with other operands
  // keeps its name.
  if (objdump == "sll" && word == 0) return "nop";
  if (objdump == "sll" && word == 0xC0) return "ehb";
  return objdump;
}

// Walks the code sections a word at a time and compares two independent readings of each word: the
// mnemonic the toolchain printed and the one the core's decoder gives. An instruction the decoder
// doesn't know fails first, as Reserved, with its address and expected name.
TEST(ChipCore, DecodesEveryInstructionOfTheImageAsTheToolchainDoes) {
  std::string why;
  const chiptest::ChipImage *image = chiptest::ChipImage::load(&why);
  ASSERT_NE(image, nullptr) << why;
  unsigned checked = 0;
  for (const auto &section : image->sections()) {
    // Only sections that hold code are walked: data words in others would decode to arbitrary
    // operations and prove nothing.
    if (section.name != ".text" && section.name != ".reset" && section.name != ".exceptions" &&
        section.name != ".boot_entry" && section.name != ".boot_exception")
      continue;
    for (std::uint32_t a = section.addr; a < section.addr + section.size; a += 4) {
      const chiptest::Instruction *insn = image->instruction(a);
      // Words without a disassembly, or whose entry starts with '.' or '(' and so isn't an
      // instruction name, have nothing to compare with.
      if (!insn || insn->mnemonic.empty() || insn->mnemonic[0] == '.' || insn->mnemonic[0] == '(') continue;
      const sim::chip::Decoded d = sim::chip::decode(insn->word);
      ASSERT_NE(d.op, sim::chip::Op::Reserved) << std::hex << a << ": " << insn->mnemonic;
      ASSERT_EQ(sim::chip::mnemonic(d.op), canonical(insn->mnemonic, insn->word))
          << std::hex << a << ": " << sim::chip::disassemble(insn->word, a);
      ++checked;
    }
  }
  // A floor on the count, so that the test can't pass by skipping nearly everything, for instance
  // after a section is renamed.
  EXPECT_GT(checked, 8000u);
}

// These must decode to Reserved, because that is what makes the core raise the
// reserved-instruction exception; the mtc1 word is run for that below.
TEST(ChipCore, RefusesFpuAndMips16eEncodings) {
  for (std::uint32_t word : {0x44800000u /* mtc1 */, 0xC4000000u /* lwc1 */, 0x74000000u /* jalx */,
                             0x48000000u /* COP2 */, 0x42000001u /* tlbr */})
    EXPECT_EQ(sim::chip::decode(word).op, sim::chip::Op::Reserved) << std::hex << word;
}

// ---- Loading -------------------------------------------------------------------------------

TEST(ChipImageLoading, TheHexGivesTheElfsFlashWithAPhysicalStartAddress) {
  const FlashImage elf = sim::chip::load_image_file(kElf);
  const FlashImage hex = sim::chip::load_image_file(kHex);
  EXPECT_EQ(hex.program, elf.program);
  EXPECT_EQ(hex.boot, elf.boot);
  EXPECT_EQ(elf.entry, static_cast<std::uint32_t>(RESET_ENTRY));
  // The ELF's entry is a virtual address and the HEX's a physical one, so the segment bits are
  // masked off before comparing.
  EXPECT_EQ(hex.entry, static_cast<std::uint32_t>(RESET_ENTRY & KSEG_MASK)) << "the start record is physical";
  EXPECT_TRUE(elf.symbol("main"));
  EXPECT_EQ(elf.function_at(*elf.symbol("main") + 8), "main+0x8");
  // Past a function's end no name: T2's vector slot is not "_general_exception+0x180".
  EXPECT_EQ(elf.function_at(*elf.symbol("_general_exception") + 4), "_general_exception+0x4");
  EXPECT_EQ(elf.function_at(*elf.symbol("_general_exception") + 0x180), "");
}

// An Intel HEX record with its checksum.
std::string record(unsigned type, std::uint16_t offset, std::vector<std::uint8_t> data) {
  // The order is length, offset high byte, offset low byte, type, then data. The length is a
  // single byte, so data may hold at most 255 bytes.
  std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                 static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(type)};
  r.insert(r.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : r) sum = static_cast<std::uint8_t>(sum + b);
  // The checksum is the two's complement of the sum, so that all bytes of a record add up to 0
  // modulo 256. For the end record, 00 00 00 01 sums to 1 and the checksum is FF, giving
  // ":00000001FF".
  r.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  char buf[3];
  for (std::uint8_t b : r) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
  }
  return line + "\n";
}

TEST(ChipImageLoading, RefusesWhatIsNotAChipImage) {
  // Record type 4 carries the upper 16 bits of the addresses that follow: 0x1D00 here puts the
  // offset 0x6000 of the next record at 0x1D006000, which is program[0x6000] in the loaded image.
  const std::string flash = record(4, 0, {0x1D, 0x00}), end = record(1, 0, {});
  const std::string word = record(0, 0x6000, {1, 2, 3, 4});
  // The reset vector's first word (b . at 0xBFC00000), without which no image is taken.
  const std::string reset = record(4, 0, {0x1F, 0xC0}) + record(0, 0, {0xFF, 0xFF, 0x00, 0x10});
  std::string bad_checksum = word;
  // The string ends in a newline, so size - 2 is the checksum's last digit. The record's bytes sum
  // to 0x6E and its checksum is 92; flipping the low bit makes it 93, still a hexadecimal digit,
  // so only the sum is wrong.
  bad_checksum[bad_checksum.size() - 2] ^= 1;
  // None of these images has code at the reset vector, so the other cases also check the order of
  // refusals: the defect in the records must be reported before the missing reset code.
  const struct {
    const char *what;
    std::string text;
    const char *message;
  } hexes[] = {
      {"a bad checksum", flash + bad_checksum + end, "bad checksum"},
      {"bytes in RAM", record(4, 0, {0x00, 0x00}) + word + end, "outside the chip's flash"},
      {"a start address outside flash", flash + word + record(5, 0, {0x80, 0, 0, 0}) + end, "outside the chip's flash"},
      {"a segment start record", flash + record(3, 0, {0, 0, 0x10, 0}) + end, "record type 3"},
      {"no end record", flash + word, "no end-of-file record"},
      {"a stray character", flash + ":04600000zz020304F2\n" + end, "not a hexadecimal digit"},
      {"bytes given twice", flash + word + record(0, 0x6002, {9}) + end, "given twice"},
      {"a record after the end", flash + word + end + word, "after the end-of-file record"},
      {"no code at the reset vector", flash + word + end, "no code at the reset vector 0xBFC00000"},
      {"erased words at the reset vector", record(4, 0, {0x1F, 0xC0}) + record(0, 0, {0xFF, 0xFF, 0xFF, 0xFF}) + end,
       "no code at the reset vector"},
  };
  for (const auto &c : hexes) {
    SCOPED_TRACE(c.what);
    try {
      sim::chip::load_hex(c.text, "image.hex");
      ADD_FAILURE() << "loaded";
    } catch (const ImageError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // rfind with position 0 can match only at the start, so this requires the message to begin
      // with the image's name.
      EXPECT_EQ(std::string(e.what()).rfind("image.hex", 0), 0u) << e.what();
    }
  }
  // The same pieces with the reset word added do load. The start record (type 5) gives the entry
  // 0x1D007000, which is kept as written, physical, and needn't be the reset vector.
  const FlashImage good =
      sim::chip::load_hex(flash + word + reset + record(5, 0, {0x1D, 0, 0x70, 0}) + end, "image.hex");
  EXPECT_EQ(good.program[0x6000], 1);
  EXPECT_EQ(good.program[0x6003], 4);
  EXPECT_EQ(good.entry, 0x1D007000u);

  const std::vector<std::uint8_t> elf = file_bytes(kElf);
  auto big_endian = elf, x86 = elf, not_exec = elf, far = elf, no_segments = elf;
  // Each copy differs from the good ELF in one header field, so the refusal can come only from
  // that field. Byte 5 is the data encoding, where 2 means big-endian; the fields at 16, 18 and 44
  // are two bytes wide, low byte first.
  big_endian[5] = 2;
  no_segments[44] = no_segments[45] = 0;  // e_phnum: nothing to load
  x86[18] = 62;  // EM_X86_64
  not_exec[16] = 1;  // ET_REL
  const struct {
    const char *what;
    std::vector<std::uint8_t> bytes;
    const char *message;
  } elves[] = {
      {"big-endian", big_endian, "little-endian"},
      {"another machine", x86, "not a MIPS executable"},
      {"an object file", not_exec, "not an executable"},
      {"this test program", file_bytes("/proc/self/exe"), "32-bit little-endian"},
      {"no program headers", no_segments, "no code at the reset vector"},
  };
  for (const auto &c : elves) {
    SCOPED_TRACE(c.what);
    // The inner catch checks the message and then rethrows, so that EXPECT_THROW still sees the
    // exception and fails if none comes or it has another type.
    EXPECT_THROW(
        {
          try {
            sim::chip::load_elf(c.bytes, "image.elf");
          } catch (const ImageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            throw;
          }
        },
        ImageError);
  }
  EXPECT_THROW(sim::chip::load_image_file("/dev/null"), ImageError);
  EXPECT_THROW(sim::chip::load_image_file(TVW_BINARY_DIR "/no-such-image.elf"), ImageError);
}

// ---- Running code in RAM -------------------------------------------------------------------

// Instruction words for the programs below.
constexpr std::uint32_t kT0 = 8, kT1 = 9, kSp = 29;
// imm is ORed in unmasked and must fit 16 bits. lui(kT0, 0x8000) gives 0x3C088000, which loads
// 0x80000000.
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return 0x3C000000u | rt << 16 | imm; }
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int16_t imm) {
  // The cast to 16 bits keeps a negative immediate from sign-extending over the register and
  // opcode fields: addiu(kSp, kSp, -64) is 0x27BDFFC0.
  return 0x24000000u | rs << 21 | rt << 16 | static_cast<std::uint16_t>(imm);
}
constexpr std::uint32_t lw(std::uint32_t rt, std::int16_t off, std::uint32_t base) {
  return 0x8C000000u | base << 21 | rt << 16 | static_cast<std::uint16_t>(off);
}
constexpr std::uint32_t sw(std::uint32_t rt, std::int16_t off, std::uint32_t base) {
  return 0xAC000000u | base << 21 | rt << 16 | static_cast<std::uint16_t>(off);
}
// off counts words from the delay slot, not from the branch: beq(0, 0, -1) branches to itself, and
// beq(0, 0, 4) goes 20 bytes past the branch.
constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, std::int16_t off) {
  return 0x10000000u | rs << 21 | rt << 16 | static_cast<std::uint16_t>(off);
}
// Unlike addiu, add raises an exception on signed overflow, as 0x7FFF0000 added to itself does.
constexpr std::uint32_t add(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
  return rs << 21 | rt << 16 | rd << 11 | 0x20;
}
constexpr std::uint32_t kBreak = 0x0000000D, kSyscall = 0x0000000C, kNop = 0;
// Traps when the two registers are equal, so teq(0, 0) traps unconditionally.
constexpr std::uint32_t teq(std::uint32_t rs, std::uint32_t rt) { return rs << 21 | rt << 16 | 0x34; }

// The fault test looks for this address as text among the last PCs of a report, so the two must
// change together.
constexpr std::uint32_t kCode = 0x80001000u;

// The image on a board of its own, with a program in RAM about to run.
struct RamProgram {
  // The board must stay declared before the core: the core is built on it, and members are
  // constructed in this order and destroyed in reverse. The lambda is called in place because the
  // board takes its configuration at construction.
  sim::Board board{[] {
    sim::BoardConfig c;
    c.keyboard_attached = false;
    return c;
  }()};
  M4kCore core{board, sim::chip::load_image_file(kElf)};
  // Places the words one after another from kCode and points the PC there, so that the image's own
  // start-up code doesn't run. Each program must end in an exception, a loop or the caller's cycle
  // limit, as nothing is put after its last word.
  explicit RamProgram(std::initializer_list<std::uint32_t> words) {
    std::uint32_t a = kCode;
    for (std::uint32_t w : words) {
      core.write_memory(a, &w, 4);
      a += 4;
    }
    core.set_pc(kCode);
  }
};

// Stops the run at the first exception and keeps what the core entered it with.
struct FirstException : sim::chip::CoreObserver {
  explicit FirstException(M4kCore &core) : core(core) {}
  void on_exception(const sim::chip::ExceptionEntry &e) override {
    if (entry) return;
    entry = e;
    // Stopping here makes run_until return with the PC still on the handler's first instruction,
    // which the tests compare with the expected vector.
    core.request_stop();
  }
  M4kCore &core;
  std::optional<sim::chip::ExceptionEntry> entry;
};

TEST(ChipCore, TakesExceptionsAsTheArchitectureDefinesThem) {
  const struct {
    const char *what;
    std::initializer_list<std::uint32_t> program;
    Exc code;
    // For an instruction in a delay slot this is the branch's offset: the misaligned store sits at
    // 8, but EPC must give 4 with Cause.BD set, so that a return runs the branch again.
    std::uint32_t epc;        // offset from kCode
    bool in_delay_slot;
    // Zero means the case isn't an address error, and BadVAddr is then left unchecked.
    std::uint32_t bad_vaddr;  // for address errors
  } cases[] = {
      {"a misaligned load", {lui(kT0, 0x8000), lw(kT1, 2, kT0)}, Exc::AddressLoad, 4, false, 0x80000002u},
      {"a misaligned store in a delay slot", {lui(kT0, 0x8000), beq(0, 0, 4), sw(kT1, 1, kT0)}, Exc::AddressStore, 4, true,
       0x80000001u},
      {"an address nobody maps", {lui(kT0, 0x8100), lw(kT1, 0, kT0)}, Exc::BusData, 4, false, 0},
      {"break", {kNop, kBreak}, Exc::Break, 4, false, 0},
      {"syscall", {kSyscall}, Exc::Syscall, 0, false, 0},
      {"a trap", {kNop, kNop, teq(0, 0)}, Exc::Trap, 8, false, 0},
      {"an overflow", {lui(kT0, 0x7FFF), add(kT1, kT0, kT0)}, Exc::Overflow, 4, false, 0},
      {"an FPU instruction", {0x44800000u}, Exc::Reserved, 0, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RamProgram p(c.program);
    p.core.set_cp0(12, 0, 0);                        // BEV clear: exceptions from EBase on
    p.core.set_cp0(15, 1, EXCEPTION_BASE);
    const std::uint32_t vector = EXCEPTION_BASE + GENERAL_EXCEPTION_OFFSET;
    const std::uint32_t handler_word = kNop;          // a handler that does not halt
    p.core.write_memory(vector, &handler_word, 4);
    FirstException seen(p.core);
    p.core.add_observer(&seen);
    // The limit ends the run when no exception comes, so a failing case reaches the assertion
    // below and doesn't hang.
    p.core.run_until(p.core.now() + 1000);
    ASSERT_TRUE(seen.entry);
    EXPECT_EQ(seen.entry->code, c.code);
    EXPECT_EQ(seen.entry->handler, vector);
    EXPECT_EQ(p.core.pc(), vector);
    EXPECT_EQ(p.core.cp0(14, 0), kCode + c.epc) << "EPC";
    const std::uint32_t cause = p.core.cp0(13, 0);
    EXPECT_EQ(cause >> 2 & 31, static_cast<std::uint32_t>(c.code)) << "Cause.ExcCode";
    EXPECT_EQ(cause >> 31, c.in_delay_slot ? 1u : 0u) << "Cause.BD";
    EXPECT_TRUE(p.core.cp0(12, 0) & 2u) << "Status.EXL";
    if (c.bad_vaddr) {
      EXPECT_EQ(p.core.cp0(8, 0), c.bad_vaddr) << "BadVAddr";
    }
  }
}

TEST(ChipCore, InterruptVectorsComeFromEBaseAndTheVectorSpacing) {
  for (const bool multi : {true, false}) {
    SCOPED_TRACE(multi ? "multi-vector" : "single-vector");
    RamProgram p({kNop, kNop, kNop});
    p.core.set_cp0(15, 1, EXCEPTION_BASE);
    // The spacing field starts at bit 5 and counts units of 32 bytes, so 2 gives 64 and vector 1
    // lies 64 bytes into the table. In single-vector mode every interrupt enters at the table's
    // start.
    p.core.set_cp0(12, 1, 2u << 5);          // IntCtl.VS: 64 bytes apart
    p.core.set_cp0(13, 0, 0x00800000u);      // Cause.IV
    p.core.set_cp0(12, 0, 1);                // IE, level 0
    p.board.bus.write(0xBF881000u, multi ? 1u << 12 : 0u);
    p.board.bus.write(0xBF881090u, 3u << 10);  // IPC0: vector 1 (core software interrupt 0) at priority 3
    p.board.bus.write(0xBF881060u, 1u << 1);   // IEC0: its request
    const std::uint32_t expected = EXCEPTION_BASE + VECTOR_TABLE_OFFSET + (multi ? 64u : 0u);
    const std::uint32_t handler_word = kNop;
    // A word must stand at the vector before the interrupt comes: entering one without a handler
    // is a fault, as the last test shows.
    p.core.write_memory(expected, &handler_word, 4);
    FirstException seen(p.core);
    p.core.add_observer(&seen);
    // The request comes last, once routing, handler and observer are in place. The write replaces
    // the whole register, so Cause.IV has to be given again.
    p.core.set_cp0(13, 0, 0x00800000u | 1u << 8);  // Cause.IP0: the software interrupt
    p.core.run_until(p.core.now() + 100);
    ASSERT_TRUE(seen.entry);
    EXPECT_EQ(seen.entry->code, Exc::Interrupt);
    // The vector number stays 1 in single-vector mode too; only the handler's address differs.
    EXPECT_EQ(seen.entry->vector, 1);
    EXPECT_EQ(seen.entry->priority, 3);
    EXPECT_EQ(seen.entry->handler, expected);
    EXPECT_EQ(p.core.cp0(13, 0) >> 10 & 0x3F, 3u) << "Cause.RIPL";
  }
}

// The core timer: Count runs at half the clock, a match with Compare flags the core timer's
// request (IFS0 bit 0) and Cause.TI until Compare is written; WAIT with interrupts off wakes
// on that request and goes on after the WAIT without vectoring.
TEST(ChipCore, CoreTimerMatchWakesAWaitWithInterruptsOff) {
  constexpr std::uint32_t kWait = 0x42000020u;
  // After the WAIT, t0 becomes 7 and the branch loops on itself with the nop in its delay slot, so
  // t0 shows whether the core went on.
  RamProgram p({kWait, addiu(kT0, 0, 7), beq(0, 0, -1), kNop});
  p.core.set_cp0(12, 0, 0);  // IE off, level 0
  p.board.bus.write(0xBF881090u, 2u << 2);  // IPC0: the core timer (vector 0) at priority 2
  p.board.bus.write(0xBF881060u, 1u);       // IEC0: its request
  const sim::Cycle start = p.core.now();
  p.core.set_cp0(9, 0, 1000);
  // Compare is 50 counts ahead at two cycles a count. The run to 60 cycles stops at Count 1030,
  // before the match, and the run to 120 leaves 20 cycles after it for the addiu.
  p.core.set_cp0(11, 0, 1050);  // a match 100 cycles on
  p.core.run_until(start + 60);
  EXPECT_EQ(p.core.cp0(9, 0), 1030u) << "Count: one every two cycles";
  EXPECT_TRUE(p.core.waiting());
  EXPECT_EQ(p.core.gpr(kT0), 0u);
  p.core.run_until(start + 120);
  EXPECT_FALSE(p.core.waiting());
  EXPECT_EQ(p.core.gpr(kT0), 7u) << "went on after the WAIT";
  EXPECT_TRUE(p.board.intc.flag(0));
  EXPECT_TRUE(p.core.cp0(13, 0) & (1u << 30)) << "Cause.TI";
  EXPECT_EQ(p.core.stats().interrupts, 0u);
  // The wait lasts about 100 cycles; the bound leaves some room for entering and leaving it.
  EXPECT_GE(p.core.stats().wait_cycles, 90u);
  p.core.set_cp0(11, 0, 0);
  EXPECT_FALSE(p.core.cp0(13, 0) & (1u << 30)) << "writing Compare clears Cause.TI";
}

TEST(ChipCore, FaultsStopTheRunWithAReport) {
  const std::uint32_t bss_end = sim::chip::load_image_file(kElf).symbol("_bss_end").value();
  const struct {
    const char *what;
    std::initializer_list<std::uint32_t> program;
    const char *message;
    const char *disassembly;  // of the instruction at the reported PC
  } cases[] = {
      {"a misaligned load with no handler", {lui(kT0, 0x8000), lw(kT1, 1, kT0)}, "address error on a load", "lw t1,1(t0)"},
      {"a store to flash", {lui(kT0, 0x9D00), sw(0, 0, kT0)}, "to flash at 0x9D000000, which is read-only",
       "sw zero,0(t0)"},
      {"an unimplemented instruction", {kNop, 0x44800000u}, "reserved instruction", "(reserved instruction"},
      {"an SFR nobody models", {lui(kT0, 0xBF80), lw(kT1, 0x0600, kT0)}, "0xBF800600", "lw t1,1536(t0)"},
      {"the stack into .bss", {addiu(kSp, kSp, -64)}, "dropped below the end of .bss", "addiu sp,sp,-64"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RamProgram p(c.program);
    // The stack starts 16 bytes above the end of .bss, so the last case's 64-byte drop puts it 48
    // bytes below. The other programs leave sp alone.
    p.core.set_gpr(kSp, bss_end + 16);
    try {
      // A fault leaves run_until as a C++ exception, unlike an architectural exception that has a
      // handler, which the core enters and runs on from.
      p.core.run_until(p.core.now() + 1000);
      ADD_FAILURE() << "ran on";
    } catch (const sim::chip::ChipFault &e) {
      const std::string report = e.what();
      EXPECT_NE(report.find(c.message), std::string::npos) << report;
      EXPECT_NE(report.find(c.disassembly), std::string::npos) << report;
      EXPECT_NE(report.find("  sp   "), std::string::npos) << report;
      EXPECT_NE(report.find("the last PCs"), std::string::npos) << report;
      EXPECT_NE(report.find("80001000  "), std::string::npos) << "the first instruction among the last PCs\n"
                                                             << report;
    }
  }
}

// The same set-up as the vector test, but with no word written at the vector, which here is 32
// bytes into the table. The request is raised in the interrupt controller directly, not through
// Cause.IP0, and taking it must end the run with a report naming request, vector and priority.
TEST(ChipCore, AnInterruptWithoutAHandlerIsAFault) {
  RamProgram p({kNop, kNop});
  p.core.set_cp0(15, 1, EXCEPTION_BASE);
  p.core.set_cp0(12, 1, 1u << 5);
  p.core.set_cp0(13, 0, 0x00800000u);
  p.core.set_cp0(12, 0, 1);
  p.board.bus.write(0xBF881000u, 1u << 12);
  p.board.bus.write(0xBF881090u, 3u << 10);
  p.board.bus.write(0xBF881060u, 1u << 1);
  p.board.intc.raise(1);
  try {
    p.core.run_until(p.core.now() + 100);
    ADD_FAILURE() << "ran on";
  } catch (const sim::chip::ChipFault &e) {
    EXPECT_NE(std::string(e.what()).find("interrupt request 1 (vector 1, priority 3) taken, but the image has no handler"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
