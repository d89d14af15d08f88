// SHA-256 of a file, as sha256sum prints it: a recording names the card image it began with
// by this, so that the right copy can be found with the usual tool.
#pragma once
#include <string>
#include <string_view>

namespace sim::frontend {

// The digest in lower-case hex; a StartError when the file cannot be read.
std::string sha256_of_file(const std::string &path);
// The digest of bytes in memory.
std::string sha256_of(std::string_view bytes);

}  // namespace sim::frontend
