// sigrok-cli over a --vcd trace, for the tests that read the board's lines with it: Debian's
// decoders and our own (sigrok/decoders, through SIGROKDECODE_DIR).
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tvwriter_process.h"

namespace tvw_test {

inline bool have_sigrok() { return shell("command -v sigrok-cli >/dev/null && echo yes") == "yes\n"; }

// What sigrok-cli prints for `decoders` (its -P and -A options) over `vcd`, idle stretches
// longer than 10 us shrunk to that (the decoders look at edges only).
inline std::string sigrok(const std::string &vcd, const std::string &decoders, const std::string &input_options = "") {
  int status = -1;
  const std::string out = shell("SIGROKDECODE_DIR=" + quoted(TVW_SOURCE_DIR "/sigrok/decoders") +
                                    " sigrok-cli -I vcd:compress=1000" + input_options + " -i " + quoted(vcd) + " " +
                                    decoders + " 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// The lines of `text` that begin with `prefix`, without it.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  return out;
}

}  // namespace tvw_test
