// The machine on the web page: the booted board driven from the page's script through these
// exports. An instance of the module holds one machine (the firmware's globals exist once per
// instance), so powering on again is a fresh instance; the card lives on the page, which puts
// it into each instance's file system. An instance that runs no machine checks a card with
// the firmware's FAT layer before the page uses it.
//
// Exports that run the machine switch fibers, and an export that switches fibers loses its
// return value on the way out: they return nothing and leave their result (an error) to be
// asked for with tvw_error().
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "sim/devices/sd_card.h"
#include "sim/frontend/card_setup.h"
#include "sim/frontend/headless/headless_run.h"
#include "sim/frontend/keys/key_feeder.h"
#include "sim/frontend/keys/key_script.h"
#include "sim/frontend/screen_image.h"
#include "sim/monitor/composite_decoder.h"
#include "storage/fat.h"

namespace {

using sim::frontend::Stroke;

class PageMachine {
 public:
  // Keys follow one another `key_interval` frames apart, each held for a frame.
  PageMachine(const sim::BoardConfig &config, unsigned key_interval, sim::Turns::Kind turns)
      : machine_(config, turns),
        keys_(machine_.board().keyboard, {.interval = key_interval * sim::kFrameCycles, .hold = sim::kFrameCycles}),
        slot_(machine_.board().card, config.card_image, config.card) {}

  sim::Machine &machine() { return machine_; }
  sim::frontend::KeyFeeder &keys() { return keys_; }
  sim::frontend::CardSlot &slot() { return slot_; }
  // A script's <Eject> or <InsertCard>, due at cycle `at` (it takes no time).
  void add_card_step(sim::Cycle at, sim::frontend::CardStep step) { card_steps_.emplace_back(at, step); }

  // Runs `frames` frames, taking the script's card steps at their cycles as a headless run does.
  void run_frames(unsigned frames) { run_to(machine_.now() + frames * sim::kFrameCycles, [] { return sim::kNever; }); }

  // A batch run of `frames` frames from power-on, the signal of its last `signal_frames` frames
  // written to `signal_path`, `progress(frames)` told every `every` frames. Inline turns run it
  // with no hand-over at all.
  void run_batch(unsigned frames, unsigned signal_frames, const char *signal_path, unsigned every,
                 void (*progress)(double)) {
    const sim::Cycle signal_at = sim::Cycle{frames - signal_frames} * sim::kFrameCycles;
    sim::Cycle report_at = sim::Cycle{every} * sim::kFrameCycles;
    bool signal_started = false;
    run_to(sim::Cycle{frames} * sim::kFrameCycles, [&] {
      const sim::Cycle now = machine_.now();
      if (now >= report_at) {
        progress(static_cast<double>(now / sim::kFrameCycles));
        report_at += sim::Cycle{every} * sim::kFrameCycles;
      }
      if (!signal_started && now >= signal_at) {
        machine_.board().video_out.start_raw_dump(signal_path, signal_frames);
        signal_started = true;
      }
      return std::min(report_at, signal_started ? sim::kNever : signal_at);
    });
  }

  // The decoded picture of the last whole frame as RGBA, 720 x 216; null before the first.
  // A frame whose signal is the same as the last decoded one's is not decoded again (most
  // frames are: the text stands still between keys and cursor blinks); `changed` says which.
  const std::uint8_t *picture(bool &changed) {
    sim::Board &board = machine_.board();
    board.video_out.catch_up(machine_.now());
    const sim::CompositeFrame *frame = board.video_out.last_frame();
    changed = false;
    if (!frame) return nullptr;
    if (frame->start != shown_) {
      shown_ = frame->start;
      if (rgba_.empty() || frame->first_level != shown_first_level_ || frame->changes != shown_changes_) {
        shown_first_level_ = frame->first_level;
        shown_changes_ = frame->changes;
        decoder_.decode(*frame, samples_);
        rgba_.resize(static_cast<std::size_t>(samples_.width) * samples_.height * 4);
        for (std::size_t i = 0, n = rgba_.size() / 4; i < n; ++i) {
          rgba_[i * 4] = samples_.rgb[i * 3];
          rgba_[i * 4 + 1] = samples_.rgb[i * 3 + 1];
          rgba_[i * 4 + 2] = samples_.rgb[i * 3 + 2];
          rgba_[i * 4 + 3] = 255;
        }
        changed = true;
      }
    }
    return rgba_.data();
  }
  int picture_width() const { return samples_.width; }
  int picture_height() const { return samples_.height; }

