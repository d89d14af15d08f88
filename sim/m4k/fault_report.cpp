// The fault report of the chip core: what stopped the run, where, and the state around it.
#include <cstdio>

#include "sim/m4k/m4k_core.h"

namespace sim::chip {

namespace {

std::string code_line(const M4kCore &core, std::uint32_t pc) {
  char buf[64];
  std::uint32_t word = 0;
  if (pc & 3) {
    std::snprintf(buf, sizeof buf, "%08x  (not a word address)", pc);
    return buf;
  }
  if (!core.read_memory(pc, &word, 4)) {
    std::snprintf(buf, sizeof buf, "%08x  (no memory here)", pc);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%08x  %08x  ", pc, word);
  std::string line = buf + disassemble(word, pc);
  const std::string where = core.image().function_at(pc);
  if (!where.empty()) line += "   <" + where + ">";
  return line;
}

}  // namespace

std::string M4kCore::report(const std::string &what) const {
  std::string out = "chip core: " + what + "\n";
  char buf[160];
  std::snprintf(buf, sizeof buf, "  at cycle %llu (%.6f s)\n", static_cast<unsigned long long>(now_),
                seconds_from_cycles(now_));
  out += buf;
  out += "  pc " + code_line(*this, pc_) + "\n";
  for (unsigned i = 0; i < 32; i += 4) {
    std::snprintf(buf, sizeof buf, "  %-4s %08x  %-4s %08x  %-4s %08x  %-4s %08x\n", kRegisterNames[i], r_[i],
                  kRegisterNames[i + 1], r_[i + 1], kRegisterNames[i + 2], r_[i + 2], kRegisterNames[i + 3],
                  r_[i + 3]);
    out += buf;
  }
  // EPC is the return address of the exception being handled only while EXL is set.
  std::snprintf(buf, sizeof buf, "  hi   %08x  lo   %08x  status %08x  cause %08x  badvaddr %08x", hi_, lo_,
                cp0_.status, cp0_.cause, cp0_.bad_vaddr);
  out += buf;
  if (cp0_.status & status::kExl) {
    std::snprintf(buf, sizeof buf, "  epc %08x", cp0_.epc);
    out += buf;
  }
  out += "\n";
  out += "  the last PCs, oldest first:\n";
  for (std::uint32_t pc : recent_pcs()) out += "    " + code_line(*this, pc) + "\n";
  return out;
}

}  // namespace sim::chip
