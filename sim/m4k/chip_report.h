// The worst cases of a chip image's run, as an embedded engineer judges firmware: what each
// interrupt handler costs, whether the video handlers were entered inside their latency
// equalisation window, what a text line leaves the foreground, the editor's longest pass
// between two key reads, the stack's high-water mark, and how long each mount, load and save
// took. Written as JSON (--chip-report) and as a one-screen summary.
//
// How each figure is taken:
// - handlers: cycles from the first instruction of the vector to the ERET that leaves it,
//   nested handlers included; by the vector's handler name (platform/vectors.h).
// - video entries: the TMR2 count each video handler reads for its equalisation, less its
//   base (platform/chip/chip_config.h); later than the window is late (that line shifts).
//   Those that a priority 6 handler (the PS/2 clock edge) delayed, since the last entry on
//   time, directly or through the video handlers queued behind it, are counted apart as
//   well: no change of the video code can keep them in the window. Per video handler: its
//   late entries, those behind priority 6, and its worst delay past its base.
// - foreground cycles per frame: in each frame's worth of cycles from the report's start,
//   the cycles no handler runs (an entry's latency counts as the handler's), WAIT included.
// - free cycles of a text line: from one T2 request to the next (a line that draws text),
//   the cycles no handler runs (an entry's latency counts as the handler's).
// - a foreground pass: from an entry of ps2readkey to the next WAIT (probes on the core at
//   the function and at every WAIT of the image): the foreground's work on one key, with the
//   handlers that interrupt it. A pass over a frame makes the loop miss frames (the next
//   pass starts at a later frame); a key waits in the queue meanwhile.
// - stack: the image's start-up lays STACK_FILL from the end of .bss to the top of RAM; the
//   deepest word that no longer holds it is the high-water mark (read when the report is
//   made). Needs an ELF (its symbols); from a HEX the figure is absent.
// - mounts, loads and saves: FSInit, loadtextfile and savetextfile, from entry to the return
//   to their caller (the return address and stack pointer of the entry), with the result.
//
// The report observes the core (CoreObserver) and passes every call on to the observer that
// was set before it, so that a trace or a debugger may watch the same run.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/m4k/m4k_core.h"

namespace sim::chip {

class ChipReport : public CoreObserver {
 public:
  struct Handler {
    std::string name;
    int vector = -1, priority = 0;
    std::uint64_t count = 0, late = 0;  // late: video handlers entered after their window
    std::uint64_t late_behind_priority6 = 0;
    std::int64_t worst_delay = 0;  // video handlers: the latest TMR2 read past the base
    Cycle total = 0, worst = 0;
    Cycle own_total = 0, own_worst = 0;  // without the handlers nested in it
  };
  struct FileOperation {
    std::string file;  // empty for a mount
    Cycle start = 0, cycles = 0;
    int result = 0;
  };

  // Starts observing `core` (which must outlive the report); the core's observer until then
  // is called after the report.
  explicit ChipReport(M4kCore &core);
  ~ChipReport() override;
  ChipReport(const ChipReport &) = delete;
  ChipReport &operator=(const ChipReport &) = delete;

  std::string json() const;
  std::string summary() const;

  // --- the figures, for tests and benchmarks
  const std::map<int, Handler> &handlers() const { return handlers_; }  // by vector; -1: exceptions
  std::uint64_t video_entries() const { return video_entries_; }
  std::uint64_t video_entries_late() const { return video_late_; }
  std::uint64_t video_entries_late_behind_priority6() const { return video_late_high_; }
  // The worst delay past its base of a video entry behind a priority 6 handler, and of one
  // that was not.
  std::int64_t worst_delay_behind_priority6() const { return worst_delay_high_; }
  std::int64_t worst_delay_otherwise() const { return worst_delay_other_; }
  // Cycles of a whole frame that no handler took: the least and the mean over the frames.
  std::optional<Cycle> worst_foreground_frame() const;
  double mean_foreground_frame() const;
  // The longest pass, the one still running at the report included.
  Cycle longest_pass() const;
  Cycle longest_pass_end() const;
  std::uint64_t frames_missed() const { return frames_missed_; }
  std::uint64_t key_reads() const { return key_reads_; }
  std::optional<Cycle> worst_free_line() const;
  double mean_free_line() const;
  std::optional<std::uint32_t> stack_high_water() const;
  std::uint32_t stack_reserve() const;
  const std::vector<FileOperation> &mounts() const { return mounts_; }
  const std::vector<FileOperation> &loads() const { return loads_; }
  const std::vector<FileOperation> &saves() const { return saves_; }

  void on_exception(const ExceptionEntry &entry) override;
  void on_eret(std::uint32_t eret_pc, std::uint32_t return_pc) override;
  void on_sfr(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) override;
  void on_probe(std::uint32_t pc) override;

 private:
  enum class FileKind { Mount, Load, Save };
  struct Open {  // a handler running
    int vector;
    Cycle at;
    Cycle nested;  // cycles of the handlers nested in it
    bool awaiting_tmr2;  // a video handler before its equalisation read
  };
  struct Call {  // a file operation running
    FileKind kind;
    std::uint32_t return_pc, sp;
    FileOperation op;
  };
  void close_line(Cycle at);
  void account_frames(Cycle now);
  std::string read_string(std::uint32_t vaddr) const;

  M4kCore &core_;
  std::map<int, Handler> handlers_;
  std::vector<Open> open_;

  // Video entries and text lines
  std::uint64_t video_entries_ = 0, video_late_ = 0, video_late_high_ = 0;
  bool high_ran_ = false;  // a handler above the video's priority ran since the last entry on time
  std::int64_t worst_delay_ = 0, worst_delay_high_ = 0, worst_delay_other_ = 0;
  Cycle busy_since_ = 0, busy_ = 0;  // handlers' cycles in the line so far
  bool line_open_ = false, line_has_text_ = false;
  Cycle line_start_ = 0;
  std::uint64_t text_lines_ = 0;
  Cycle free_total_ = 0, free_worst_ = kNever;

  // Foreground cycles by frame
  Cycle handler_cycles_ = 0, handlers_since_ = 0;  // every handler's cycles, those closed so far
  Cycle frame_end_ = 0, handlers_at_frame_start_ = 0;
  std::uint64_t whole_frames_ = 0;
  Cycle foreground_total_ = 0, foreground_worst_ = kNever;

  // Foreground passes
  std::optional<std::uint32_t> readkey_;
  std::vector<std::uint32_t> waits_;  // the image's WAIT instructions
  std::optional<Cycle> pass_start_;   // the key read of the pass running
  std::uint64_t key_reads_ = 0, frames_missed_ = 0;
  Cycle longest_pass_ = 0, longest_pass_end_ = 0;

  // File operations
  std::map<std::uint32_t, FileKind> file_entries_;  // entry pc -> what it is
  std::vector<Call> calls_;
  std::vector<FileOperation> mounts_, loads_, saves_;
};

}  // namespace sim::chip