 private:
  // Runs to cycle `end`, taking the script's card steps at their cycles; `work()` is called
  // at every stop on the way (and before the run) and names a stop of its own (kNever: none).
  void run_to(sim::Cycle end, const std::function<sim::Cycle()> &work) {
    machine_.run_stops([&] {
      for (; next_card_step_ < card_steps_.size() && card_steps_[next_card_step_].first <= machine_.now();
           ++next_card_step_)
        card_steps_[next_card_step_].second.insert ? slot_.insert() : slot_.eject();
      if (machine_.now() >= end) return sim::kNever;
      sim::Cycle next = std::min(end, work());
      if (next_card_step_ < card_steps_.size()) next = std::min(next, card_steps_[next_card_step_].first);
      return next;
    });
  }

  sim::Machine machine_;
  sim::frontend::KeyFeeder keys_;
  sim::CompositeDecoder decoder_;
  sim::RgbImage samples_;
  std::vector<std::uint8_t> rgba_;
  sim::Cycle shown_ = sim::kNever;                 // start of the last frame looked at
  std::uint8_t shown_first_level_ = 0;             // the last decoded frame's signal
  sim::CompositeFrame::Changes shown_changes_;
  sim::frontend::CardSlot slot_;
  std::vector<std::pair<sim::Cycle, sim::frontend::CardStep>> card_steps_;
  std::size_t next_card_step_ = 0;
};

std::unique_ptr<PageMachine> page;
std::string error_text;   // the last export's fault, "" when none
std::string result_text;  // the last string an export returned

// The disk under the firmware's FAT layer when a card is checked: the image read-only.
namespace checked {
std::optional<sim::CardImage> image;
DiskResult ready() { return image ? DISK_OK : DISK_NOT_READY; }
DiskResult read(uint32_t lba, uint8_t *buf) {
  if (!image || lba >= image->blocks()) return DISK_ERROR;
  try {
    image->read(lba, buf);
    return DISK_OK;
  } catch (const std::exception &) {
    return DISK_ERROR;
  }
}
DiskResult write(uint32_t, const uint8_t *) { return DISK_ERROR; }
const DiskIo disk = {ready, ready, read, write, ready};
}  // namespace checked

const char *result(std::string text) {
  result_text = std::move(text);
  return result_text.c_str();
}

// Runs `body`, keeping a fault as the error text; returns whether it went well.
template <typename F>
bool guarded(F &&body) {
  error_text.clear();
  try {
    body();
    return true;
  } catch (const std::exception &e) {
    error_text = e.what();
    return false;
  }
}

}  // namespace

// How far a batch run is, to the page (the module's onProgress, when it has one).
EM_JS(void, tvw_progress, (double frames), {
  if (Module['onProgress']) Module['onProgress'](frames);
});

