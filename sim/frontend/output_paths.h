// The files a run writes, checked before anything is opened or made: none may be a file the
// run reads (the card image, the key script, the chip image), by any path or link, a link
// that leads to no file yet included; each must be a file that can be written. A StartError
// names the output and what is wrong with it, and no file is created or changed meanwhile.
#pragma once
#include <optional>
#include <string>

#include "sim/frontend/options.h"

namespace sim::frontend {

// Whether two paths name the same file, or would once the one that is missing is made.
bool same_file(const std::string &a, const std::string &b);
// Every output the options name: --record, --screen, --png, --signal, --vcd, --chip-report.
void check_outputs(const Options &options);

}  // namespace sim::frontend
