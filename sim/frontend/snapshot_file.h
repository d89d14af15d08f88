// Snapshot files: the whole machine between two frames on disk, to start any front end from.
//
// A file holds its format's version, the build of tvwriter that wrote it (its GNU build ID),
// what the processor runs (the chip image by its SHA-256, or the native firmware of that
// build), the card image by its name and SHA-256 as it was at the snapshot, the frame, a
// part of the front end's own (where a key script had got to) and the machine's state.
// It never holds the card's blocks: the card image is checked instead, and a snapshot of
// another build, another chip image or another card is refused with a message that says
// which. The card's protocol state is in the machine's part, so the image must be the one
// the machine had written to when it was saved (a copy made then does as well).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/machine.h"
#include "sim/frontend/options.h"

namespace sim::frontend {

// Writes the machine's state to `path`; `card_image` is the slot's image file ("" for none).
// An OutputError-like std::runtime_error when the file cannot be written.
void save_snapshot_file(const std::string &path, const Machine &machine, const std::string &card_image,
                        const std::vector<std::uint8_t> &front_end);
// Loads `path` into a machine just powered on with the same board; a StartError that says
// why when the file is not one this build, this processor and this card can take. Returns
// the front end's part.
std::vector<std::uint8_t> load_snapshot_file(const std::string &path, Machine &machine, const std::string &card_image);
// The terminal's and the window's start: with --load-state the machine as the snapshot has
// it (a key script's keys still to come included), else as powered on.
Machine &start_machine(const Options &options, const BoardConfig &config, Machine &machine);

}  // namespace sim::frontend