extern "C" {

// Makes a new visitor's card at `path`: formatted as a new card comes, with README.TXT.
EMSCRIPTEN_KEEPALIVE int tvw_make_card(const char *path) {
  return guarded([&] {
           sim::format_card_image(path);
           sim::frontend::put_first_file(path, sim::frontend::kWelcomeFileName, sim::frontend::welcome_text());
         })
             ? 0
             : -1;
}

// Powers the board on with the card image at `card` in the slot ("" for an empty slot), keys
// `key_interval` frames apart. With `inline_run` the firmware runs on the caller's stack, for
// one batch run (tvw_run_batch) and nothing else: a module without Asyncify runs that way.
EMSCRIPTEN_KEEPALIVE int tvw_power_on(const char *card, int keyboard, int key_interval, int inline_run) {
  return guarded([&] {
           sim::BoardConfig config;
           config.keyboard_attached = keyboard != 0;
           config.card_image = card;
           page = std::make_unique<PageMachine>(config, static_cast<unsigned>(key_interval),
                                                inline_run ? sim::Turns::Kind::Inline : sim::Turns::Kind::Default);
         })
             ? 0
             : -1;
}

EMSCRIPTEN_KEEPALIVE const char *tvw_error() { return error_text.c_str(); }

EMSCRIPTEN_KEEPALIVE void tvw_run_frames(int frames) {
  guarded([&] { page->run_frames(static_cast<unsigned>(frames)); });
}

// The batch run of `frames` frames from power-on, the raw signal of the last `signal_frames`
// of them to the file at `signal_path`; the module's onProgress(frames) hears of it every
// `every` frames.
EMSCRIPTEN_KEEPALIVE void tvw_run_batch(int frames, int signal_frames, const char *signal_path, int every) {
  guarded([&] {
    page->run_batch(static_cast<unsigned>(frames), static_cast<unsigned>(signal_frames), signal_path,
                    static_cast<unsigned>(every), tvw_progress);
  });
}

EMSCRIPTEN_KEEPALIVE double tvw_frames() {
  return static_cast<double>(page->machine().now() / sim::kFrameCycles);
}

// --- the keyboard

// A key of the JIS keyboard by its name (key_from_name), pressed or released, held with the
// modifiers `mods` (Shift 1, Ctrl 2, Alt 4) around it.
EMSCRIPTEN_KEEPALIVE int tvw_key(const char *name, int down, int mods) {
  const auto key = sim::key_from_name(name);
  if (!key) return -1;
  const Stroke s{.ch = 0, .chord = {*key, static_cast<sim::frontend::Mods>(mods)}};
  if (down) page->keys().press(s);
  else page->keys().release(s);
  return 0;
}

// A character typed through the JIS layout (the symbolic mode); -1 when no key types it.
EMSCRIPTEN_KEEPALIVE int tvw_type(int code_point) {
  const auto c = sim::frontend::machine_char(static_cast<char32_t>(code_point));
  if (!c) return -1;
  page->keys().stroke(Stroke{.ch = *c, .chord = {}});
  return 0;
}

// A key of the JIS keyboard struck once with the modifiers `mods`, at the pace of typed
// characters (a pasted line's Enter, a tap on the page's keyboard).
EMSCRIPTEN_KEEPALIVE int tvw_stroke(const char *name, int mods) {
  const auto key = sim::key_from_name(name);
  if (!key) return -1;
  page->keys().stroke(Stroke{.ch = 0, .chord = {*key, static_cast<sim::frontend::Mods>(mods)}});
  return 0;
}

EMSCRIPTEN_KEEPALIVE void tvw_release_all() { page->keys().release_all(); }

// Queues a key script with keys `key_interval` frames apart (as given at power-on), played as
// a headless run plays it; returns the frames it needs, -1 for a fault (the message in
// tvw_error).
EMSCRIPTEN_KEEPALIVE int tvw_script(const char *text, int key_interval) {
  int frames = -1;
  guarded([&] {
    const auto steps = sim::frontend::parse_key_script(text);
    const unsigned interval = static_cast<unsigned>(key_interval);
    sim::Cycle cursor = page->machine().now();
    for (const auto &step : steps) {
      if (const auto *w = std::get_if<sim::frontend::Wait>(&step)) {
        page->keys().wait(w->frames * sim::kFrameCycles);
        cursor += w->frames * sim::kFrameCycles;
      } else if (const auto *k = std::get_if<sim::frontend::RawKey>(&step)) {
        page->keys().key(k->key, k->press);
      } else if (const auto *stroke = std::get_if<Stroke>(&step)) {
        page->keys().stroke(*stroke);
        cursor += interval * sim::kFrameCycles;
      } else {
        page->add_card_step(cursor, std::get<sim::frontend::CardStep>(step));
      }
    }
    const std::uint64_t needed = sim::frontend::script_frames(steps, interval);
    if (needed > sim::frontend::HeadlessRun::kMaximumFrames)
      throw std::runtime_error("the key script needs " + std::to_string(needed) + " frames; a run lasts at most " +
                               std::to_string(sim::frontend::HeadlessRun::kMaximumFrames));
    frames = static_cast<int>(needed);
  });
  return frames;
}

// --- what the machine shows

EMSCRIPTEN_KEEPALIVE const char *tvw_screen_text() {
  return result(sim::frontend::screen_text(sim::frontend::capture_screen(page->machine())));
}

// The decoded picture (RGBA); null before the first frame. With `only_changed`, null also
// when it is the same as at the last call.
EMSCRIPTEN_KEEPALIVE const std::uint8_t *tvw_picture(int only_changed) {
  bool changed = false;
  const std::uint8_t *p = page->picture(changed);
  return only_changed && !changed ? nullptr : p;
}
EMSCRIPTEN_KEEPALIVE int tvw_picture_width() { return page->picture_width(); }
EMSCRIPTEN_KEEPALIVE int tvw_picture_height() { return page->picture_height(); }

// A fingerprint of the file at `path`: its size and its 64-bit FNV-1a hash, in hex.
EMSCRIPTEN_KEEPALIVE const char *tvw_fingerprint(const char *path) {
  page->machine().board().video_out.catch_up(page->machine().now());
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 0xcbf29ce484222325ull, size = 0;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it, ++size)
    hash = (hash ^ static_cast<std::uint8_t>(*it)) * 0x100000001b3ull;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(size), static_cast<unsigned long long>(hash));
  return result(text);
}

