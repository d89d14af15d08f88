// A packet framed as a debugger may send it: '*' (a run length) and '}' as they stand, the
// checksum over them.
#pragma once
#include <cstdio>
#include <string>

namespace sim::debug {

inline std::string raw_frame(const std::string &body) {
  unsigned sum = 0;
  for (const char c : body) sum += static_cast<unsigned char>(c);
  char check[4];
  std::snprintf(check, sizeof check, "%02x", sum & 0xFF);
  return "$" + body + "#" + check;
}

}  // namespace sim::debug
