// The chip image's placement: reset entry, exception base and vectors,
// nothing in program flash below the exception base, memory use, and the start-up code's
// preparation of the core before main. Also: the image is built from the host's sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/chip/chip_config.h"
#include "platform/vectors.h"
#include "tests/chip/chip_cpu.h"
#include "tests/support/chip_image.h"

namespace {

using chiptest::ChipImage;
using chiptest::physical;


// Gives each test the shared image. A failed assertion in SetUp keeps the test body from running,
// so the tests use `image` without checking it. The pointer comes from the once-per-process load
// and is not the fixture's to delete.
class ChipImageLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    image = ChipImage::load(&why);
    ASSERT_NE(image, nullptr) << why;
  }
  // ASSERT_ macros need a function returning void, so a missing symbol is recorded with
  // EXPECT_TRUE and 0 is returned; the test goes on but is already marked as failed.
  std::uint32_t symbol(const char *name) const {
    const auto s = image->symbol(name);
    EXPECT_TRUE(s) << "no symbol " << name << " in the image";
    return s ? s->value : 0;
  }
  // Returns the first section of that name, or nullptr. The pointer refers into the image's own
  // vector.
  const chiptest::Section *section(const char *name) const {
    for (const auto &s : image->sections())
      if (s.name == name) return &s;
    return nullptr;
  }
  const ChipImage *image = nullptr;
};

// in_boot_flash / in_program_flash: physical address ranges of the two flash arrays.
bool in_boot_flash(std::uint32_t p) { return p >= physical(BOOT_FLASH_START) && p < physical(CONFIG_WORDS_END); }
// Takes a physical address, as the HEX map and the segments' paddr hold; a KSEG address would
// match neither range. The end is exclusive.
bool in_program_flash(std::uint32_t p) {
  return p >= physical(PROGRAM_FLASH_START) && p < physical(PROGRAM_FLASH_END);
}

TEST_F(ChipImageLayout, ResetLeadsFromBootFlashToTheResetEntry) {
  EXPECT_EQ(image->entry(), static_cast<std::uint32_t>(RESET_ENTRY));
  EXPECT_EQ(symbol("_reset"), static_cast<std::uint32_t>(RESET_ENTRY));
  // The reset vector: lui k0, hi; addiu k0, k0, lo; jr k0.
  const chiptest::Instruction *lui = image->instruction(BOOT_FLASH_START);
  const chiptest::Instruction *addiu = image->instruction(BOOT_FLASH_START + 4);
  const chiptest::Instruction *jr = image->instruction(BOOT_FLASH_START + 8);
  ASSERT_TRUE(lui && addiu && jr);
  ASSERT_EQ(lui->mnemonic, "lui");
  ASSERT_EQ(addiu->mnemonic, "addiu");
  ASSERT_EQ(jr->mnemonic, "jr");
  // The shift drops the opcode and register bits of lui. addiu sign-extends its half, so hi is one
  // higher when lo has its top bit set: 0x9D008000 would be built from 0x9D01 and 0x8000.
  const std::uint32_t target = (lui->word << 16) + static_cast<std::uint32_t>(static_cast<std::int16_t>(addiu->word));
  EXPECT_EQ(target, static_cast<std::uint32_t>(RESET_ENTRY));
  // The instructions above come from the disassembly; this ties them to the bytes in the HEX file.
  EXPECT_EQ(image->hex_word(BOOT_FLASH_START), lui->word) << "the reset vector is not in the HEX";
}

TEST_F(ChipImageLayout, EveryHandlerIsReachedFromItsVector) {
  // Multi-vector mode with EBase 0x9D006000 and 32-byte spacing: EBase + 0x200 + 32 * vector.
  const struct {
    const char *name;
    std::uint32_t slot;
  } expected[] = {{"OC1Handler", 0x9D0062C0}, {"T2Handler", 0x9D006300}, {"OC2Handler", 0x9D006340},
                  {"OC3Handler", 0x9D0063C0}, {"T5Handler", 0x9D006480}, {"CNHandler", 0x9D006640}};
  ASSERT_EQ(std::size(kVectorTable), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); i++) {
    const VectorEntry &v = kVectorTable[i];
    SCOPED_TRACE(v.name);
    const std::uint32_t slot = EXCEPTION_BASE + VECTOR_TABLE_OFFSET + v.vector * VECTOR_SPACING;
    EXPECT_EQ(v.name, std::string(expected[i].name));
    EXPECT_EQ(slot, expected[i].slot);
    // The slot's jump: its first instruction, or for a stub's masked entry, after it.
    std::uint32_t at = slot;
    const chiptest::Instruction *jump = image->instruction(at);
    while (jump && jump->mnemonic != "j" && at + 8 < slot + VECTOR_SPACING) jump = image->instruction(at += 4);
    ASSERT_TRUE(jump);
    ASSERT_EQ(jump->mnemonic, "j");
    ASSERT_EQ(image->hex_word(at), jump->word);
    const std::uint32_t target = (slot & 0xF0000000u) | (jump->word & 0x03FFFFFFu) << 2;
    if (target == symbol(v.name)) continue;  // a handler that takes its vector directly
    // Otherwise a stub that calls the handler before its ERET.
    bool calls = false;
    for (std::uint32_t pc = target;; pc += 4) {
      const chiptest::Instruction *insn = image->instruction(pc);
      ASSERT_TRUE(insn) << "the stub at " << std::hex << target << " runs out of the code";
      if (insn->mnemonic == "eret") break;
      if (insn->mnemonic == "jal" && ((pc & 0xF0000000u) | (insn->word & 0x03FFFFFFu) << 2) == symbol(v.name))
        calls = true;
    }
    EXPECT_TRUE(calls) << "the vector leads neither to " << v.name << " nor to a stub calling it";
  }
}

