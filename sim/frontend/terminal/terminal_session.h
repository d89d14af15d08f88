// The terminal while the machine runs in it: raw input, the alternate screen, no cursor, no
// automatic wrap, and the kitty keyboard protocol asked for (terminals that do not know it
// ignore the request). Everything is put back when the session ends, and on every other way
// out: a signal that ends the process sets a flag that the run loop sees and then ends the
// session as usual; a crash (a fatal signal, or an abort after an uncaught exception)
// restores the terminal from its handler with async-signal-safe calls only and then dies of
// the same signal. A stop (Ctrl+Z, SIGTSTP) leaves the screen and restores the terminal first;
// going on (SIGCONT) enters it again and redraws the whole picture.
#pragma once
#include <termios.h>

#include <csignal>
#include <optional>
#include <string_view>

#include "sim/frontend/terminal/terminal_renderer.h"

namespace sim::frontend {

class TerminalSession {
 public:
  // Whether standard input and output are a terminal, as a session needs.
  static bool available();
  // Fails with std::runtime_error when they are not.
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession &) = delete;
  TerminalSession &operator=(const TerminalSession &) = delete;

  TerminalSize size() const;
  void write(std::string_view bytes) const;
  // Waits up to `timeout_ms` for input and reads what came: empty when nothing did, none at
  // the end of input (the terminal has gone).
  std::optional<std::string> read(int timeout_ms) const;

  // Set by the signal handlers; read by the run loop.
  static bool stop_requested() { return stop_signal_ != 0; }
  static int stop_signal() { return stop_signal_; }
  // True once after each change of the terminal's size.
  static bool take_resized();

 private:
  static void on_stop_signal(int sig);
  static void on_resize(int sig);
  static void on_crash(int sig);
  static void on_suspend(int sig);
  static void on_continue(int sig);
  static void restore_from_handler();
  static void enter_from_handler();

  static inline volatile std::sig_atomic_t stop_signal_ = 0;
  static inline volatile std::sig_atomic_t resized_ = 0;
  static inline termios saved_{}, raw_{};
  static inline volatile std::sig_atomic_t suspended_ = 0;  // left by on_suspend, for on_continue
  static inline volatile std::sig_atomic_t active_ = 0;
};

}  // namespace sim::frontend
