#include "sim/frontend/window/window_front_end.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "sim/board/machine.h"
#include "sim/frontend/card_setup.h"
#include "sim/frontend/chip_setup.h"
#include "sim/frontend/frame_pacer.h"
#include "sim/frontend/keys/key_feeder.h"
#include "sim/frontend/keys/utf8.h"
#include "sim/frontend/output_paths.h"
#include "sim/frontend/screenshot.h"
#include "sim/frontend/snapshot_file.h"
#include "sim/frontend/window/sdl_library.h"
#include "sim/monitor/composite_decoder.h"

namespace sim::frontend {

namespace {

constexpr const char *kTitle = "tvwriter   Ctrl+Q quit   Ctrl+P screenshot   Ctrl+E card out/in";
constexpr const char *kNoWindow = "; use --headless for scripts, or run without --window in a terminal";
constexpr unsigned kTitleNoteFrames = 240;

// The host keyboard's keys by position, as the keys of a JIS keyboard in the same places (the
// USB usages SDL reports for a JIS keyboard, and the US keys in the same positions).
std::optional<Key> jis_key_at(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return static_cast<Key>(static_cast<int>(Key::A) + (sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return static_cast<Key>(static_cast<int>(Key::Digit1) + (sc - SDL_SCANCODE_1));
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (sc - SDL_SCANCODE_F1));
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return static_cast<Key>(static_cast<int>(Key::Kp1) + (sc - SDL_SCANCODE_KP_1));
  switch (sc) {
    case SDL_SCANCODE_0: return Key::Digit0;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    case SDL_SCANCODE_GRAVE: return Key::HankakuZenkaku;
    case SDL_SCANCODE_MINUS: return Key::Minus;
    case SDL_SCANCODE_EQUALS: return Key::Caret;
    case SDL_SCANCODE_INTERNATIONAL3: return Key::Yen;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_LEFTBRACKET: return Key::At;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::LeftBracket;
    case SDL_SCANCODE_RETURN: return Key::Enter;
    case SDL_SCANCODE_CAPSLOCK: return Key::CapsLock;
    case SDL_SCANCODE_SEMICOLON: return Key::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return Key::Colon;
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: return Key::RightBracket;
    case SDL_SCANCODE_LSHIFT: return Key::LeftShift;
    case SDL_SCANCODE_COMMA: return Key::Comma;
    case SDL_SCANCODE_PERIOD: return Key::Period;
    case SDL_SCANCODE_SLASH: return Key::Slash;
    case SDL_SCANCODE_INTERNATIONAL1: case SDL_SCANCODE_NONUSBACKSLASH: return Key::Ro;
    case SDL_SCANCODE_RSHIFT: return Key::RightShift;
    case SDL_SCANCODE_LCTRL: return Key::LeftCtrl;
    case SDL_SCANCODE_LGUI: return Key::LeftWin;
    case SDL_SCANCODE_LALT: return Key::LeftAlt;
    case SDL_SCANCODE_INTERNATIONAL5: return Key::Muhenkan;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_INTERNATIONAL4: return Key::Henkan;
    case SDL_SCANCODE_INTERNATIONAL2: return Key::KatakanaHiragana;
    case SDL_SCANCODE_RALT: return Key::RightAlt;
    case SDL_SCANCODE_RGUI: return Key::RightWin;
    case SDL_SCANCODE_APPLICATION: return Key::Menu;
    case SDL_SCANCODE_RCTRL: return Key::RightCtrl;
    case SDL_SCANCODE_PRINTSCREEN: return Key::PrintScreen;
    case SDL_SCANCODE_SCROLLLOCK: return Key::ScrollLock;
    case SDL_SCANCODE_PAUSE: return Key::Pause;
    case SDL_SCANCODE_INSERT: return Key::Insert;
    case SDL_SCANCODE_HOME: return Key::Home;
    case SDL_SCANCODE_PAGEUP: return Key::PageUp;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    case SDL_SCANCODE_END: return Key::End;
    case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_NUMLOCKCLEAR: return Key::NumLock;
    case SDL_SCANCODE_KP_DIVIDE: return Key::KpDivide;
    case SDL_SCANCODE_KP_MULTIPLY: return Key::KpMultiply;
    case SDL_SCANCODE_KP_MINUS: return Key::KpSubtract;
    case SDL_SCANCODE_KP_PLUS: return Key::KpAdd;
    case SDL_SCANCODE_KP_ENTER: return Key::KpEnter;
    case SDL_SCANCODE_KP_PERIOD: return Key::KpDecimal;
    case SDL_SCANCODE_KP_0: return Key::Kp0;
    default: return std::nullopt;
  }
}

// The keys that type characters in the main block, and the modifiers: the symbolic mode takes
// these from what the host layout types; every other key it takes by position.
bool typed_symbolically(Key k) {
  switch (k) {
    case Key::Space: case Key::Minus: case Key::Caret: case Key::Yen: case Key::At: case Key::LeftBracket:
    case Key::Semicolon: case Key::Colon: case Key::RightBracket: case Key::Comma: case Key::Period:
    case Key::Slash: case Key::Ro: case Key::LeftShift: case Key::RightShift: case Key::LeftCtrl:
    case Key::RightCtrl: case Key::LeftAlt: case Key::RightAlt: case Key::LeftWin: case Key::RightWin:
      return true;
    default:
      return k >= Key::A && k <= Key::Digit9;
  }
}

// The keypad keys that the host also reports as text.
bool keypad_with_text(Key k) { return k >= Key::KpDivide && k <= Key::Kp9 && k != Key::KpEnter; }

Mods mods_of(Uint16 sdl) {
  Mods m = 0;
  if (sdl & KMOD_SHIFT) m |= kShift;
  if (sdl & KMOD_CTRL) m |= kCtrl;
  if (sdl & KMOD_ALT) m |= kAlt;
  return m;
}

// Why there is no window, from what the environment names: no display at all, or one where
// nothing answers (SDL then falls back to a driver that shows nothing).
std::string no_display(const char *x11, const char *wayland) {
  std::string seen;
  if (x11) seen = std::string("DISPLAY is '") + x11 + "' but no X server answers there";
  if (x11 && wayland) seen += ", and ";
  if (wayland) seen += std::string("WAYLAND_DISPLAY is '") + wayland + "' but no Wayland compositor answers there";
  if (seen.empty()) seen = "DISPLAY and WAYLAND_DISPLAY are not set";
  return "there is no display to open a window on (" + seen + ")" + kNoWindow;
}

// The video driver named in SDL_VIDEODRIVER, if any; throws when there is no display either.
const char *video_driver_asked() {
  const char *asked = std::getenv("SDL_VIDEODRIVER");
  const char *x11 = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
  if (!x11 && !wayland && !asked) throw StartError(no_display(x11, wayland));
  return asked;
}

// SDL loaded, once there is a display, and its video started; a window nobody can see is
// refused.
class Sdl {
 public:
  Sdl() : asked_(video_driver_asked()) {
    if (sdl_.Init(SDL_INIT_VIDEO) != 0)
      throw StartError(std::string("cannot open a window: ") + sdl_.GetError() + kNoWindow);
    // Without a display SDL falls back to drivers that show nothing; a window nobody sees
    // would run until killed. They are taken only when asked for by name.
    const std::string_view driver = sdl_.GetCurrentVideoDriver() ? sdl_.GetCurrentVideoDriver() : "";
    if ((driver == "offscreen" || driver == "dummy") && !(asked_ && driver == asked_)) {
      sdl_.Quit();
      throw StartError(no_display(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")));
    }
  }
  ~Sdl() { sdl_.Quit(); }
  Sdl(const Sdl &) = delete;
  Sdl &operator=(const Sdl &) = delete;

  const SdlLibrary &library() const { return sdl_; }

 private:
  const char *asked_;
  SdlLibrary sdl_;
};

class WindowRun {
 public:
  WindowRun(const SdlLibrary &sdl, const Options &options, const BoardConfig &config,
            const std::optional<chip::FlashImage> &chip, KeyRecorder *recorder)
      : sdl_(sdl),
        machine_(power_on(config, chip)),
        gdb_(attach_gdb(options, start_machine(options, config, machine_))),
        keys_(machine_.board().keyboard, {.interval = 2 * kFrameCycles, .hold = kFrameCycles}),
        slot_(machine_.board().card, config.card_image, config.card),
        symbolic_(options.symbolic_keys) {
    keys_.record_to(recorder);
    recorder_ = recorder;
    sdl_.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // The window is made once, for the renderer it keeps: a renderer that needs other window
    // flags makes SDL replace the window, and a request SDL still sends to the one replaced
    // ends the program (an X error).
    const Drawing drawing = choose_drawing();
    window_ = sdl_.CreateWindow(kTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                                SDL_WINDOW_RESIZABLE | (drawing == Drawing::OpenGl ? SDL_WINDOW_OPENGL : 0));
    if (!window_) throw std::runtime_error(std::string("cannot open a window: ") + sdl_.GetError());
    renderer_ = sdl_.CreateRenderer(window_, -1, drawing == Drawing::Software ? SDL_RENDERER_SOFTWARE : 0);
    if (!renderer_) throw std::runtime_error(std::string("cannot draw in the window: ") + sdl_.GetError());
    sdl_.RenderSetLogicalSize(renderer_, kWidth, kHeight);  // the picture's aspect, letterboxed
    texture_ = sdl_.CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    if (!texture_) throw std::runtime_error(std::string("cannot draw in the window: ") + sdl_.GetError());
    if (symbolic_) sdl_.StartTextInput();
    else sdl_.StopTextInput();
  }
  ~WindowRun() {
    sdl_.DestroyTexture(texture_);
    sdl_.DestroyRenderer(renderer_);
    sdl_.DestroyWindow(window_);
  }
  WindowRun(const WindowRun &) = delete;
  WindowRun &operator=(const WindowRun &) = delete;

  // Runs until the user quits; the cycle where the session ended.
  Cycle run() {
    while (!quit_) {
      machine_.run_to_next_frame();
      show_frame();
      if (note_frames_ > 0 && --note_frames_ == 0) sdl_.SetWindowTitle(window_, kTitle);
      pacer_.frame_done();
      for (int wait; !quit_ && (wait = pacer_.ms_until_next_frame()) > 0;) {
        SDL_Event e;
        if (sdl_.WaitEventTimeout(&e, wait)) handle(e);
      }
      for (SDL_Event e; !quit_ && sdl_.PollEvent(&e);) handle(e);
    }
    if (gdb_) gdb_->run_ended(0);
    return machine_.now();
  }

 private:
  static constexpr int kWidth = 240 * kPictureScale, kHeight = 216 * kPictureScale;

  // Whether the renderer draws through OpenGL on a rasteriser that runs on the processor.
  // How the window is drawn, tried on a hidden window of its own: by SDL's software renderer
  // where the GPU is emulated on the processor (a virtual display: it starts a thread per core
  // and is slower than SDL's own at this one texture), with OpenGL where that is what SDL
  // takes, else by whatever SDL takes.
  enum class Drawing { Software, OpenGl, Other };
  Drawing choose_drawing() const {
    SDL_Window *probe = sdl_.CreateWindow(kTitle, 0, 0, 16, 16, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    if (!probe) return Drawing::Other;
    Drawing drawing = Drawing::Other;
    if (SDL_Renderer *r = sdl_.CreateRenderer(probe, -1, 0)) {
      SDL_RendererInfo info;
      if (emulated_gpu(r)) drawing = Drawing::Software;
      else if (sdl_.GetRendererInfo(r, &info) == 0 && std::string_view(info.name).starts_with("opengl"))
        drawing = Drawing::OpenGl;
      sdl_.DestroyRenderer(r);
    }
    sdl_.DestroyWindow(probe);
    return drawing;
  }

  bool emulated_gpu(SDL_Renderer *renderer) const {
    SDL_RendererInfo info;
    if (sdl_.GetRendererInfo(renderer, &info) != 0 || std::string_view(info.name).substr(0, 6) != "opengl") return false;
    using GetString = const unsigned char *(*)(unsigned int);
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto get_string = reinterpret_cast<GetString>(sdl_.GL_GetProcAddress("glGetString"));
    const unsigned char *name = get_string ? get_string(kGlRenderer) : nullptr;
    if (!name) return false;
    const std::string_view n(reinterpret_cast<const char *>(name));
    return n.find("llvmpipe") != n.npos || n.find("softpipe") != n.npos || n.find("Software") != n.npos;
  }

  // A frame whose signal is the one on screen changes nothing: the picture is decoded,
  // scaled and drawn only when the signal changed or the window needs drawing again.
  void show_frame() {
    const CompositeFrame *frame = machine_.board().video_out.last_frame();
    if (frame && frame->start != shown_) {
      shown_ = frame->start;
      if (!shown_signal_ || frame->first_level != shown_signal_->first_level || frame->changes != shown_signal_->changes) {
        shown_signal_ = *frame;
        decoder_.decode(*frame, samples_);
        screen_picture(samples_, kPictureScale, picture_);
        if (picture_.width != kWidth || picture_.height != kHeight) throw SimError("the decoded picture has an unexpected size");
        sdl_.UpdateTexture(texture_, nullptr, picture_.rgb.data(), picture_.width * 3);
        redraw_ = true;
      }
    }
    if (!redraw_) return;
    redraw_ = false;
    sdl_.SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_.RenderClear(renderer_);
    sdl_.RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl_.RenderPresent(renderer_);
  }

  void note(const std::string &text) {
    sdl_.SetWindowTitle(window_, ("tvwriter   " + text).c_str());
    note_frames_ = kTitleNoteFrames;
  }

  void handle(const SDL_Event &e) {
    switch (e.type) {
      case SDL_QUIT: quit_ = true; return;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) keys_.release_all();  // no key stays down
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_RESTORED)
          redraw_ = true;
        return;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        shown_signal_.reset();  // the texture's contents are lost
        shown_ = kNever;
        return;
      case SDL_KEYDOWN:
      case SDL_KEYUP: key(e.key); return;
      case SDL_TEXTINPUT: text(e.text.text); return;
      default: return;
    }
  }

  void key(const SDL_KeyboardEvent &k) {
    const bool down = k.type == SDL_KEYDOWN;
    const Mods mods = mods_of(k.keysym.mod);
    if (down && mods == kCtrl && k.keysym.scancode == SDL_SCANCODE_Q) {
      quit_ = true;
      return;
    }
    if (down && mods == kCtrl && k.keysym.scancode == SDL_SCANCODE_P) {
      if (!k.repeat) note(save_screenshot(machine_.board()));
      return;
    }
    if (down && mods == kCtrl && k.keysym.scancode == SDL_SCANCODE_E) {
      if (!k.repeat) note(slot_.toggle(machine_.now(), recorder_));
      if (!k.repeat && gdb_) gdb_->card_changed();
      return;
    }
    if (k.repeat) return;  // the keyboard repeats a held key itself
    const auto key = symbolic_ ? symbolic_key(k.keysym, mods) : jis_key_at(k.keysym.scancode);
    if (!key) return;
    const Stroke s{.ch = 0, .chord = {*key, symbolic_ ? mods : Mods{0}}};
    if (down) keys_.press(s);
    else keys_.release(s);
    if (gdb_) gdb_->changed();  // a replay of the chip's history goes through the key
    if (down) ignore_text_ = symbolic_ && keypad_with_text(*key);
  }

  // Symbolic mode: keys other than the character keys by position, with the modifiers held;
  // letters and digits by what the host layout makes of them when Ctrl or Alt is held (no
  // text comes then); the rest arrives as text.
  static std::optional<Key> symbolic_key(const SDL_Keysym &k, Mods mods) {
    if (const auto key = jis_key_at(k.scancode); key && !typed_symbolically(*key)) return key;
    if ((mods & (kCtrl | kAlt)) && k.sym < 0x80) return letter_or_digit_key(static_cast<char32_t>(k.sym));
    return std::nullopt;
  }

  void text(const char *utf8) {
    if (std::exchange(ignore_text_, false)) return;  // the keypad key already went by position
    std::string_view rest(utf8);
    while (!rest.empty()) {
      const auto d = decode_utf8(rest);
      if (!d) return;
      if (const auto c = machine_char(d->code_point)) keys_.stroke(Stroke{.ch = *c, .chord = {}});
      rest.remove_prefix(d->length);
    }
    if (gdb_) gdb_->changed();
  }

  const SdlLibrary &sdl_;
  Machine machine_;
  std::unique_ptr<debug::GdbServer> gdb_;
  KeyFeeder keys_;
  CardSlot slot_;
  KeyRecorder *recorder_ = nullptr;  // the --record file, if any
  bool symbolic_;
  FramePacer pacer_;
  CompositeDecoder decoder_;
  RgbImage samples_, picture_;
  Cycle shown_ = kNever;                        // start of the frame last looked at
  std::optional<CompositeFrame> shown_signal_;  // the signal of the picture in the texture
  bool redraw_ = true;                          // the window must be drawn again
  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  SDL_Texture *texture_ = nullptr;
  unsigned note_frames_ = 0;
  bool ignore_text_ = false;
  bool quit_ = false;
};

}  // namespace

int run_window(const Options &options) {
  check_outputs(options);
  Sdl sdl;  // before the rest: without a display nothing is made (no card image, no recording)
  const auto chip = load_chip_image(options, false);
  const BoardConfig config = board_config(options);
  std::optional<KeyRecorder> recorder;
  if (options.record_file) recorder.emplace(*options.record_file, session_notes(options.chip_image, config.card_image));
  const Cycle end = WindowRun(sdl.library(), options, config, chip, recorder ? &*recorder : nullptr).run();
  if (recorder) std::cerr << recorded_note(*recorder, end);
  return 0;
}

}  // namespace sim::frontend
