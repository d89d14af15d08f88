/*
 * Builds small MIPS programs from assembly text and runs each on its own simulated board. build()
 * assembles in a scratch directory, copies the raw .text bytes to the start of a fresh flash image
 * and keeps the addresses nm prints. prepare() then sets CP0, $gp and the PC, enable_vector()
 * opens interrupt sources, and run_to() counts the cycles up to a label. prepare() belongs before
 * run_to(), which starts from wherever the PC stands.
 */
#include "tests/support/assembled_program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace chiptest {

namespace {

namespace fs = std::filesystem;

std::string capture(const std::string &command) {
  std::string out;
  if (FILE *p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status travels inside the text: build() searches for this marker, so output alone
    // does not count as failure.
    if (::pclose(p) != 0) out += "\n(failed)";
  }
  return out;
}

sim::BoardConfig quiet() {
  sim::BoardConfig c;
  c.keyboard_attached = false;
  return c;
}

}  // namespace

std::string missing_assembler() {
  for (const char *tool : {"mipsel-linux-gnu-as", "mipsel-linux-gnu-ld", "mipsel-linux-gnu-objcopy", "mipsel-linux-gnu-nm"})
    if (std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0) return tool;
  return "";
}

// The board is declared before the core in the class, so it already exists when the core is
// constructed on it.
AssembledProgram::AssembledProgram(const sim::chip::FlashImage &image)
    : board(quiet()), core(std::make_unique<sim::chip::M4kCore>(board, image)) {}

std::unique_ptr<AssembledProgram> AssembledProgram::build(const std::string &source, std::string &why) {
  static unsigned count = 0;
  // The process id separates test programs running at once, the counter separates builds within
  // one.
  const fs::path dir = fs::temp_directory_path() / ("tvw-asm-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
  fs::create_directories(dir);
  const std::string base = (dir / "p").string();
  // The temporary stream closes at the end of this statement, so the source is on disk before the
  // assembler starts.
  std::ofstream(base + ".s") << "  .set noreorder\n  .set noat\n  .text\n" << source << "\n";
  const std::string out =
      capture("mipsel-linux-gnu-as -march=mips32r2 -mno-shared -o " + base + ".o " + base + ".s && mipsel-linux-gnu-ld -Ttext=0x" +
              "9d000000 -e 0x9d000000 -o " + base + ".elf " + base + ".o && mipsel-linux-gnu-objcopy -O binary -j .text " +
              base + ".elf " + base + ".bin");
  if (out.find("(failed)") != std::string::npos) {
    why = out;
    fs::remove_all(dir);
    return nullptr;
  }
  // The file holds .text alone, linked at 0x9D000000, so its byte 0x1000 is the code at
  // kProgramEBase.
  std::ifstream in(base + ".bin", std::ios::binary);
  const std::vector<std::uint8_t> code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  sim::chip::FlashImage image;
  std::copy(code.begin(), code.end(), image.program.begin());
  std::unique_ptr<AssembledProgram> p(new AssembledProgram(image));
  std::istringstream nm(capture("mipsel-linux-gnu-nm " + base + ".elf"));
  std::string addr, type, name;
  while (nm >> addr >> type >> name) p->labels_[name] = static_cast<std::uint32_t>(std::stoul(addr, nullptr, 16));
  fs::remove_all(dir);
  return p;
}

// Takes only the flash image and labels; RAM, registers and cycle count start afresh.
std::unique_ptr<AssembledProgram> AssembledProgram::copy() const {
  std::unique_ptr<AssembledProgram> p(new AssembledProgram(core->image()));
  p->labels_ = labels_;
  return p;
}

std::uint32_t AssembledProgram::label(const std::string &name) const {
  const auto it = labels_.find(name);
  if (it == labels_.end()) throw std::runtime_error("the program has no label " + name);
  return it->second;
}

void AssembledProgram::prepare(const std::string &start, bool interrupts_on) {
  board.bus.write(0xBF882004u, 1u << 6);  // BMXCONCLR: BMXWSDRM, RAM without wait states
  board.bus.write(0xBF881000u, 1u << 12);  // INTCON.MVEC
  core->set_cp0(15, 1, kProgramEBase);
  core->set_cp0(12, 1, 1u << 5);          // IntCtl.VS: 32 bytes
  core->set_cp0(13, 0, 1u << 23);         // Cause.IV
  // Writing the whole register clears BEV, which must come after EBase: MIPS32 leaves changing
  // EBase undefined while BEV is clear.
  core->set_cp0(12, 0, interrupts_on ? 1u : 0u);
  core->set_gpr(28, kProgramRam);
  core->set_pc(label(start));
}

void AssembledProgram::enable_vector(int vector, int priority) {
  // IPCn holds four vectors of one byte each, priority in bits 4:2 of the byte.
  const std::uint32_t ipc = 0xBF881090u + 0x10u * static_cast<std::uint32_t>(vector / 4);
  // Vector 5 at priority 3 writes 3 << 10 to 0xBF8810A8. SET only adds bits, so the neighbours
  // keep their priorities, but priority 2 followed by 4 on one vector gives 6.
  board.bus.write(ipc + 8, static_cast<std::uint32_t>(priority) << (2 + 8 * (vector % 4)));  // SET
  board.bus.write(0xBF881068u, 1u << vector);                                                 // IEC0SET
}

std::optional<sim::Cycle> AssembledProgram::run_to(const std::string &name, sim::Cycle limit) {
  const std::uint32_t at = label(name);
  core->set_breakpoint(at);
  const sim::Cycle start = core->now();
  while (core->now() < start + limit) {
    const auto stop = core->run_until(start + limit);
    if (stop == sim::chip::M4kCore::Stop::Breakpoint && core->pc() == at) {
      core->clear_breakpoint(at);
      return core->now() - start;
    }
    // A requested stop resumes towards the same deadline; any other stop short of the label gives
    // nullopt.
    if (stop != sim::chip::M4kCore::Stop::Requested) break;
  }
  core->clear_breakpoint(at);
  return std::nullopt;
}

}  // namespace chiptest
