/*
 * Turns the run's options into a processor to run on. The image is loaded first, a machine is then
 * built from it or, without one, from the board configuration alone, and a gdb server can be
 * attached to that machine's chip core. Trouble with the image or with opening the server comes
 * out as a StartError, so the caller has one kind of failure to report.
 */
#include "sim/frontend/chip_setup.h"

#include <iostream>

#include "sim/debug/machine_target.h"
#include "sim/frontend/card_setup.h"
#include "sim/m4k/cost_model.h"

namespace sim::frontend {

std::optional<chip::FlashImage> load_chip_image(const Options &options, bool screen_as_text) {
  if (!options.chip_image) return std::nullopt;
  try {
    chip::FlashImage image = chip::load_image_file(*options.chip_image);
    if (screen_as_text && !image.symbol("TVRAM"))
      throw StartError(*options.chip_image + " has no symbols to read the screen by: give the ELF (the HEX " +
                       "runs with --window, or headless without --screen)");
    return image;
  } catch (const chip::ImageError &e) {
    std::string why = e.what();
    if (*options.chip_image == kDefaultChipImage) why += " (build it with `make chip`)";
    throw StartError(why);
  }
}

Machine power_on(const BoardConfig &config, const std::optional<chip::FlashImage> &image) {
  return image ? Machine(config, *image, chip::CostModel{}) : Machine(config);
}

std::unique_ptr<debug::GdbServer> attach_gdb(const Options &options, Machine &machine) {
  if (!options.gdb_port || !machine.chip_core()) return nullptr;
  std::unique_ptr<debug::GdbServer> server;
  try {
    server = std::make_unique<debug::GdbServer>(std::make_unique<debug::MachineTarget>(machine), *options.gdb_port);
  } catch (const SimError &e) {
    throw StartError(e.what());
  }
  // Printed before the wait, which holds this call until a debugger comes: the user needs the port
  // by then.
  std::cerr << "tvwriter: the chip waits at its reset vector for gdb on 127.0.0.1:" << server->port()
            << " (gdb-multiarch " << *options.chip_image << " -ex 'target remote :" << server->port() << "')\n";
  server->wait_for_debugger();
  machine.watch_chip(server.get());
  return server;
}

}  // namespace sim::frontend
