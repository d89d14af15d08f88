/*
 * Turns the events of a simulated run into worst-case timing figures and prints them as JSON or
 * text. The constructor finds functions and WAIT instructions in the flash image, sets probes on
 * them and then registers as observer; from there the core's callbacks do the counting. Exception
 * entry and ERET push and pop a stack of running handlers, which the line, frame and own-cost
 * figures share, while the TMR2 read and the probes add video delays, foreground passes and file
 * operations. The output methods are const and may be called in mid-run, as they work out
 * unfinished passes from the current cycle without closing them.
 */
#include "sim/m4k/chip_report.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string_view>

#include "platform/chip/chip_config.h"
#include "platform/vectors.h"

namespace sim::chip {

namespace {

constexpr std::uint32_t kTmr2 = 0x1F800810u;  // physical

// Looks a handler's name up at compile time. An unknown name gives -2, which keeps it apart from
// -1, the key that on_exception uses for everything that is not an interrupt.
constexpr int vector_of(std::string_view name) {
  for (const VectorEntry &v : kVectorTable)
    if (name == v.name) return v.vector;
  return -2;
}
constexpr int kT2Vector = vector_of("T2Handler"), kOc1Vector = vector_of("OC1Handler");
constexpr int kOc2Vector = vector_of("OC2Handler"), kOc3Vector = vector_of("OC3Handler");

// The equalisation base of a video handler's vector; none for the others.
std::optional<std::int64_t> video_base(int vector) {
  if (vector == kT2Vector) return CHIP_T2_BASE;
  if (vector == kOc1Vector) return CHIP_OC1_BASE;
  if (vector == kOc2Vector) return CHIP_OC2_BASE;
  if (vector == kOc3Vector) return CHIP_OC3_BASE;
  return std::nullopt;
}

// The entry of a function by its source name (C or C++, any parameters), if the image names it.
std::optional<std::uint32_t> function_named(const FlashImage &image, const std::string &name) {
  // A C symbol matches as it stands; a C++ one is demangled and must start with the name and an
  // opening parenthesis, so "ps2readkey()" matches ps2readkey but "ps2readkeys()" does not. The
  // status is tested first because a failed demangling returns null, from which no string_view may
  // be built. The buffer comes from malloc, hence free, which accepts null too.
  for (const auto &[addr, symbol] : image.functions) {
    if (symbol == name) return addr;
    int status = 0;
    char *plain = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    const bool match = status == 0 && std::string_view(plain).starts_with(name + "(");
    std::free(plain);
    if (match) return addr;
  }
  return std::nullopt;
}

double frames_of(Cycle c) { return static_cast<double>(c) / static_cast<double>(kFrameCycles); }

std::string fixed(double v, int digits) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// ---- Observation ---------------------------------------------------------------------------

ChipReport::ChipReport(M4kCore &core) : core_(core) {
  // Every vector of the table gets its entry now, so a handler that never runs is still reported,
  // with a count of 0.
  for (const VectorEntry &v : kVectorTable) handlers_[v.vector] = Handler{v.name, v.vector, v.priority};
  const FlashImage &image = core.image();
  // Without this symbol no pass ever starts, and the key reads and pass figures stay 0.
  readkey_ = function_named(image, "ps2readkey");
  if (readkey_) core.set_probe(*readkey_);
  // Finds each WAIT by its encoding. The mask drops bits 6 to 24, the instruction's free code
  // field, so 0x42000020 and 0x42000060 both match. The added 0x80000000 turns the physical
  // address into its kseg0 one, the form in which on_probe compares the pc.
  for (std::uint32_t a = 0; a < FlashImage::kProgramSize; a += 4) {
    std::uint32_t w;
    std::memcpy(&w, &image.program[a], 4);
    if ((w & 0xFE00003Fu) == 0x42000020u) waits_.push_back(FlashImage::kProgramBase + a + 0x80000000u);
  }
  for (const std::uint32_t w : waits_) core.set_probe(w);
  const std::pair<const char *, FileKind> files[] = {
      {"FSInit", FileKind::Mount}, {"loadtextfile", FileKind::Load}, {"savetextfile", FileKind::Save}};
  for (const auto &[name, kind] : files)
    if (auto at = function_named(image, name)) {
      file_entries_[*at] = kind;
      core.set_probe(*at);
    }
  // Frames are counted from the cycle at which the report is attached, not from reset.
  frame_end_ = core.now() + kFrameCycles;
  core.add_observer(this);
}

ChipReport::~ChipReport() {
  core_.remove_observer(this);
  if (readkey_) core_.clear_probe(*readkey_);
  for (const std::uint32_t w : waits_) core_.clear_probe(w);
  for (const auto &[at, kind] : file_entries_) core_.clear_probe(at);
  // File operations that have not returned still hold a probe on their return address.
  for (const Call &c : calls_) core_.clear_probe(c.return_pc);
}

void ChipReport::on_exception(const ExceptionEntry &entry) {
  const bool irq = entry.code == Exc::Interrupt;
  // Steps back from the handler's first instruction to the moment the request was taken: with an
  // entry at cycle 1005 and a latency of 5, this is 1000. Line and frame figures use this time, so
  // the latency is charged to the handler, while the handler's own cost runs from entry.at.
  const Cycle at = entry.at - (irq ? core_.costs().interrupt_entry : core_.costs().exception_entry);
  const int vector = irq ? entry.vector : -1;
  // Runs before the new handler is pushed, so that a frame that has ended is closed with the
  // handlers that were running until now.
  account_frames(at);
  if (irq && vector == kT2Vector) close_line(at);
  // close_line clears the flag at each T2 request, so an OC2 entry marks the line that the last T2
  // opened. Lines without one are left out of the free-cycle figures.
  if (irq && vector == kOc2Vector) line_has_text_ = true;
  // Only the outermost handler starts the two clocks; a nested one falls inside time already being
  // counted.
  if (open_.empty()) busy_since_ = handlers_since_ = at;
  const bool video = irq && video_base(vector).has_value();
  if (irq && entry.priority > VIDEO_IRQ_PRIORITY) high_ran_ = true;
  open_.push_back({vector, entry.at, 0, video});
  Handler &h = handlers_[vector];
  // A vector outside the table, or the first synchronous exception, has just been created empty by
  // the lookup and gets its name here. All synchronous exceptions share the key -1.
  if (h.name.empty()) {
    h.name = irq ? "vector " + std::to_string(vector) : "exceptions";
    h.vector = vector;
    h.priority = irq ? entry.priority : 0;
  }
}

void ChipReport::on_eret(std::uint32_t /*eret_pc*/, std::uint32_t /*return_pc*/) {
  // An ERET with no recorded entry, as when the report was attached inside a handler, is ignored.
  if (!open_.empty()) {
    const Open o = open_.back();
    open_.pop_back();
    Handler &h = handlers_[o.vector];
    const Cycle took = core_.now() - o.at;
    ++h.count;
    h.total += took;
    h.worst = std::max(h.worst, took);
    // If a handler takes 100 cycles and one nested in it 30, the inner adds 30 to the outer's
    // nested, and the outer's own cost is 70. The entry latency of the inner one is not in its 30
    // and so stays in the outer's own cost.
    h.own_total += took - o.nested;
    h.own_worst = std::max(h.own_worst, took - o.nested);
    if (!open_.empty()) open_.back().nested += took;
    if (open_.empty()) {
      busy_ += core_.now() - busy_since_;
      handler_cycles_ += core_.now() - handlers_since_;
    }
    // Comes after the totals are brought up to date, so a frame closed here includes the handler
    // that has just ended.
    account_frames(core_.now());
  }
}

// Closes the frame that ended by `now`, if one did: what the handlers left the foreground.
// (A handler that runs across the boundary counts in the frame where it ends.)
void ChipReport::account_frames(Cycle now) {
  if (now < frame_end_) return;
  // Adds the part so far of a handler still running. The same sum becomes the next frame's
  // starting point, so when that handler ends and its whole time enters handler_cycles_, the part
  // counted here is not counted twice.
  const Cycle handlers = handler_cycles_ + (open_.empty() ? 0 : now - handlers_since_);
  const Cycle taken = handlers - handlers_at_frame_start_;
  const Cycle foreground = taken < kFrameCycles ? kFrameCycles - taken : 0;
  ++whole_frames_;
  foreground_total_ += foreground;
  foreground_worst_ = std::min(foreground_worst_, foreground);
  handlers_at_frame_start_ = handlers;
  // Moves to the first boundary after now and keeps the boundaries on the same grid: with frames
  // of 1000 cycles, an end at 1000 and now at 2500, it adds 1000 * (1 + 1) and gives 3000.
  frame_end_ += kFrameCycles * (1 + (now - frame_end_) / kFrameCycles);
}

void ChipReport::on_sfr(std::uint32_t vaddr, std::uint32_t value, unsigned /*size*/, bool write) {
  // The mask strips the segment bits, so the address 0xBF800810 becomes 0x1F800810 and matches.
  // Only the first TMR2 read of the innermost handler counts, as the flag is cleared at once. The
  // flag is set only for vectors that have a base, which is why video_base can be dereferenced
  // below.
  if (!write && (vaddr & 0x1FFFFFFFu) == kTmr2 && !open_.empty() && open_.back().awaiting_tmr2) {
    open_.back().awaiting_tmr2 = false;
    const std::int64_t delay = static_cast<std::int64_t>(value & 0xFFFF) - *video_base(open_.back().vector);
    ++video_entries_;
    Handler &h = handlers_[open_.back().vector];
    worst_delay_ = std::max(worst_delay_, delay);
    h.worst_delay = std::max(h.worst_delay, delay);
    // The flag is still set for the first entry on time after a high-priority handler, so that
    // entry's delay also goes to the high side; only then is the flag cleared.
    if (high_ran_) worst_delay_high_ = std::max(worst_delay_high_, delay);
    else worst_delay_other_ = std::max(worst_delay_other_, delay);
    // A count below the base is late as well, but it cannot raise the worst delays, which start at
    // 0.
    if (delay > VIDEO_EQUALISE_WINDOW || delay < 0) {
      ++video_late_;
      ++h.late;
      if (high_ran_) {
        ++video_late_high_;
        ++h.late_behind_priority6;
      }
    } else {
      high_ran_ = false;
    }
  }
}



void ChipReport::on_probe(std::uint32_t pc) {
  const Cycle now = core_.now();
  if (readkey_ && pc == *readkey_) {
    // Further key reads before the next WAIT belong to the same pass and do not move its start.
    if (!pass_start_) pass_start_ = now;
    ++key_reads_;
  } else if (pass_start_ && open_.empty() && std::find(waits_.begin(), waits_.end(), pc) != waits_.end()) {
    // Reached only with no handler open, so a WAIT executed inside a handler does not end the
    // pass.
    const Cycle pass = now - *pass_start_;
    pass_start_.reset();
    if (pass > longest_pass_) {
      longest_pass_ = pass;
      longest_pass_end_ = now;
    }
    // Whole frames only: with frames of 1000 cycles, a pass of 2500 adds 2 and one of 900 adds
    // none.
    frames_missed_ += pass / kFrameCycles;
  }
  // A return from a file operation: its return address with the stack as at its entry.
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    // Registers 29 and 2 are the stack pointer and the return value in the MIPS calling
    // convention. A function gives the stack back before it returns, so the pointer equals the one
    // saved at entry; a deeper call passing the same address has another value and is skipped.
    if (it->return_pc != pc || it->sp != core_.gpr(29)) continue;
    // Copied because the erase destroys the element and invalidates the iterator; the loop must
    // therefore end with this match.
    Call c = *it;
    calls_.erase(it);
    c.op.cycles = now - c.op.start;
    c.op.result = static_cast<std::int32_t>(core_.gpr(2));
    (c.kind == FileKind::Mount ? mounts_ : c.kind == FileKind::Load ? loads_ : saves_).push_back(c.op);
    core_.clear_probe(pc);
    break;
  }
  if (auto f = file_entries_.find(pc); f != file_entries_.end()) {
    // At the function's entry register 31 holds the return address and register 4 the first
    // argument, here the file name. The operation joins its list only on return, so one still
    // running is not reported.
    Call c{f->second, core_.gpr(31), core_.gpr(29), {}};
    c.op.start = now;
    if (c.kind != FileKind::Mount) c.op.file = read_string(core_.gpr(4));
    calls_.push_back(c);
    core_.set_probe(c.return_pc);
  }
}

// A T2 request starts the next line at `at`: the line before it is done.
void ChipReport::close_line(Cycle at) {
  // The first T2 only opens a line, as the start of the one before it was not seen.
  if (line_open_ && line_has_text_) {
    Cycle busy = busy_;
    // A handler still running is split at this point: its cycles up to the request go to the old
    // line, and the restart of busy_since_ below gives the rest to the new one. A line of 1800
    // cycles with 1300 busy leaves 500 free.
    if (!open_.empty()) busy += at - busy_since_;
    const Cycle length = at - line_start_;
    const Cycle free = length > busy ? length - busy : 0;
    ++text_lines_;
    free_total_ += free;
    free_worst_ = std::min(free_worst_, free);
  }
  if (!open_.empty()) busy_since_ = at;
  busy_ = 0;
  line_open_ = true;
  line_has_text_ = false;
  line_start_ = at;
}

std::string ChipReport::read_string(std::uint32_t vaddr) const {
  // Stops at the terminating zero, at memory that cannot be read or after 64 characters, so a wild
  // pointer still gives a bounded name.
  std::string s;
  char c;
  while (s.size() < 64 && core_.read_memory(vaddr + static_cast<std::uint32_t>(s.size()), &c, 1) && c != 0) s += c;
  return s;
}

// ---- Figures -------------------------------------------------------------------------------

Cycle ChipReport::longest_pass() const {
  return pass_start_ ? std::max(longest_pass_, core_.now() - *pass_start_) : longest_pass_;
}

Cycle ChipReport::longest_pass_end() const {
  // Uses the same strict comparison as on_probe, so the end always belongs to the pass whose
  // length longest_pass returns; on a tie the finished pass stands.
  return pass_start_ && core_.now() - *pass_start_ > longest_pass_ ? core_.now() : longest_pass_end_;
}

std::optional<Cycle> ChipReport::worst_free_line() const {
  // Until a text line is complete the minimum still holds kNever, which must not appear as a
  // figure.
  if (text_lines_ == 0) return std::nullopt;
  return free_worst_;
}

double ChipReport::mean_free_line() const {
  return text_lines_ ? static_cast<double>(free_total_) / static_cast<double>(text_lines_) : 0.0;
}

std::optional<Cycle> ChipReport::worst_foreground_frame() const {
  if (whole_frames_ == 0) return std::nullopt;
  return foreground_worst_;
}

double ChipReport::mean_foreground_frame() const {
  return whole_frames_ ? static_cast<double>(foreground_total_) / static_cast<double>(whole_frames_) : 0.0;
}

std::optional<std::uint32_t> ChipReport::stack_high_water() const {
  const auto floor = core_.image().symbol("_bss_end"), top = core_.image().symbol("_stack_top");
  if (!floor || !top) return std::nullopt;
  std::uint32_t a = *floor;
  // The stack grows down, so the scan climbs from the end of .bss and stops at the first word that
  // lost the pattern. If the top is 4096 bytes above the floor and that word lies at 3000, the
  // mark is 1096 bytes. The loop has no body, as the condition does the reading.
  for (std::uint32_t w; a < *top && core_.read_memory(a, &w, 4) && w == STACK_FILL; a += 4) {
  }
  if (a == *floor) return std::nullopt;  // no pattern at all: an image that does not lay it
  return *top - a;
}

std::uint32_t ChipReport::stack_reserve() const { return STACK_RESERVE; }

// ---- Output --------------------------------------------------------------------------------

std::string ChipReport::json() const {
  std::ostringstream o;
  const Cycle now = core_.now();
  const auto &stats = core_.stats();
  o << "{\n";
  o << "  \"cycles\": " << now << ",\n";
  o << "  \"seconds\": " << fixed(seconds_from_cycles(now), 6) << ",\n";
  o << "  \"frames\": " << fixed(frames_of(now), 3) << ",\n";
  o << "  \"instructions\": " << stats.instructions << ",\n";
  o << "  \"wait_cycles\": " << stats.wait_cycles << ",\n";
  o << "  \"handlers\": {";
  bool first = true;
  // The map is ordered by vector, so exceptions, at -1, come first when there were any.
  for (const auto &[vector, h] : handlers_) {
    o << (first ? "\n" : ",\n") << "    " << quoted(h.name) << ": {\"vector\": " << h.vector
      << ", \"priority\": " << h.priority << ", \"count\": " << h.count << ", \"mean_cycles\": "
      << fixed(h.count ? static_cast<double>(h.total) / static_cast<double>(h.count) : 0.0, 1)
      << ", \"worst_cycles\": " << h.worst << ", \"worst_own_cycles\": " << h.own_worst;
    if (video_base(vector))
      o << ", \"late\": " << h.late << ", \"late_behind_priority6\": " << h.late_behind_priority6
        << ", \"worst_delay_cycles\": " << h.worst_delay;
    o << "}";
    first = false;
  }
  o << "\n  },\n";
  o << "  \"video_entries\": " << video_entries_ << ",\n";
  o << "  \"video_entries_late\": " << video_late_ << ",\n";
  o << "  \"video_entries_late_behind_priority6\": " << video_late_high_ << ",\n";
  o << "  \"video_entry_delay_worst_cycles\": " << worst_delay_ << ",\n";
  o << "  \"video_entry_delay_worst_behind_priority6_cycles\": " << worst_delay_high_ << ",\n";
  o << "  \"video_entry_delay_worst_otherwise_cycles\": " << worst_delay_other_ << ",\n";
  o << "  \"video_equalise_window_cycles\": " << VIDEO_EQUALISE_WINDOW << ",\n";
  o << "  \"key_reads\": " << key_reads_ << ",\n";
  o << "  \"longest_foreground_pass_cycles\": " << longest_pass() << ",\n";
  o << "  \"longest_foreground_pass_frames\": " << fixed(frames_of(longest_pass()), 3) << ",\n";
  o << "  \"longest_foreground_pass_end_seconds\": " << fixed(seconds_from_cycles(longest_pass_end()), 6) << ",\n";
  o << "  \"foreground_frames_missed\": " << frames_missed_ << ",\n";
  // A figure with no sample yet is written as null, which a reader can tell from a measured 0.
  o << "  \"free_cycles_per_text_line\": {\"worst\": ";
  if (auto w = worst_free_line()) o << *w;
  else o << "null";
  o << ", \"mean\": " << fixed(mean_free_line(), 1) << ", \"lines\": " << text_lines_
    << ", \"line_cycles\": " << kLineCycles << "},\n";
  o << "  \"foreground_cycles_per_frame\": {\"worst\": ";
  if (auto w = worst_foreground_frame()) o << *w;
  else o << "null";
  o << ", \"mean\": " << fixed(mean_foreground_frame(), 1) << ", \"frames\": " << whole_frames_
    << ", \"frame_cycles\": " << kFrameCycles << "},\n";
  o << "  \"stack_high_water_bytes\": ";
  if (auto s = stack_high_water()) o << *s;
  else o << "null";
  o << ",\n  \"stack_reserve_bytes\": " << stack_reserve() << ",\n";
  // Writes one array of file operations. JSON allows no comma after the last member, so the caller
  // says which list closes the object; an empty list becomes [] on one line.
  const auto ops = [&](const char *key, const std::vector<FileOperation> &list, bool last) {
    o << "  " << quoted(key) << ": [";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const FileOperation &f = list[i];
      o << (i ? ",\n" : "\n") << "    {";
      // Left out for mounts, whose name is never read.
      if (!f.file.empty()) o << "\"file\": " << quoted(f.file) << ", ";
      o << "\"start_seconds\": " << fixed(seconds_from_cycles(f.start), 6) << ", \"cycles\": " << f.cycles
        << ", \"seconds\": " << fixed(seconds_from_cycles(f.cycles), 6) << ", \"frames\": " << fixed(frames_of(f.cycles), 2)
        << ", \"result\": " << f.result << "}";
    }
    o << (list.empty() ? "]" : "\n  ]") << (last ? "\n" : ",\n");
  };
  ops("mounts", mounts_, false);
  ops("loads", loads_, false);
  ops("saves", saves_, true);
  o << "}\n";
  return o.str();
}

