// The chip image's report and trace through the built tvwriter: a typing run with a save and a
// load gives a JSON report whose keys are all there and whose figures agree with the run and
// with each other; the VCD of a chip run shows the interrupt level and the running vector.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/chip/chip_config.h"
#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;

const std::string kImage = TVW_BINARY_DIR "/chip/tvwriter.elf";

// Every leaf of a JSON document as "path value" (objects by key, arrays by index), read by
// Python's own parser, so that a report that is not JSON fails here.
std::map<std::string, std::string> json_leaves(const std::string &path) {
  const std::string script =
      "import json,sys\n"
      "def walk(p,v):\n"
      "  if isinstance(v,dict):\n"
      "    [walk(p+'.'+k if p else k,x) for k,x in v.items()]\n"
      "  elif isinstance(v,list):\n"
      "    print(p+'.length',len(v)); [walk(p+'.'+str(i),x) for i,x in enumerate(v)]\n"
      "  else: print(p,json.dumps(v))\n"
      "walk('',json.load(open(sys.argv[1])))\n";
  int status = 0;
  const std::string out = shell("python3 -c " + quoted(script) + " " + quoted(path), &status);
  EXPECT_EQ(status, 0) << "the report is not JSON";
  std::map<std::string, std::string> leaves;
  std::istringstream in(out);
  for (std::string key, value; in >> key >> value;) leaves[key] = value;
  return leaves;
}

class ChipReport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(kImage)) << kImage << ": build it with `make chip`"; }
  ScratchDir dir;
};

