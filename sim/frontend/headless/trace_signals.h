// The lines a --vcd trace can hold, and the --vcd-signals list that picks some of them. Every
// line is a 1-bit wire (sigrok reads wires only): the keyboard's clock and data, the card's
// clock, data out, data in and select, and the converter's five inputs dac0..dac4 (bit 0 the
// least significant).
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sim::frontend {

inline constexpr std::array<std::string_view, 11> kTraceSignals = {
    "ps2_clk", "ps2_data", "sd_sck", "sd_mosi", "sd_miso", "sd_cs", "dac0", "dac1", "dac2", "dac3", "dac4"};

// The lines that `list` names, in the order of kTraceSignals: names and the groups "ps2",
// "sd" and "dac", separated by commas; a UsageError for an unknown or empty name.
std::vector<std::string> parse_trace_signals(std::string_view list);

}  // namespace sim::frontend