TEST_F(ChipImageLayout, NothingLiesInProgramFlashBelowTheExceptionBase) {
  for (const auto &[addr, byte] : image->hex_bytes()) {
    (void)byte;
    // First rules out everything outside the two flash arrays; the next line then only has to
    // reject the part of program flash below the exception base.
    ASSERT_TRUE(in_boot_flash(addr) || in_program_flash(addr)) << "HEX byte outside the flash at " << std::hex << addr;
    ASSERT_FALSE(in_program_flash(addr) && addr < physical(EXCEPTION_BASE)) << "HEX byte at " << std::hex << addr;
  }
  for (const auto &s : image->segments()) {
    // A segment without file bytes, such as one holding only .bss, puts nothing in flash, so its
    // load address does not matter.
    if (s.filesz == 0) continue;
    EXPECT_TRUE(in_boot_flash(s.paddr) || s.paddr >= physical(EXCEPTION_BASE))
        << "a segment loads at " << std::hex << s.paddr;
  }
  // The exception base holds the general exception and the vector table.
  const chiptest::Section *exceptions = section(".exceptions");
  ASSERT_TRUE(exceptions);
  EXPECT_EQ(exceptions->addr, static_cast<std::uint32_t>(EXCEPTION_BASE));
  EXPECT_EQ(symbol("_general_exception"), static_cast<std::uint32_t>(EXCEPTION_BASE + GENERAL_EXCEPTION_OFFSET));
}

TEST_F(ChipImageLayout, RamAndFlashUseFitTheChip) {
  std::uint32_t ram = 0;
  for (const auto &s : image->sections())
    if (s.alloc && s.addr >= RAM_START && s.addr < RAM_START + RAM_SIZE) ram += s.size;
  // Bytes are counted by HEX address, and whatever is not program flash counts as boot flash. That
  // split relies on the previous test, which rejects bytes outside both.
  std::uint32_t program = 0, boot = 0;
  for (const auto &[addr, byte] : image->hex_bytes()) {
    (void)byte;
    (in_program_flash(addr) ? program : boot)++;
  }
  // Flash below the exception base is kept empty, so it is not counted as available room.
  const std::uint32_t program_room = PROGRAM_FLASH_END - EXCEPTION_BASE;
  std::printf("data RAM: %u bytes of .data and .bss + %u bytes of stack reserve = %u of %u bytes\n", ram,
              STACK_RESERVE, ram + STACK_RESERVE, RAM_SIZE);
  std::printf("program flash: %u bytes of %u from the exception base on (%.1f %%); boot flash: %u bytes\n", program,
              program_room, 100.0 * program / program_room, boot);
  EXPECT_LE(ram + STACK_RESERVE, static_cast<std::uint32_t>(RAM_SIZE));
  EXPECT_LE(program, program_room);
  EXPECT_EQ(symbol("_stack_top"), static_cast<std::uint32_t>(RAM_START + RAM_SIZE));
}

