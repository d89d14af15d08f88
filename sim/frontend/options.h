// The command line of tvwriter: which front end runs, the card and keyboard on the board, and
// for headless runs the key script, the length and the outputs. Every bad argument is a
// UsageError with a message that names it.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/frontend/headless/trace_signals.h"
#include "sim/frontend/terminal/cell_text.h"

namespace sim::frontend {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FrontEnd { Terminal, Window, Headless };
enum class ColourDepth { Auto, TrueColour, Palette256 };

inline constexpr std::string_view kDefaultCardImage = "tvwriter-card.img";
inline constexpr std::string_view kDefaultChipImage = TVW_DEFAULT_CHIP_IMAGE;  // what `make chip` builds

struct Options {
  bool help = false;
  FrontEnd front_end = FrontEnd::Terminal;

  std::string card = std::string(kDefaultCardImage);
  bool card_given = false;  // --card named the image: it must exist, nothing is created
  bool no_card = false;
  bool no_keyboard = false;
  std::optional<std::string> chip_image;  // --chip: the image the M4K core runs
  std::optional<std::uint16_t> gdb_port;  // --gdb: wait for a debugger on this port
  std::optional<std::string> load_state_file;  // --load-state: start from this snapshot

  ColourDepth colours = ColourDepth::Auto;  // terminal
  std::optional<CellForm> cells;            // terminal; none: wide where the terminal shows it
  std::optional<std::string> record_file;   // terminal and window: the keys as a key script
  bool symbolic_keys = false;               // window: keys by the character they type

  // Headless runs.
  std::optional<std::string> keys_file, type_text;
  std::optional<unsigned> frames;  // absent: long enough for the script
  unsigned key_interval = 2;
  bool key_interval_given = false;  // --key-interval set it (a recording has a pace of its own)
  std::optional<std::string> screen_file, png_file, signal_file, vcd_file;
  std::optional<std::string> chip_report_file;  // --chip-report: the JSON report of a chip run
  std::optional<std::string> save_state_file;   // --save-state: the machine at the end (or at --save-state-at)
  std::optional<unsigned> save_state_at;        // --save-state-at: the frame (from power-on) to save at
  unsigned signal_frames = 2;
  std::vector<std::string> vcd_signals{kTraceSignals.begin(), kTraceSignals.end()};  // for --vcd
};

// Parses the arguments after the program name.
Options parse_options(const std::vector<std::string> &args);
// The text of --help.
std::string_view help_text();

}  // namespace sim::frontend