TEST_F(ChipReport, ATypingRunWithASaveAndALoad) {
  // 30 characters typed two frames apart, then saved as T.TXT, a new text, and the first file
  // of the list loaded.
  const unsigned frames = 420;
  const std::string script = "<wait 150>Typing at a steady pace.<Enter>Ok.<F2>T.TXT<Enter><wait 60><F4><F1><Enter>";
  const RunResult r = run_tvwriter(dir, "--headless --chip --frames " + std::to_string(frames) + " --type " +
                                            quoted(script) + " --chip-report report.json");
  ASSERT_EQ(r.status, 0) << r.output;
  auto j = json_leaves(dir.file("report.json"));
  const auto num = [&](const std::string &key) {
    EXPECT_TRUE(j.contains(key)) << key;
    return j.contains(key) ? std::stod(j[key]) : -1.0;
  };

  // The frame is 262 lines, 216 of them text; each line has its T2 entry.
  EXPECT_NEAR(num("frames"), frames, 0.01);
  EXPECT_NEAR(num("handlers.T2Handler.count"), 262.0 * frames, 262.0 * 2);
  EXPECT_NEAR(num("handlers.OC2Handler.count"), 216.0 * frames, 216.0 * 2);
  EXPECT_NEAR(num("handlers.OC3Handler.count"), 10.0 * frames, 10.0 * 2);
  EXPECT_GE(num("handlers.CNHandler.count"), 33 * 2 * 11) << "each key's make and break, 11 edges a frame";
  for (const char *h : {"T2Handler", "OC1Handler", "OC2Handler", "OC3Handler", "T5Handler", "CNHandler"}) {
    const std::string k = std::string("handlers.") + h;
    EXPECT_GT(num(k + ".mean_cycles"), 0) << h;
    EXPECT_LE(num(k + ".mean_cycles"), num(k + ".worst_cycles")) << h;
    EXPECT_LE(num(k + ".worst_own_cycles"), num(k + ".worst_cycles")) << h;
  }
  // A text line: 720 samples at 4 cycles, from the line of 3632.
  EXPECT_GT(num("handlers.OC2Handler.worst_own_cycles"), 2880);
  EXPECT_LT(num("free_cycles_per_text_line.mean"), 3632 - 2880);
  EXPECT_GT(num("free_cycles_per_text_line.mean"), 0);
  EXPECT_LE(num("free_cycles_per_text_line.worst"), num("free_cycles_per_text_line.mean"));

  // Every late video entry is one that a PS/2 clock edge (priority 6) held up; nothing else
  // delays the video.
  EXPECT_GT(num("video_entries"), 3 * 216.0 * frames);
  EXPECT_EQ(num("video_entries_late"), num("video_entries_late_behind_priority6"));
  // At worst a video request waits for a PS/2 edge and for the video handler queued behind it;
  // the edge handler only records the edge, so that is a few dozen cycles (two edges and the
  // window at most), and the late entries are its figures by handler.
  EXPECT_LE(num("video_entry_delay_worst_cycles"),
            num("handlers.CNHandler.worst_cycles") + num("handlers.OC1Handler.worst_own_cycles"));
  EXPECT_LE(num("video_entry_delay_worst_behind_priority6_cycles"),
            2 * num("handlers.CNHandler.worst_cycles") + VIDEO_EQUALISE_WINDOW);
  EXPECT_LE(num("video_entry_delay_worst_otherwise_cycles"), VIDEO_EQUALISE_WINDOW);
  double late_by_handler = 0;
  for (const char *h : {"T2Handler", "OC1Handler", "OC2Handler", "OC3Handler"}) {
    const std::string k = std::string("handlers.") + h;
    EXPECT_EQ(num(k + ".late"), num(k + ".late_behind_priority6")) << h;
    EXPECT_LE(num(k + ".worst_delay_cycles"), num("video_entry_delay_worst_cycles")) << h;
    late_by_handler += num(k + ".late");
  }
  EXPECT_EQ(late_by_handler, num("video_entries_late"));
  // What the handlers leave the foreground of each frame.
  EXPECT_GT(num("foreground_cycles_per_frame.worst"), 0);
  EXPECT_LE(num("foreground_cycles_per_frame.worst"), num("foreground_cycles_per_frame.mean"));
  EXPECT_LT(num("foreground_cycles_per_frame.mean"), num("foreground_cycles_per_frame.frame_cycles"));
  EXPECT_NEAR(num("foreground_cycles_per_frame.frames"), frames - 1, 1);

  EXPECT_GT(num("stack_high_water_bytes"), 100);
  EXPECT_LT(num("stack_high_water_bytes"), num("stack_reserve_bytes"));
  EXPECT_EQ(num("stack_reserve_bytes"), STACK_RESERVE);

  // One mount at start-up, the save and the load, each done.
  ASSERT_EQ(num("mounts.length"), 1);
  EXPECT_GT(num("mounts.0.seconds"), 0.001);
  ASSERT_EQ(num("saves.length"), 1);
  EXPECT_EQ(j["saves.0.file"], "\"T.TXT\"");
  EXPECT_EQ(num("saves.0.result"), 0);
  ASSERT_EQ(num("loads.length"), 1);
  EXPECT_EQ(num("loads.0.result"), 0);
  EXPECT_GT(num("loads.0.start_seconds"), num("saves.0.start_seconds") + num("saves.0.seconds"));

  // The editor reads a key once a frame; typing never makes it miss one, the save's pass is
  // the longest, and it holds the whole save.
  EXPECT_GT(num("key_reads"), frames - 150 - 60);
  EXPECT_GE(num("longest_foreground_pass_cycles"), num("saves.0.cycles"));
  EXPECT_NEAR(num("longest_foreground_pass_frames"), num("longest_foreground_pass_cycles") / (262 * 3632), 0.01);
  EXPECT_GE(num("longest_foreground_pass_end_seconds"), num("saves.0.start_seconds") + num("saves.0.seconds"));
  EXPECT_LE(num("foreground_frames_missed"), num("longest_foreground_pass_frames") + 1);

  // The summary on standard error.
  for (const char *line : {"chip report:", "T2Handler", "video entries", "free cycles per text line",
                           "longest foreground pass", "stack high water", "saves: T.TXT"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// 19,950 characters load into 99 full blocks and one of 150; a character typed near the start
// takes the last free record, and one typed two pages on finds none: its pass compacts the
// whole text. Typing on at ten keys a second meanwhile must lose no key.
// Typing at the default pace into the editor: hardly a video entry is late (the PS/2 edge
// handler records the edge in 30 cycles, about the video's window; it was 1,500 late
// entries of up to 256 cycles when it judged the edge itself), and the editor misses no
// frame.
TEST_F(ChipReport, TypingKeepsThePictureSteadyAndTheEditorOnEveryFrame) {
  const std::string script = "<wait 150>The Quick Brown Fox Jumps Over The Lazy Dog. Typing At A Steady Pace.";
  const RunResult r = run_tvwriter(dir, "--headless --chip --frames 320 --type " + quoted(script) +
                                            " --chip-report report.json");
  ASSERT_EQ(r.status, 0) << r.output;
  auto j = json_leaves(dir.file("report.json"));
  const auto num = [&](const std::string &key) {
    EXPECT_TRUE(j.contains(key)) << key;
    return j.contains(key) ? std::stod(j[key]) : -1.0;
  };
  EXPECT_GE(num("handlers.CNHandler.count"), 69 * 2 * 22) << "each key's make and break: 33 edges";
  EXPECT_GT(num("key_reads"), 300 - 150 - 10);
  EXPECT_EQ(num("foreground_frames_missed"), 0) << "the editor took every frame";
  // Start-up sends the keyboard its Reset and LEDs (an edge then puts the host's bit out
  // too): against the run without keys, typing adds a late entry for at most one PS/2 edge
  // in a hundred (an edge that lands just before a video request holds it a few cycles),
  // each a few cycles late, and only behind a PS/2 edge.
  const RunResult idle = run_tvwriter(dir, "--headless --chip --frames 320 --chip-report idle.json");
  ASSERT_EQ(idle.status, 0) << idle.output;
  auto k = json_leaves(dir.file("idle.json"));
  EXPECT_LE(num("video_entries_late") - std::stod(k["video_entries_late"]), num("handlers.CNHandler.count") / 100);
  EXPECT_EQ(num("video_entries_late"), num("video_entries_late_behind_priority6"));
  EXPECT_LE(num("video_entry_delay_worst_behind_priority6_cycles"),
            2 * num("handlers.CNHandler.worst_cycles") + VIDEO_EQUALISE_WINDOW);
}

TEST_F(ChipReport, AFullCompactionLosesNoKeyTypedMeanwhile) {
  std::string text;
  for (int n = 0; n < 19950; ++n) text += n % 30 == 29 ? std::string("\r\n") : std::string(1, static_cast<char>('a' + n % 26));
  ASSERT_EQ(run_tvwriter(dir, "--headless --frames 1").status, 0);
  const std::string card = dir.file("tvwriter-card.img");
  write_file(dir.file("TEXT.TXT"), text);
  int status = 0;
  shell("mdel -i " + quoted(card) + "@@1M ::README.TXT && mcopy -i " + quoted(card) + "@@1M " +
            quoted(dir.file("TEXT.TXT")) + " ::TEXT.TXT",
        &status);
  ASSERT_EQ(status, 0);
  const std::string typed = "y0123456789ABCDEFGHIJKLMNOPQRST";
  const RunResult r = run_tvwriter(dir, "--headless --chip --key-interval 6 --type " +
                                            quoted("<wait 150><F1><Enter><wait 90><Down><Down><Down>x<PageDown>"
                                                   "<PageDown>" + typed + "<wait 30>") +
                                            " --screen screen.txt --chip-report report.json");
  ASSERT_EQ(r.status, 0) << r.output;
  // The cursor's row: the character before it, then what was typed, wrapped after 30 cells.
  const std::string screen = read_file(dir.file("screen.txt"));
  const std::size_t at = screen.find(typed.substr(0, 29));
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(screen.find('\n', at) + 1, 2), "ST") << screen;
  auto j = json_leaves(dir.file("report.json"));
  // The load's pass is the longest: the compaction's is far shorter.
  const double longest = std::stod(j["longest_foreground_pass_cycles"]), load = std::stod(j["loads.0.cycles"]);
  EXPECT_GE(longest, load);
  EXPECT_LT(longest, load + 2 * 262 * 3632);
}

TEST_F(ChipReport, TheVcdShowsTheInterruptLevelAndTheRunningVector) {
  const RunResult r = run_tvwriter(dir, "--headless --chip --frames 130 --type '<wait 126>a' --vcd trace.vcd");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string vcd = read_file(dir.file("trace.vcd"));
  std::map<std::string, std::pair<int, int>> wires;  // id -> which group (0 ipl, 1 vector), bit
  std::istringstream in(vcd);
  std::string line;
  while (std::getline(in, line) && line.find("$enddefinitions") == std::string::npos) {
    std::istringstream decl(line);
    std::string keyword, kind, id, name;
    int width = 0;
    if (!(decl >> keyword >> kind >> width >> id >> name) || keyword != "$var") continue;
    for (int group = 0; group < 2; ++group) {
      const std::string stem = group ? "vector" : "ipl";
      if (name.starts_with(stem) && name.size() == stem.size() + 1 && std::isdigit(name.back())) {
        EXPECT_EQ(width, 1) << name;
        wires[id] = {group, name.back() - '0'};
      }
    }
  }
  ASSERT_EQ(wires.size(), 3u + 6u);
  // The values each group takes at the end of each time step.
  unsigned value[2] = {0, 0};
  std::set<unsigned> seen[2];
  const auto settle = [&] {
    for (int g = 0; g < 2; ++g) seen[g].insert(value[g]);
  };
  while (std::getline(in, line)) {
    if (line.starts_with("#")) {
      settle();
    } else if (line.size() >= 2 && (line[0] == '0' || line[0] == '1')) {
      if (const auto w = wires.find(line.substr(1)); w != wires.end()) {
        const unsigned bit = 1u << w->second.second;
        value[w->second.first] = line[0] == '1' ? value[w->second.first] | bit : value[w->second.first] & ~bit;
      }
    }
  }
  settle();
  // The foreground at level 0, the tick at 4, the video at 5 (the key's clock edges run
  // masked at the level they interrupt); each video vector, the tick's and the edge's.
  for (unsigned ipl : {0u, 4u, 5u}) EXPECT_TRUE(seen[0].contains(ipl)) << "ipl " << ipl;
  for (unsigned v : {0u, 6u, 8u, 10u, 14u, 20u, 34u}) EXPECT_TRUE(seen[1].contains(v)) << "vector " << v;
}

TEST_F(ChipReport, NeedsTheChipAndAHeadlessRun) {
  for (const auto &[arguments, message] :
       {std::pair{"--headless --chip-report r.json", "--chip-report needs --chip"},
        {"--chip --chip-report r.json", "--chip-report needs --headless"},
        {"--headless --chip --chip-report no/such/dir.json", "cannot write --chip-report file no/such/dir.json"}}) {
    const RunResult r = run_tvwriter(dir, arguments);
    EXPECT_NE(r.status, 0) << arguments;
    EXPECT_NE(r.output.find(message), std::string::npos) << arguments << "\n" << r.output;
  }
}

}  // namespace
