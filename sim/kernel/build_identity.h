// The identity of the running program's build, as snapshots name the build they belong to:
// its GNU build ID (the linker's digest of the executable), so that a rebuild is another build.
#pragma once
#include <string>

namespace sim {

// "tvwriter build <hex>"; a SimError when the program carries no build ID.
std::string build_identity();

}  // namespace sim
