/*
 * Turns the argument list into an Options value and holds the help text. parse_options walks the
 * arguments from left to right through an ArgumentCursor and converts each value as it comes. How
 * options combine is checked only after the last one, so their order does not matter to those
 * checks. Local flags remember that an option was given where its stored value cannot tell.
 */
#include "sim/frontend/options.h"

#include <charconv>
#include <limits>
#include <utility>

namespace sim::frontend {

namespace {

// Defaults and limits quoted in this text are not taken from the code, so a change to an Options
// default or to the parsing below has to be repeated here by hand.
constexpr std::string_view kHelp =
    R"(Usage: tvwriter [OPTION]...
Runs the tvwriter text-editing computer on a simulated board: the real firmware, a PS/2
keyboard with the Japanese (JIS) layout, an SD card and the composite video picture.

Front ends (the terminal is the default):
  --window              show the decoded composite picture in a window
  --headless            run as fast as possible with a key script, then write outputs
  --help                show this text and exit

The board:
  --card FILE           the SD card image to use (default: tvwriter-card.img in the
                        current directory, created and formatted on first use)
  --no-card             run with the card slot empty
  --no-keyboard         run with no keyboard plugged in
  --chip [FILE]         run the chip image (ELF or Intel HEX; default: the one that
                        `make chip` builds) on the simulated M4K core instead of the
                        firmware built for this computer
  --gdb PORT            with --chip: wait at the reset vector for gdb on 127.0.0.1:PORT
                        (gdb-multiarch tvwriter.elf -ex 'target remote :PORT')
  --load-state FILE     start from a snapshot that --save-state wrote (the same build,
                        the same --chip image or none, and the card as it was then)

Terminal and window:
  --record FILE         write the keys of the session to FILE as a key script with its
                        timing and notes of how it was made, so that --headless --keys
                        FILE replays the session exactly (the command is printed at the end)

Terminal:
  --colors truecolor|256
                        colour depth (default: truecolor when COLORTERM says so, else 256)
  --cells wide|spaced|narrow
                        how a cell is drawn: wide, a character as its full-width form in
                        two columns (the default where the terminal shows those); spaced,
                        a character and a space; narrow, one column a cell (30 columns)

Window:
  --symbolic-keys       take keys by the character they type, for host keyboards that are
                        not JIS (default: by position on a JIS keyboard)

Headless runs:
  --keys FILE           the key script to type (see below)
  --type TEXT           a key script given inline
  --frames N            the run's length in video frames from power-on (60.19 a second;
                        default: the script's length and one second more, at least 240)
  --key-interval N      frames from one key press to the next (default 2)
  --screen FILE         write the screen as UTF-8 text, one row a line
  --png FILE            write the decoded picture of the last frame as PNG
  --signal FILE         write the raw composite signal of the last frames: one byte per
                        cycle (the DAC level 0..31), 3632 a line, 262 lines a frame
  --signal-frames N     how many whole frames --signal writes (default 2)
  --vcd FILE            write a VCD trace of the whole run: ps2_clk, ps2_data, sd_sck,
                        sd_mosi, sd_miso, sd_cs and the DAC's inputs dac0..dac4, all wires;
                        with --chip also the interrupt level ipl0..ipl2 and the running
                        vector vector0..vector5 (0 in the foreground)
  --vcd-signals LIST    the lines --vcd writes, by name or group (ps2, sd, dac), separated
                        by commas (default: all; --vcd-signals ps2,sd leaves out the DAC)
  --save-state FILE     write a snapshot of the whole machine at the end of the run
  --save-state-at N     write it at frame N (from power-on) instead, and run on
  --chip-report FILE    with --chip: write a JSON report of the run's worst cases at its
                        end (handler cycles, late video entries, the longest editor pass,
                        free cycles per text line, the stack's high-water mark, the time
                        of each mount, load and save) and a summary to standard error

Keys in the terminal and the window:
  Ctrl+Q quits; Ctrl+P saves a screenshot (the decoded picture, PNG) in the current
  directory; Ctrl+E takes the card out, and the next Ctrl+E puts it back. Every other
  key goes to the machine.

Key script: characters are typed as they stand, through the JIS layout; line breaks only
separate lines of the script. <Enter>, <Esc>, <Backspace>, <Tab>, <Space>, <Insert>,
<Delete>, <Home>, <End>, <PageUp>, <PageDown>, <Up>, <Down>, <Left>, <Right>, <F1>..<F12>,
<KP0>..<KP9>, <KPDot>, <KPEnter>, <NumLock> and <CapsLock> press named keys; Shift+, Ctrl+
and Alt+ in front make a chord (<Shift+Left>, <Ctrl+V>, <Ctrl+Shift+End>); <wait N> waits
N frames; <press KEY> and <release KEY> move one key alone (as --record writes them);
<Eject> and <InsertCard> take the card out and put it back; << types a <; <# ...> is a
note, which types nothing. The script starts at power-on; the machine reaches its editor
about 2 seconds (125 frames) later, so a script usually begins with <wait 150>. A run
lasts at most 5000000 frames.
)";

// The value of an option: "--name=value" or the next argument.
class ArgumentCursor {
 public:
  // Only a reference is kept, so the vector must outlive the cursor.
  explicit ArgumentCursor(const std::vector<std::string> &args) : args_(args) {}
  // Has to be false before next_name() is called, since that indexes the vector without a check of
  // its own.
  bool done() const { return i_ >= args_.size(); }
  // The next argument's option name, with an inline "=value" split off.
  std::string next_name() {
    // Moves past the name at once, so that value() and optional_value() find the argument after it
    // at i_.
    std::string arg = args_[i_++];
    // An inline value belongs to one option alone and must not pass to the next.
    inline_value_.reset();
    // Only names with two dashes are split; "-h=1" stays whole and ends as an unknown option.
    if (arg.starts_with("--")) {
      // The first '=' splits, so "--card=a=b.img" gives the name "--card" and the value "a=b.img".
      // "--card=" gives an empty value, which is not the same as none.
      if (auto eq = arg.find('='); eq != std::string::npos) {
        inline_value_ = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    return arg;
  }
  std::string value(const std::string &name) {
    // An inline value goes before the next argument, and taking it clears it.
    if (inline_value_) return *std::exchange(inline_value_, std::nullopt);
    if (done()) throw UsageError(name + " needs a value");
    // The next argument is taken even when it starts with a dash: "--type -x" types "-x", and
    // "--keys --png" reads a script named "--png".
    return args_[i_++];
  }
  // A value that may be left out: "--name=value", or the next argument unless it is an option.
  std::optional<std::string> optional_value() {
    if (inline_value_) return std::exchange(inline_value_, std::nullopt);
    // A leading dash means the value was left out: in "--chip --gdb 1234" the chip option takes
    // nothing and --gdb is read next. A file whose name starts with a dash needs the form
    // "--chip=-x.elf".
    if (!done() && !args_[i_].starts_with("-")) return args_[i_++];
    return std::nullopt;
  }
  void no_value(const std::string &name) const {
    // Without this, the value in "--headless=no" would be dropped silently and the option would
    // still take effect.
    if (inline_value_) throw UsageError(name + " takes no value");
  }

 private:
  const std::vector<std::string> &args_;
  std::size_t i_ = 0;
  std::optional<std::string> inline_value_;
};

// Takes plain decimal digits from 1 up to the largest unsigned. from_chars skips no spaces and
// accepts no plus sign, and for an unsigned type no minus sign either, so " 5", "+5" and "-5" are
// all refused.
unsigned positive_number(const std::string &name, const std::string &text) {
  // Parsed in a wider type so that a number just past unsigned gets the "too large" message: with
  // a 32-bit unsigned, 4294967296 parses here and fails the range test. A number too large even
  // for this type is reported as not a whole number.
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The parse must end where the text ends; "12x" yields 12 but stops at the x.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
    throw UsageError(name + " needs a whole number, not '" + text + "'");
  if (v == 0) throw UsageError(name + " must be at least 1");
  if (v > std::numeric_limits<unsigned>::max()) throw UsageError(name + " " + text + " is too large");
  return static_cast<unsigned>(v);
}

std::string file_name(const std::string &name, std::string value) {
  // An empty name comes from "--png=" or from an empty quoted argument. Whether the file exists or
  // can be opened is not looked at here.
  if (value.empty()) throw UsageError(name + " needs a file name");
  return value;
}

// Options that only a headless run uses, for the check after parsing.
struct HeadlessOnly {
  bool any = false;
  std::string first;
  void saw(const std::string &name) {
    // Keeps the name of the earliest such option, which is the one the error message gives.
    if (!any) first = name;
    any = true;
  }
};

}  // namespace

// A repeated option sets its field again, so the last value counts.
Options parse_options(const std::vector<std::string> &args) {
  Options o;
  ArgumentCursor cur(args);
  HeadlessOnly headless_only;
  // window and headless stay apart until the end so that giving both can be noticed. The *_given
  // flags serve options whose field has a value anyway or is checked by front end: signal_frames
  // is 2 both by default and after "--signal-frames 2".
  bool window = false, headless = false, colours_given = false, symbolic_given = false;
  bool signal_frames_given = false, vcd_signals_given = false, cells_given = false;
  while (!cur.done()) {
    const std::string name = cur.next_name();
    if (name == "--help" || name == "-h") {
      cur.no_value(name);
      o.help = true;
    } else if (name == "--window") {
      cur.no_value(name);
      window = true;
    } else if (name == "--headless") {
      cur.no_value(name);
      headless = true;
    } else if (name == "--card") {
      o.card = file_name(name, cur.value(name));
      // Set even when the name equals the default, because naming the image is what matters to the
      // code that opens it.
      o.card_given = true;
    } else if (name == "--no-card") {
      cur.no_value(name);
      o.no_card = true;
    } else if (name == "--no-keyboard") {
      cur.no_value(name);
      o.no_keyboard = true;
    } else if (name == "--chip") {
      const auto file = cur.optional_value();
      // Only a value left out selects the default image; an empty one, as in "--chip=", is refused
      // by file_name.
      o.chip_image = file ? file_name(name, *file) : std::string(kDefaultChipImage);
    } else if (name == "--gdb") {
      const unsigned port = positive_number(name, cur.value(name));
      // positive_number has already refused 0, so only the upper limit is left to test. It must
      // come before the cast to 16 bits, which would turn 65536 into 0.
      if (port > 65535) throw UsageError("--gdb takes a TCP port 1..65535, not " + std::to_string(port));
      o.gdb_port = static_cast<std::uint16_t>(port);
    } else if (name == "--colors") {
      const std::string v = cur.value(name);
      if (v == "truecolor") o.colours = ColourDepth::TrueColour;
      else if (v == "256") o.colours = ColourDepth::Palette256;
      else throw UsageError("--colors takes truecolor or 256, not '" + v + "'");
      // The field alone would show this too, as it leaves Auto, but the check after the loop reads
      // the flag.
      colours_given = true;
    } else if (name == "--cells") {
      const std::string v = cur.value(name);
      if (v == "wide") o.cells = CellForm::Wide;
      else if (v == "spaced") o.cells = CellForm::Spaced;
      else if (v == "narrow") o.cells = CellForm::Narrow;
      else throw UsageError("--cells takes wide, spaced or narrow, not '" + v + "'");
      cells_given = true;
    } else if (name == "--record") {
      o.record_file = file_name(name, cur.value(name));
    } else if (name == "--symbolic-keys") {
      cur.no_value(name);
      o.symbolic_keys = true;
      symbolic_given = true;
    } else if (name == "--keys") {
      o.keys_file = file_name(name, cur.value(name));
      // Only noted here and judged after the loop, because --headless may still follow: "--keys
      // a.txt --headless" is valid.
      headless_only.saw(name);
    } else if (name == "--type") {
      o.type_text = cur.value(name);
      headless_only.saw(name);
    } else if (name == "--frames") {
      o.frames = positive_number(name, cur.value(name));
      headless_only.saw(name);
    } else if (name == "--key-interval") {
      o.key_interval = positive_number(name, cur.value(name));
      // Lets later code tell "--key-interval 2" from the default 2, which a recording's own pace
      // may replace.
      o.key_interval_given = true;
      headless_only.saw(name);
    } else if (name == "--screen") {
      o.screen_file = file_name(name, cur.value(name));
      headless_only.saw(name);
    } else if (name == "--png") {
      o.png_file = file_name(name, cur.value(name));
      headless_only.saw(name);
    } else if (name == "--signal") {
      o.signal_file = file_name(name, cur.value(name));
      headless_only.saw(name);
    } else if (name == "--signal-frames") {
      o.signal_frames = positive_number(name, cur.value(name));
      signal_frames_given = true;
      headless_only.saw(name);
    } else if (name == "--vcd") {
      o.vcd_file = file_name(name, cur.value(name));
      headless_only.saw(name);
    } else if (name == "--vcd-signals") {
      // Replaces the whole default list, which holds all the signals, rather than adding to it.
      o.vcd_signals = parse_trace_signals(cur.value(name));
      vcd_signals_given = true;
      headless_only.saw(name);
    } else if (name == "--load-state") {
      // Not noted as headless-only, unlike the two save options: the parser takes a snapshot to
      // start from with any front end.
      o.load_state_file = file_name(name, cur.value(name));
    } else if (name == "--save-state") {
      o.save_state_file = file_name(name, cur.value(name));
      headless_only.saw(name);
    } else if (name == "--save-state-at") {
      o.save_state_at = positive_number(name, cur.value(name));
      headless_only.saw(name);
    } else if (name == "--chip-report") {
      o.chip_report_file = file_name(name, cur.value(name));
      headless_only.saw(name);
    } else if (name.starts_with("-")) {
      // Must stay after all the known names. An inline value has been split off by now, so
      // "--foo=1" is reported as "--foo".
      throw UsageError("unknown option " + name);
    } else {
      throw UsageError("unexpected argument '" + name + "'");
    }
  }
  // Help skips the combination checks, so "--help --window --headless" still shows the text.
  // Errors found inside the loop come first: "--help --frames 0" fails.
  if (o.help) return o;

  if (window && headless) throw UsageError("--window and --headless exclude each other");
  // The two flags cannot both be set here, so the order of the tests does not matter; with neither
  // set the terminal runs.
  o.front_end = headless ? FrontEnd::Headless : window ? FrontEnd::Window : FrontEnd::Terminal;
  // Tests card_given and not the name, since o.card holds the default name even when no option
  // gave one.
  if (o.no_card && o.card_given) throw UsageError("--card and --no-card exclude each other");
  // Runs after the front end is settled and covers every option noted with saw(), so a new
  // headless option needs only that call.
  if (headless_only.any && !headless) throw UsageError(headless_only.first + " needs --headless");
  if (o.keys_file && o.type_text) throw UsageError("--keys and --type exclude each other");
  if (o.chip_report_file && !o.chip_image) throw UsageError("--chip-report needs --chip");
  // The frame alone would have no file to be written to.
  if (o.save_state_at && !o.save_state_file) throw UsageError("--save-state-at needs --save-state");
  if (o.record_file && o.load_state_file)
    throw UsageError("--record writes a session from power-on, which its replay begins with: not with --load-state");
  // Compares the two names as typed, without asking the file system.
  if (o.load_state_file && o.save_state_file && *o.load_state_file == *o.save_state_file)
    throw UsageError("--load-state and --save-state name the same file");
  // The flag is needed because signal_frames holds 2 even when the option is absent; vcd_signals
  // likewise starts out filled.
  if (signal_frames_given && !o.signal_file) throw UsageError("--signal-frames needs --signal");
  if (vcd_signals_given && !o.vcd_file) throw UsageError("--vcd-signals needs --vcd");
  if (colours_given && o.front_end != FrontEnd::Terminal)
    throw UsageError("--colors is for the terminal front end");
  if (cells_given && o.front_end != FrontEnd::Terminal) throw UsageError("--cells is for the terminal front end");
  if (o.record_file && headless) throw UsageError("--record is for the terminal and the window");
  if (symbolic_given && !window) throw UsageError("--symbolic-keys needs --window");
  // The port is never 0 when present, and the optional tests only for presence.
  if (o.gdb_port && !o.chip_image) throw UsageError("--gdb needs --chip: gdb debugs the chip image");
  return o;
}

// The view points into a string literal, so it stays valid for the whole program.
std::string_view help_text() { return kHelp; }

}  // namespace sim::frontend