// --- the card

// The card out of the slot, or back in (opened afresh): what happened, for the page's note.
EMSCRIPTEN_KEEPALIVE const char *tvw_eject() { return result(page->slot().eject()); }
EMSCRIPTEN_KEEPALIVE const char *tvw_insert() { return result(page->slot().insert()); }

// Whether the firmware mounts the card image at `path`, by its own FAT layer in an instance
// that runs no machine: "" when it does, else why not.
EMSCRIPTEN_KEEPALIVE const char *tvw_check_card(const char *path) {
  try {
    checked::image.emplace(sim::CardImage::open_file(path));
  } catch (const std::exception &e) {
    return result(e.what());
  }
  fat_attach_disk(&checked::disk);
  switch (fat_mount()) {
    case FAT_OK: return result("");
    case FAT_NO_VOLUME:
      return result("it holds no FAT volume the machine mounts (neither a FAT boot sector at its start nor a "
                    "partition table with a FAT partition)");
    case FAT_CORRUPT: return result("its FAT volume is damaged (a structure out of range or inconsistent)");
    case FAT_DISK_ERROR: return result("its FAT volume reaches past the end of the image");
    default: return result("the machine cannot mount it");
  }
}

// The names of the files in the root of the card last checked, one a line (as 8.3 names).
EMSCRIPTEN_KEEPALIVE const char *tvw_card_files() {
  static const uint8_t kAny[11] = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};
  std::string names;
  FatEntry entry;
  for (uint32_t next = 0; fat_find(&next, kAny, FAT_ATTR_READ_ONLY | FAT_ATTR_HIDDEN | FAT_ATTR_SYSTEM | FAT_ATTR_ARCHIVE,
                                   &entry) == FAT_OK;) {
    std::string base(reinterpret_cast<const char *>(entry.name), 8), ext(reinterpret_cast<const char *>(entry.name) + 8, 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    names += base + (ext.empty() ? "" : "." + ext) + "\n";
  }
  return result(names);
}

EMSCRIPTEN_KEEPALIVE int tvw_card_present() { return page->machine().board().card.present() ? 1 : 0; }

}  // extern "C"
