// The command line: each front end's options, the defaults, and a clear message for every
// bad argument.
#include <gtest/gtest.h>

#include "sim/frontend/options.h"

namespace {

using sim::frontend::FrontEnd;
using sim::frontend::Options;
using sim::frontend::parse_options;
using sim::frontend::UsageError;

// The card name is filled in even when none was typed, so card_given is what tells a typed name
// from the default one.
TEST(Options, DefaultIsTheTerminalOnTheDefaultCard) {
  const Options o = parse_options({});
  EXPECT_EQ(o.front_end, FrontEnd::Terminal);
  EXPECT_EQ(o.card, "tvwriter-card.img");
  EXPECT_FALSE(o.card_given);
  EXPECT_FALSE(o.no_card);
  EXPECT_FALSE(o.no_keyboard);
  EXPECT_EQ(o.key_interval, 2u);
  EXPECT_EQ(o.signal_frames, 2u);
  // Unset counts as false here. A typed 0 is refused, as the table of bad arguments shows, so it
  // cannot be mistaken for a run without a length.
  EXPECT_FALSE(o.frames);
}

// Values are given both as a following word and after an equals sign, and the two forms mix freely
// on one line. The script text is kept as typed: the wait mark in it is not interpreted by the
// parser.
TEST(Options, HeadlessRunTakesItsScriptLengthAndOutputs) {
  const Options o = parse_options({"--headless", "--type", "<wait 9>ab", "--frames=300", "--key-interval",
                                   "3", "--screen", "s.txt", "--png", "p.png", "--signal", "sig.raw",
                                   "--signal-frames", "4", "--vcd=t.vcd", "--card", "c.img"});
  EXPECT_EQ(o.front_end, FrontEnd::Headless);
  EXPECT_EQ(o.type_text, "<wait 9>ab");
  EXPECT_EQ(o.frames, 300u);
  EXPECT_EQ(o.key_interval, 3u);
  EXPECT_EQ(o.screen_file, "s.txt");
  EXPECT_EQ(o.png_file, "p.png");
  EXPECT_EQ(o.signal_file, "sig.raw");
  EXPECT_EQ(o.signal_frames, 4u);
  EXPECT_EQ(o.vcd_file, "t.vcd");
  EXPECT_EQ(o.card, "c.img");
  EXPECT_TRUE(o.card_given);
}

TEST(Options, WindowAndBoardOptions) {
  // Leaving out the card is accepted although the card name still has its default; only a typed
  // --card conflicts with --no-card.
  const Options o = parse_options({"--window", "--symbolic-keys", "--no-card", "--no-keyboard"});
  EXPECT_EQ(o.front_end, FrontEnd::Window);
  EXPECT_TRUE(o.symbolic_keys);
  EXPECT_TRUE(o.no_card);
  EXPECT_TRUE(o.no_keyboard);
  EXPECT_EQ(parse_options({"--colors", "256"}).colours, sim::frontend::ColourDepth::Palette256);
  EXPECT_EQ(parse_options({"--cells", "narrow"}).cells, sim::frontend::CellForm::Narrow);
  EXPECT_FALSE(parse_options({}).cells);  // the terminal decides
  // Recording works with the window and, on the next line, with the terminal that is chosen when
  // no front end is named.
  EXPECT_EQ(parse_options({"--window", "--record", "k.txt"}).record_file, "k.txt");
  EXPECT_EQ(parse_options({"--record=k.txt"}).record_file, "k.txt");
}

// The list that comes out follows the trace's fixed order, not the order of the request, and names
// each line once. Group names are expanded into their lines.
TEST(Options, VcdSignalsByNameAndGroupInTheTracesOrder) {
  using V = std::vector<std::string>;
  // Without --vcd-signals all eleven lines are traced.
  EXPECT_EQ(parse_options({"--headless", "--vcd", "t.vcd"}).vcd_signals,
            (V{"ps2_clk", "ps2_data", "sd_sck", "sd_mosi", "sd_miso", "sd_cs", "dac0", "dac1", "dac2", "dac3", "dac4"}));
  // The request puts sd first, yet the two ps2 lines lead the result, followed by the four sd
  // lines.
  EXPECT_EQ(parse_options({"--headless", "--vcd", "t.vcd", "--vcd-signals", "sd,ps2"}).vcd_signals,
            (V{"ps2_clk", "ps2_data", "sd_sck", "sd_mosi", "sd_miso", "sd_cs"}));
  // dac3 is asked for twice and appears once, after sd_cs, which stands earlier in the trace.
  EXPECT_EQ(parse_options({"--headless", "--vcd", "t.vcd", "--vcd-signals=dac3,sd_cs,dac3"}).vcd_signals,
            (V{"sd_cs", "dac3"}));
  EXPECT_EQ(parse_options({"--headless", "--vcd", "t.vcd", "--vcd-signals", "dac"}).vcd_signals,
            (V{"dac0", "dac1", "dac2", "dac3", "dac4"}));
}

// The value of --chip is optional, so the parser has to look at the next word: a following option
// leaves the built image in place and is then read as an option itself, while a plain word such as
// my.hex is taken as the image. Without --chip no image is set at all.
TEST(Options, ChipTakesAnImageOrTheBuiltOne) {
  EXPECT_FALSE(parse_options({}).chip_image);
  EXPECT_EQ(parse_options({"--chip"}).chip_image, std::string(sim::frontend::kDefaultChipImage));
  EXPECT_EQ(parse_options({"--chip", "--headless"}).chip_image, std::string(sim::frontend::kDefaultChipImage));
  const Options o = parse_options({"--chip", "my.hex", "--window"});
  EXPECT_EQ(o.chip_image, "my.hex");
  EXPECT_EQ(o.front_end, FrontEnd::Window);
  EXPECT_EQ(parse_options({"--chip=a.elf"}).chip_image, "a.elf");
  // An equals sign promises a value, so an empty one is an error and does not fall back to the
  // built image.
  EXPECT_THROW(parse_options({"--chip="}), UsageError);
}

TEST(Options, HelpNamesEveryOption) {
  EXPECT_TRUE(parse_options({"--help"}).help);
  const std::string help(sim::frontend::help_text());
  // This list is kept by hand: an option added to the parser is checked here only once its name is
  // added too. The last entries are not options but the terminal's keys and the marks used in
  // typed scripts, which the help must also explain.
  for (const char *option : {"--window", "--headless", "--card", "--no-card", "--no-keyboard", "--chip", "--colors",
                             "--symbolic-keys", "--keys", "--type", "--frames", "--key-interval",
                             "--screen", "--png", "--signal", "--signal-frames", "--vcd", "--vcd-signals", "--help",
                             "--cells", "--record", "--gdb", "--load-state", "--save-state", "--save-state-at",
                             "Ctrl+Q", "Ctrl+P", "<wait N>", "<<"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Messages are compared whole, so changing any wording in the parser means changing it here. The
// cases cover unknown or missing words, malformed and out-of-range numbers, and options that
// exclude or need each other. A lone --screen fails because the default front end is the terminal,
// not the headless run. For numbers the whole word must be digits: 12x and -5 get the same message
// as ten, while 0 and 99999999999 are numbers and get messages about their range.
TEST(Options, EveryBadArgumentIsNamed) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"card.img"}, "unexpected argument 'card.img'"},
      {{"--card"}, "--card needs a value"},
      {{"--card="}, "--card needs a file name"},
      {{"--headless", "--frames", "ten"}, "--frames needs a whole number, not 'ten'"},
      {{"--headless", "--frames", "-5"}, "--frames needs a whole number, not '-5'"},
      {{"--headless", "--frames", "0"}, "--frames must be at least 1"},
      {{"--headless", "--frames", "99999999999"}, "--frames 99999999999 is too large"},
      {{"--headless", "--key-interval", "0"}, "--key-interval must be at least 1"},
      {{"--headless", "--frames", "12x"}, "--frames needs a whole number, not '12x'"},
      {{"--window", "--headless"}, "--window and --headless exclude each other"},
      {{"--gdb", "3333"}, "--gdb needs --chip: gdb debugs the chip image"},
      {{"--chip", "--gdb", "65536"}, "--gdb takes a TCP port 1..65535, not 65536"},
      {{"--card", "a.img", "--no-card"}, "--card and --no-card exclude each other"},
      {{"--screen", "s.txt"}, "--screen needs --headless"},
      {{"--window", "--type", "x"}, "--type needs --headless"},
      {{"--headless", "--keys", "k", "--type", "x"}, "--keys and --type exclude each other"},
      {{"--headless", "--signal-frames", "3"}, "--signal-frames needs --signal"},
      {{"--colors", "16"}, "--colors takes truecolor or 256, not '16'"},
      {{"--headless", "--colors", "256"}, "--colors is for the terminal front end"},
      {{"--symbolic-keys"}, "--symbolic-keys needs --window"},
      {{"--window=yes"}, "--window takes no value"},
      {{"--cells", "tall"}, "--cells takes wide, spaced or narrow, not 'tall'"},
      {{"--window", "--cells", "wide"}, "--cells is for the terminal front end"},
      {{"--headless", "--record", "k.txt"}, "--record is for the terminal and the window"},
      {{"--record="}, "--record needs a file name"},
      {{"--save-state", "m.snap"}, "--save-state needs --headless"},
      {{"--headless", "--save-state-at", "20"}, "--save-state-at needs --save-state"},
      {{"--headless", "--save-state-at", "0", "--save-state", "m"}, "--save-state-at must be at least 1"},
      {{"--headless", "--load-state", "m", "--save-state", "m"}, "--load-state and --save-state name the same file"},
      {{"--record", "k.txt", "--load-state", "m"},
       "--record writes a session from power-on, which its replay begins with: not with --load-state"},
      {{"--load-state="}, "--load-state needs a file name"},
      {{"--headless", "--vcd-signals", "ps2"}, "--vcd-signals needs --vcd"},
      {{"--headless", "--vcd", "t", "--vcd-signals", "dac5"}, "--vcd-signals: no line is called 'dac5'"
                                                                    " (ps2_clk, ps2_data, sd_sck, sd_mosi, sd_miso, sd_cs, dac0..dac4, or the groups ps2, sd, dac)"},
      {{"--headless", "--vcd", "t", "--vcd-signals", "ps2,,sd"}, "--vcd-signals has an empty name in 'ps2,,sd'"},
      {{"--headless", "--vcd", "t", "--vcd-signals", "ps"}, "--vcd-signals: no line is called 'ps'"
                                                                  " (ps2_clk, ps2_data, sd_sck, sd_mosi, sd_miso, sd_cs, dac0..dac4, or the groups ps2, sd, dac)"},
  };
  // Each row is parsed on its own, so a failure in one does not hide the others.
  for (const auto &c : cases) {
    try {
      parse_options(c.args);
      // Reached only when the parser accepted the arguments. It records the failure without
      // leaving the loop, and prints the expected message to show which row it was.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UsageError &e) {
      // Only UsageError is caught; an exception of another type would leave the loop and fail the
      // test as a whole.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