// Runs start-up from the reset vector with RAM full of garbage, up to the call of main.
TEST_F(ChipImageLayout, StartUpPreparesTheCoreBeforeMain) {
  chiptest::ChipCpu cpu;
  // Mixing in the address makes each word different and leaves none at zero by luck: 0x80001000
  // gets 0x25A5B5A5. A .bss word that start-up fails to clear, or a .data word it fails to copy,
  // then shows up.
  for (std::uint32_t a = RAM_START; a < RAM_START + RAM_SIZE; a += 4) cpu.poke(a, 0xA5A5A5A5u ^ a, 4);
  cpu.status = 0x00400004u;  // after reset: BEV and ERL
  bool at_main = false;      // the run stops there, with the machine as main finds it
  // Takes the place of main, so none of the firmware runs and the state examined below is exactly
  // what start-up leaves.
  cpu.stand_in(symbol("main"), [&](chiptest::ChipCpu &t) {
    at_main = true;
    t.stop();
  });
  ASSERT_TRUE(cpu.run(BOOT_FLASH_START, 1000000)) << cpu.error;
  ASSERT_TRUE(at_main) << "start-up did not call main";
  const chiptest::ChipCpu &state = cpu;

  EXPECT_EQ(state.ebase & 0xFFFFF000u, static_cast<std::uint32_t>(EXCEPTION_BASE));
  EXPECT_EQ(state.intctl >> 5 & 31, static_cast<std::uint32_t>(VECTOR_SPACING / 32)) << "IntCtl.VS";
  EXPECT_TRUE(state.cause & 0x00800000u) << "Cause.IV";
  // The mask is bit 22 for BEV, bits 15..10 for IPL, and bits 4, 2, 1 and 0 for UM, ERL, EXL and
  // IE.
  EXPECT_EQ(state.status & 0x0040FC17u, 0u) << "BEV, IPL, UM, ERL, EXL and IE all clear: " << std::hex << state.status;
  // EBase, the vector spacing and IV were written while BEV was still 1.
  int set_with_bev = 0;
  // Each logged write carries the Status value in force at that moment, which lets the order be
  // checked after the run. The architecture leaves changing EBase with BEV clear undefined.
  for (const auto &w : cpu.cp0_writes) {
    if ((w.reg == 15 && w.sel == 1) || (w.reg == 12 && w.sel == 1) || (w.reg == 13 && w.sel == 0)) {
      EXPECT_TRUE(w.status & 0x00400000u) << "CP0 " << w.reg << "," << w.sel << " written with BEV clear";
      set_with_bev++;
    }
  }
  // Exactly one write to each is expected in total; the count catches a missing write, which the
  // loop alone would let pass, as well as a repeated one.
  EXPECT_EQ(set_with_bev, 3);
  EXPECT_EQ(state.gpr[chiptest::kSp], static_cast<std::uint32_t>(RAM_START + RAM_SIZE));
  EXPECT_EQ(state.gpr[28], symbol("_gp"));

  const std::uint32_t bss = symbol("_bss_start"), bss_end = symbol("_bss_end");
  for (std::uint32_t a = bss; a < bss_end; a += 4) ASSERT_EQ(state.peek(a, 4), 0u) << ".bss at " << std::hex << a;
  // .data runs at its RAM address but is stored in flash at _data_load, so each RAM word is
  // compared with the HEX word at the same offset. A word absent from the HEX also counts as a
  // mismatch.
  const std::uint32_t data = symbol("_data_start"), data_end = symbol("_data_end"), load = symbol("_data_load");
  for (std::uint32_t a = data; a < data_end; a += 4)
    ASSERT_EQ(state.peek(a, 4), image->hex_word(load + (a - data))) << ".data at " << std::hex << a;
}

// The firmware sources of a compile database: editor/, keyboard/, video/, platform/, without
// the two platform directories.
std::set<std::string> firmware_sources(const std::string &database) {
  // A database that cannot be opened reads as empty text and yields an empty set.
  std::ifstream in(database);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::set<std::string> files;
  // A plain text search, not a JSON parse: it depends on this exact spacing and on absolute paths
  // under the source directory. Entries written otherwise are not found.
  const std::string key = "\"file\": \"" TVW_SOURCE_DIR "/";
  for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) {
    const auto begin = at + key.size();
    const std::string f = s.substr(begin, s.find('"', begin) - begin);
    const bool firmware = f.rfind("editor/", 0) == 0 || f.rfind("keyboard/", 0) == 0 || f.rfind("video/", 0) == 0 ||
                          f.rfind("platform/", 0) == 0;
    // The host and chip platform directories are left out because the two builds are meant to
    // differ there. The set drops duplicates and makes the order of entries irrelevant.
    if (firmware && f.rfind("platform/host/", 0) != 0 && f.rfind("platform/chip/", 0) != 0) files.insert(f);
  }
  return files;
}

TEST_F(ChipImageLayout, TheImageIsBuiltFromTheHostBuildsFirmwareSources) {
  const auto host = firmware_sources(TVW_BINARY_DIR "/compile_commands.json");
  const auto chip = firmware_sources(TVW_BINARY_DIR "/chip/compile_commands.json");
  // Two unreadable databases would compare equal as empty sets, so the host's must have entries
  // first.
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(host, chip);
}

}  // namespace
