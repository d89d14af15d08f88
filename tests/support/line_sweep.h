// Spikes on the PS/2 lines of the booted machine, on either build: the native firmware or
// the chip image on the M4K core, read back through the same names (the firmware's globals
// natively, the image's symbols in the core's RAM). One round is a key event (a make code,
// a break with its prefixes, an LED command) with a spike somewhere in it, then a line typed
// with Shift and Ctrl: the line must come out exactly, no key or modifier stay held, the
// LEDs show the lock state. The spikes sit before, on and after every clock edge of the
// event as a clean round shows them. The keyboard model's strict mode watches the host.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor/cursor.h"
#include "editor/editor_config.h"
#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"
#include "sim/board/machine.h"
#include "sim/m4k/cost_model.h"
#include "sim/m4k/flash_image.h"
#include "sim/m4k/m4k_core.h"
#include "sim/devices/fat_formatter.h"
#include "sim/devices/ps2_typist.h"
#include "tests/support/booted_snapshot.h"
#include "tests/support/key_events.h"
#include "video/textlib.h"
#include "video/tvram.h"

namespace linesweep {

using sim::Cycle;
using K = sim::Ps2Key;
using Line = sim::Ps2Keyboard::Line;

constexpr Cycle us(double v) { return sim::cycles_from_seconds(v * 1e-6); }
constexpr Cycle ms(double v) { return sim::cycles_from_seconds(v * 1e-3); }

enum class Build { Native, Chip };
using Event = testsupport::KeyEvent;

struct Row {
  const char *name;
  Build build;
  Event event;
  Line line;
  double period_us;   // the keyboard's clock
  double restart_us;  // both lines high this long before a frame (begun again after an abort)
  std::vector<double> widths_us;
};
inline void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class Sweep {
 public:
  explicit Sweep(const Row &row) : row_(row) {
    dir_ = std::filesystem::temp_directory_path() / ("tvw-sweep-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    sim::BoardConfig config;
    config.card_image = (dir_ / "card.img").string();
    sim::format_card_image(config.card_image);
    config.keyboard.clock_period = us(row.period_us);
    config.keyboard.idle_before_frame = us(row.restart_us);
    if (row.build == Build::Chip) {
      static const sim::chip::FlashImage image = sim::chip::load_image_file(TVW_BINARY_DIR "/chip/tvwriter.elf");
      machine_ = std::make_unique<sim::Machine>(config, image, sim::chip::CostModel{});
    } else {
      machine_ = std::make_unique<sim::Machine>(config);
    }
    typist_ = std::make_unique<sim::Ps2Typist>(kb(), sim::Ps2Typist::Pace{sim::kFrameCycles, sim::kFrameCycles / 2});
    machine_->board().port_b.listen(1u << sim::pin::kPs2Clock, [this](Cycle now, std::uint32_t, std::uint32_t) {
      if (recording_) edges_.push_back(now - start_);
    });
  }
  ~Sweep() { std::filesystem::remove_all(dir_); }

  sim::Ps2Keyboard &kb() { return machine_->board().keyboard; }
  Cycle now() const { return machine_->now(); }

  // Powers on and runs until the editor is up (from the booted snapshot of the row's build and
  // keyboard timing after the first time); false if it never is.
  bool boot() {
    char key[64];
    std::snprintf(key, sizeof key, "%s-sweep-clock%gus-restart%gus", row_.build == Build::Chip ? "chip" : "native",
                  row_.period_us, row_.restart_us);
    return testsupport::boot_from_snapshot(*machine_, key, [&] {
      return machine_->run_until([&] { return row_text(STATUS_ROW).starts_with("F1:LOAD"); }, 600 * sim::kFrameCycles);
    });
  }

  // Every round of the row: a clean one, then one per spike. Returns what went wrong, or "".
  std::string run(unsigned *rounds) {
    recording_ = true;
    std::string wrong = round(nullptr);
    recording_ = false;
    if (!wrong.empty()) return "without noise: " + wrong;
    std::vector<Cycle> edges;
    for (Cycle e : edges_)
      if (e < busy()) edges.push_back(e);
    if (edges.size() < 22) return "the event's frames were not seen";
    *rounds = 1;
    for (Cycle e : edges)
      for (double w : row_.widths_us)
        for (const Glitch g : {Glitch{e - us(w) - us(0.1), us(w)}, Glitch{e - us(w), us(w)}, Glitch{e, us(w)},
                               Glitch{e + us(0.1), us(w)}}) {
          ++*rounds;
          try {
            wrong = round(&g);
          } catch (const sim::SimError &err) {
            wrong = err.what();
          }
          if (!wrong.empty())
            return "a " + std::to_string(w) + " us spike on the " + (row_.line == Line::Clock ? "clock" : "data line") +
                   " at " + std::to_string(sim::seconds_from_cycles(g.offset) * 1e6) + " us into the event: " + wrong;
        }
    return "";
  }

 private:
  struct Glitch {
    Cycle offset, width;
  };

  Cycle busy() const {
    const double span = row_.event == Event::Make ? 1000 : row_.event == Event::BreakWithPrefix ? 3200 : 7500;
    return us(span * row_.period_us / 80);
  }

  // A firmware global by name: the native build's own, or the chip image's in its RAM.
  void read(const char *name, void *out, std::size_t size) const {
    if (row_.build == Build::Chip) {
      const sim::chip::M4kCore &core = *machine_->chip_core();
      const auto addr = core.image().symbol(name);
      if (!addr || !core.read_memory(*addr, out, size)) throw std::runtime_error(std::string("no ") + name);
      return;
    }
    static const std::map<std::string, const volatile void *> native = {
        {"TVRAM", TVRAM},
        {"cy", &cy},
        {"ps2shiftkey", &ps2shiftkey},
        {"ps2shiftkey_a", &ps2shiftkey_a},
        {"ps2keystatus", ps2keystatus},
        {"ps2status", &ps2status},
        {"ps2recovering", &ps2recovering},
        {"scancodebufp1", &scancodebufp1},
        {"scancodebufp2", &scancodebufp2},
        {"keycodebufp1", &keycodebufp1},
        {"keycodebufp2", &keycodebufp2}};
    std::memcpy(out, const_cast<const void *>(native.at(name)), size);
  }
  template <typename T>
  T global(const char *name) const {
    T v{};
    read(name, &v, sizeof v);
    return v;
  }
  // Whether a ring is empty: its two pointers equal (their low words, on either build).
  bool ring_empty(const char *p1, const char *p2) const {
    std::uint32_t a = 0, b = 0;
    read(p1, &a, 4);
    read(p2, &b, 4);
    return a == b;
  }

  std::string row_text(int y) const {
    unsigned char cells[SCREEN_COLUMNS];
    std::uint8_t tvram[SCREEN_COLUMNS * (STATUS_ROW + 1)];
    read("TVRAM", tvram, sizeof tvram);
    std::memcpy(cells, tvram + y * SCREEN_COLUMNS, SCREEN_COLUMNS);
    std::string r;
    for (unsigned char c : cells) r += c == 0 ? ' ' : static_cast<char>(c);
    return r.erase(r.find_last_not_of(' ') + 1);
  }

  bool settled() const {
    return kb().idle() && typist_->done() && ring_empty("scancodebufp1", "scancodebufp2") &&
           ring_empty("keycodebufp1", "keycodebufp2") && global<std::uint8_t>("ps2status") == PS2ST_IDLE &&
           global<std::uint8_t>("ps2recovering") == 0;
  }
  sim::Ps2Keyboard &kb() const { return machine_->board().keyboard; }

  // The event at `start`, and what it types.
  std::string event_at(Cycle start) { return testsupport::key_event_at(kb(), row_.event, start); }

  std::string round(const Glitch *glitch) {
    const auto settle = [&](unsigned frames) {
      const bool done = machine_->run_until([&] { return settled(); }, frames * sim::kFrameCycles);
      machine_->run_frames(1);
      return done;
    };
    if (row_.event == Event::BreakWithPrefix) {
      kb().press(K::RightCtrl);
      if (!settle(30)) return "Right Ctrl's make was not taken";
    }
    start_ = now() + us(200);
    const std::string typed = event_at(start_);
    if (glitch) kb().glitch(row_.line, start_ + glitch->offset, glitch->width);
    typist_->wait(start_ + busy() + ms(2) - typist_->cursor());
    typist_->type("b").stroke({K::LeftCtrl, K::Left}).type("A").stroke({K::LeftCtrl, K::Right}).type("\n");
    if (!settle(80)) return "the keys were not all taken";
    const int y = global<int>("cy");
    const std::string want = "A" + typed + "b";
    if (y < 1 || row_text(y - 1) != want) return "the line reads \"" + row_text(y - 1) + "\", not \"" + want + "\"";
    if (global<std::uint8_t>("ps2shiftkey") & (KS_SHIFT | KS_CTRL | KS_ALT | KS_WIN)) return "a modifier stayed held";
    std::uint8_t status[256];
    read("ps2keystatus", status, sizeof status);
    for (int vk = 0; vk < 256; ++vk)
      if (status[vk]) return "virtual key " + std::to_string(vk) + " stayed held";
    if (kb().leds() != (global<std::uint16_t>("ps2shiftkey_a") >> 8)) return "the LEDs do not show the lock state";
    return "";
  }

  Row row_;
  std::filesystem::path dir_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::Ps2Typist> typist_;
  bool recording_ = false;
  Cycle start_ = 0;
  std::vector<Cycle> edges_;
};

}  // namespace linesweep
