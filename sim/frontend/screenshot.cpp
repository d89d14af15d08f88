#include "sim/frontend/screenshot.h"

#include <filesystem>

#include "sim/monitor/composite_decoder.h"

namespace sim::frontend {

namespace {

RgbImage decoded_samples(Board &board) {
  board.video_out.catch_up(board.cpu.now());
  const CompositeFrame *frame = board.video_out.last_frame();
  if (!frame) throw SimError("no whole frame of the picture has been captured yet");
  RgbImage samples;
  CompositeDecoder().decode(*frame, samples);  // its tables given back before the picture is made
  return samples;
}

}  // namespace

RgbImage decoded_picture(Board &board) { return screen_picture(decoded_samples(board), kPictureScale); }

// Row by row from the samples: the scaled picture is never held whole.
void write_picture_png(Board &board, const std::string &path) {
  const RgbImage samples = decoded_samples(board);
  write_png(path, samples.width * kPictureScale / 3, samples.height * kPictureScale,
            [&](int y, std::uint8_t *row) { screen_picture_row(samples, kPictureScale, y, row); });
}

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
