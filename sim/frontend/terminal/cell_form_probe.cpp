/*
 * Chooses the cell form in two stages. The environment's locale is asked first, and a no there
 * settles on spaced cells with nothing written to the terminal. Otherwise a full-width character
 * is drawn and replies are fed to the input parser until it has a cursor column or the time is up.
 */
#include "sim/frontend/terminal/cell_form_probe.h"

#include <langinfo.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "sim/frontend/terminal/terminal_input.h"
#include "sim/frontend/terminal/terminal_session.h"

namespace sim::frontend {

namespace {

constexpr std::string_view kProbe = "\x1b[2;1H\xef\xbc\xa1\x1b[6n";  // U+FF21 at row 2, then CSI 6n
// From column 1, a glyph two columns wide leaves the cursor at 3, a narrow one at 2.
constexpr int kColumnAfterWide = 3;

}  // namespace

namespace {

// Asks the character type of the environment, only while `ask` runs; the program's own stays.
template <typename Ask>
bool in_environment_locale(Ask ask) {
  // Copied, because a later setlocale call may overwrite the string it returned.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const bool ok = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 && ask();
  std::setlocale(LC_CTYPE, before.c_str());
  return ok;
}

}  // namespace

bool locale_is_utf8() {
  return in_environment_locale([] { return true; });
}

bool locale_shows_full_width() {
  const char *term = std::getenv("TERM");
  if (term && std::strcmp(term, "linux") == 0) return false;
  return in_environment_locale([] { return wcwidth(0xFF21) == 2; });
}

CellForm cell_form_from(bool locale_ok, std::optional<int> reported_column) {
  if (!locale_ok) return CellForm::Spaced;
  // No report counts as agreement; a reported 2 gives Spaced.
  if (reported_column && *reported_column != kColumnAfterWide) return CellForm::Spaced;
  return CellForm::Wide;
}

CellForm probe_cell_form(const TerminalSession &session, TerminalInput &input, int timeout_ms) {
  if (!locale_shows_full_width()) return CellForm::Spaced;
  session.write(kProbe);
  // A fixed deadline, so that keys arriving meanwhile do not prolong the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!input.reported_column()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto bytes = session.read(static_cast<int>(left.count()));
    if (!bytes) break;  // the terminal has gone: the run loop sees it next
    input.feed(*bytes);
  }
  // Two blanks wipe the probe character at either width.
  session.write("\x1b[2;1H  ");
  return cell_form_from(true, input.reported_column());
}

}  // namespace sim::frontend
