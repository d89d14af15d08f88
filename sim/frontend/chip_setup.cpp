#include "sim/frontend/chip_setup.h"

#include "sim/chip/cost_model.h"
#include "sim/frontend/card_setup.h"

namespace sim::frontend {

std::optional<chip::FlashImage> load_chip_image(const Options &options) {
  if (!options.chip_image) return std::nullopt;
  try {
    return chip::load_image_file(*options.chip_image);
  } catch (const chip::ImageError &e) {
    std::string why = e.what();
    if (*options.chip_image == kDefaultChipImage) why += " (build it with `make chip`)";
    throw StartError(why);
  }
}

Machine power_on(const BoardConfig &config, const std::optional<chip::FlashImage> &image) {
  return image ? Machine(config, *image, chip::CostModel{}) : Machine(config);
}

}  // namespace sim::frontend