std::string ChipReport::summary() const {
  std::ostringstream o;
  const Cycle now = core_.now();
  const auto &stats = core_.stats();
  o << "chip report: " << fixed(seconds_from_cycles(now), 3) << " s simulated (" << fixed(frames_of(now), 1)
    << " frames), " << stats.instructions << " instructions, "
    << fixed(now ? 100.0 * static_cast<double>(stats.wait_cycles) / static_cast<double>(now) : 0.0, 1)
    << " % in WAIT\n";
  o << "  handler      vector prio      count  mean cycles  worst cycles  worst own   late  behind 6  worst delay\n";
  for (const auto &[vector, h] : handlers_) {
    char line[120];
    // The fixed columns take 75 characters, and snprintf cuts the line at 119 if a long name
    // widens it. The casts are there because %llu needs exactly unsigned long long, whatever type
    // the counters have.
    std::snprintf(line, sizeof line, "  %-12s %6d %4d %10llu %12.1f %13llu %10llu", h.name.c_str(), h.vector, h.priority,
                  static_cast<unsigned long long>(h.count),
                  h.count ? static_cast<double>(h.total) / static_cast<double>(h.count) : 0.0,
                  static_cast<unsigned long long>(h.worst), static_cast<unsigned long long>(h.own_worst));
    o << line;
    if (video_base(vector))
      o << " " << std::setw(6) << h.late << " " << std::setw(9) << h.late_behind_priority6 << " " << std::setw(12)
        << h.worst_delay;
    o << "\n";
  }
  o << "  video entries " << video_entries_ << ", late " << video_late_ << " (" << video_late_high_
    << " behind a priority 6 handler; window " << VIDEO_EQUALISE_WINDOW << " cycles, worst delay " << worst_delay_
    << ": " << worst_delay_high_ << " behind priority 6, " << worst_delay_other_ << " otherwise)\n";
  o << "  free cycles per text line: worst ";
  if (auto w = worst_free_line()) o << *w;
  else o << "-";
  o << ", mean " << fixed(mean_free_line(), 1) << " of " << kLineCycles << " (" << text_lines_ << " lines)\n";
  o << "  foreground cycles per frame: worst ";
  if (auto w = worst_foreground_frame()) o << *w;
  else o << "-";
  o << ", mean " << fixed(mean_foreground_frame(), 1) << " of " << kFrameCycles << " ("
    << fixed(100.0 * mean_foreground_frame() / static_cast<double>(kFrameCycles), 1) << " %, " << whole_frames_
    << " frames)\n";
  o << "  longest foreground pass: " << longest_pass() << " cycles (" << fixed(frames_of(longest_pass()), 2)
    << " frames, ending at " << fixed(seconds_from_cycles(longest_pass_end()), 3) << " s); " << key_reads_
    << " key reads, " << frames_missed_ << " frames missed\n";
  o << "  stack high water: ";
  if (auto s = stack_high_water()) o << *s << " bytes";
  else o << "unknown";
  o << " of a " << stack_reserve() << "-byte reserve\n";
  const auto ops = [&](const char *what, const std::vector<FileOperation> &list) {
    if (list.empty()) return;
    o << "  " << what << ":";
    std::size_t shown = 0;
    for (const FileOperation &f : list) {
      // Keeps the summary short: of six loads, four are printed, followed by "... (6 in all)". The
      // JSON lists them all.
      if (++shown > 4) {
        o << " ... (" << list.size() << " in all)";
        break;
      }
      o << " " << (f.file.empty() ? "" : f.file + " ") << fixed(seconds_from_cycles(f.cycles), 3) << " s at "
        << fixed(seconds_from_cycles(f.start), 2) << " s (" << f.result << ");";
    }
    o << "\n";
  };
  ops("mounts", mounts_);
  ops("loads", loads_);
  ops("saves", saves_);
  return o.str();
}

}  // namespace sim::chip
