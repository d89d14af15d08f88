// The decoded composite picture for screenshots and --png: the last whole frame of the signal
// through the monitor model, each sample a column and each line three rows (square glyph
// pixels, 720 x 648).
#pragma once
#include <string>

#include "sim/board/board.h"
#include "sim/monitor/png_writer.h"

namespace sim::frontend {

inline constexpr int kPictureScale = 3;

// The picture of the last whole frame; a SimError when no frame has been captured yet.
RgbImage decoded_picture(Board &board);
void write_picture_png(Board &board, const std::string &path);
// Saves the picture in the current directory under the first free name tvwriter-N.png; a
// short note of what happened, for the help line.
std::string save_screenshot(Board &board);

}  // namespace sim::frontend
