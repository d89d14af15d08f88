// Which cell form the terminal front end draws in when --cells does not say: wide where both
// the locale and the terminal show the full-width forms in two columns, spaced otherwise.
//
// The locale must be UTF-8 and give U+FF21 two columns, and TERM must not be the Linux
// console (its fonts have no full-width glyphs). The terminal is then asked: the probe draws
// U+FF21 at row 2, column 1 and asks for the cursor position; column 3 is a yes, any other a
// no, and a terminal that does not answer in time is taken at the locale's word.
#pragma once
#include <optional>
#include <string_view>

#include "sim/frontend/terminal/cell_text.h"

namespace sim::frontend {

class TerminalInput;
class TerminalSession;

bool locale_shows_full_width();
// Whether the environment's locale is UTF-8 (else the terminal is drawn in ASCII alone).
bool locale_is_utf8();

// The form from the locale's verdict and the column the terminal reported after the probe.
CellForm cell_form_from(bool locale_ok, std::optional<int> reported_column);

// Asks the terminal of `session` (waiting up to `timeout_ms`); what else comes meanwhile
// (keys, replies to other queries) goes into `input` as usual.
CellForm probe_cell_form(const TerminalSession &session, TerminalInput &input, int timeout_ms = 300);

}  // namespace sim::frontend
