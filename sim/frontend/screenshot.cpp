/*
 * Decodes the last whole composite frame into an RGB picture and writes it as a PNG, to a given
 * path or under a free numbered name.
 */
#include "sim/frontend/screenshot.h"

#include <filesystem>

#include "sim/monitor/composite_decoder.h"

namespace sim::frontend {

RgbImage decoded_picture(Board &board) {
  // Must come before last_frame(): it brings the video output up to the CPU's present cycle.
  board.video_out.catch_up(board.cpu.now());
  const CompositeFrame *frame = board.video_out.last_frame();
  if (!frame) throw SimError("no whole frame of the picture has been captured yet");
  CompositeDecoder decoder;
  RgbImage samples;
  decoder.decode(*frame, samples);
  return screen_picture(samples, kPictureScale);
}

void write_picture_png(Board &board, const std::string &path) { write_png(path, decoded_picture(board)); }

std::string save_screenshot(Board &board) {
  std::string name;
  for (int n = 1;; ++n) {
    name = "tvwriter-" + std::to_string(n) + ".png";
    if (!std::filesystem::exists(name)) break;
  }
  // A failure becomes the returned note, so the caller's run goes on.
  try {
    write_picture_png(board, name);
    return "saved " + name;
  } catch (const std::exception &e) {
    return std::string("no screenshot: ") + e.what();
  }
}

}  // namespace sim::frontend
