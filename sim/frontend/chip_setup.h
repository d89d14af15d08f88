// The processor of a run: the firmware built for this computer, or with --chip the chip image
// on the instruction-level M4K core. The image is loaded and checked before anything starts.
#pragma once
#include <memory>
#include <optional>

#include "sim/board/machine.h"
#include "sim/debug/gdb_server.h"
#include "sim/frontend/options.h"
#include "sim/m4k/flash_image.h"

namespace sim::frontend {

// The image --chip names, loaded; nothing without --chip. A StartError says what is wrong,
// also when the screen is to be read as text (`screen_as_text`: the terminal, --screen)
// from an image without the ELF's symbols.
std::optional<chip::FlashImage> load_chip_image(const Options &options, bool screen_as_text);
// A machine running the chip image when one is given, else the native firmware.
Machine power_on(const BoardConfig &config, const std::optional<chip::FlashImage> &image);
// With --gdb: a gdb server on the machine's core, returned once a debugger has attached (the
// core still at its reset vector) and has let it run. Nothing without --gdb.
std::unique_ptr<debug::GdbServer> attach_gdb(const Options &options, Machine &machine);

}  // namespace sim::frontend
