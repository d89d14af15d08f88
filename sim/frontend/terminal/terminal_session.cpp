#include "sim/frontend/terminal/terminal_session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace sim::frontend {

namespace {

// Alternate screen, cursor hidden, no automatic wrap, kitty protocol flags 1 (disambiguate)
// and 2 (report releases) pushed, then asked back so that the decoder learns what is in force.
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[>3u\x1b[?u";
// The reverse, whatever state the screen was left in.
constexpr char kLeave[] = "\x1b[<u\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

bool TerminalSession::available() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

TerminalSession::TerminalSession() {
  if (!available())
    throw std::runtime_error("standard input and output are not a terminal");
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) throw std::runtime_error("cannot read the terminal's settings");
  for (int sig : kStopSignals) install(sig, on_stop_signal, 0);
  for (int sig : kCrashSignals) install(sig, on_crash, SA_RESETHAND);
  install(SIGWINCH, on_resize, SA_RESTART);
  install(SIGTSTP, on_suspend, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
  raw_ = saved_;
  raw_.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON | IXOFF);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_cflag |= CS8;
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw_.c_cc[VMIN] = 0;
  raw_.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw_);
  active_ = 1;
  write(kEnter);
}

TerminalSession::~TerminalSession() {
  restore_from_handler();
  for (int sig : kStopSignals) install(sig, SIG_DFL, 0);
  for (int sig : kCrashSignals) install(sig, SIG_DFL, 0);
  install(SIGWINCH, SIG_DFL, 0);
  install(SIGTSTP, SIG_DFL, 0);
  install(SIGCONT, SIG_DFL, 0);
}

void TerminalSession::enter_from_handler() {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw_);
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, kEnter.data(), kEnter.size());
  active_ = 1;
  resized_ = 1;  // the screen is drawn afresh
}

// A stop from the terminal (Ctrl+Z in a shell's job control, or kill -TSTP): the terminal is
// put back as the shell expects it, then the process stops as it would have by default.
void TerminalSession::on_suspend(int) {
  const int saved_errno = errno;
  if (active_) {
    restore_from_handler();
    suspended_ = 1;
  }
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  install(SIGTSTP, on_suspend, SA_RESTART);
  errno = saved_errno;
}

// Going on after a stop: the session's screen and raw input again (the shell may have reset
// the terminal's modes even after a stop that did not pass through on_suspend), redrawn whole.
void TerminalSession::on_continue(int) {
  const int saved_errno = errno;
  if (suspended_) {
    suspended_ = 0;
    enter_from_handler();
  } else if (active_) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw_);
    resized_ = 1;
  }
  errno = saved_errno;
}

void TerminalSession::restore_from_handler() {
  if (!active_) return;
  active_ = 0;
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
}

void TerminalSession::on_stop_signal(int sig) { stop_signal_ = sig; }
void TerminalSession::on_resize(int) { resized_ = 1; }

void TerminalSession::on_crash(int sig) {
  restore_from_handler();
  raise(sig);  // the handler was reset on entry: the default action ends the process
}

bool TerminalSession::take_resized() {
  if (!resized_) return false;
  resized_ = 0;
  return true;
}

TerminalSize TerminalSession::size() const {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return {80, 24};
  return {ws.ws_col, ws.ws_row};
}

void TerminalSession::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // the terminal has gone; reading will tell
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> TerminalSession::read(int timeout_ms) const {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&pfd, 1, timeout_ms);
  if (ready <= 0) return std::string{};  // timeout, or a signal that the loop will look at
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL) && !(pfd.revents & POLLIN)) return std::nullopt;
  char buf[4096];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::string{};
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace sim::frontend
