/*
 * Turns a comma-separated list of names and groups into entries of kTraceSignals, by way of one
 * flag per entry, so that neither the order of the list nor a repeated name changes the result.
 */
#include "sim/frontend/headless/trace_signals.h"

#include <algorithm>

#include "sim/frontend/options.h"

namespace sim::frontend {

std::vector<std::string> parse_trace_signals(std::string_view list) {
  std::array<bool, kTraceSignals.size()> chosen{};
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view name = list.substr(start, comma - start);
    // For "sd,dac0" (7 characters) start goes 0, 3, 8 and the loop ends. A trailing comma leaves
    // start equal to the size, so one more pass reads an empty name and refuses it.
    start = comma + 1;
    // A group is the lines whose names start with it: "ps2_", "sd_", "dac" and a digit.
    const bool group = name == "ps2" || name == "sd" || name == "dac";
    bool known = false;
    for (std::size_t i = 0; i < kTraceSignals.size(); ++i) {
      const std::string_view s = kTraceSignals[i];
      // No entry equals a group's name, so one that starts with it has a character at name.size().
      if (s == name || (group && s.starts_with(name) && (s[name.size()] == '_' || name == "dac")))
        chosen[i] = known = true;
    }
    if (!known)
      throw UsageError(name.empty() ? "--vcd-signals has an empty name in '" + std::string(list) + "'"
                                    : "--vcd-signals: no line is called '" + std::string(name) +
                                          "' (ps2_clk, ps2_data, sd_sck, sd_mosi, sd_miso, sd_cs, dac0..dac4, "
                                          "or the groups ps2, sd, dac)");
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kTraceSignals.size(); ++i)
    if (chosen[i]) names.emplace_back(kTraceSignals[i]);
  return names;
}

}  // namespace sim::frontend
