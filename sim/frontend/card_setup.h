// The SD card in the slot for a run: none, the image the user named (checked before anything
// starts), or the default image in the current directory, made on first use as a new card
// comes (formatted, one partition) with one short text file that tells a newcomer the keys.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/board/board.h"
#include "sim/devices/sd_card.h"
#include "sim/frontend/keys/key_recorder.h"
#include "sim/frontend/options.h"

namespace sim::frontend {

// A reason not to start, said plainly before anything starts.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kWelcomeFileName = "README.TXT";

// The image file to put in the slot ("" for none). `note` receives a line when the default
// image was created.
std::string prepare_card(const Options &options, std::string &note);
// The board the options describe, for every front end: the keyboard plugged in or not, the
// card image prepared (the note of a card made for a first run said on standard error).
BoardConfig board_config(const Options &options);

// The slot while the machine runs: the card taken out and put back by a key of the terminal
// or the window, or by <Eject> and <InsertCard> in a key script. Putting it back opens the
// image afresh, so what a PC wrote to it in between is on the card.
class CardSlot {
 public:
  // `image` is the card's image file, "" when the run has none (--no-card).
  CardSlot(SdCard &card, std::string image, const SdCard::Options &options)
      : card_(card), image_(std::move(image)), options_(options) {}
  // Each returns what happened, for the help line or the standard error of a headless run.
  std::string eject();
  std::string insert();
  // Ctrl+E: out or back in, and into the recording of the session when there is one.
  std::string toggle(Cycle now, KeyRecorder *recording);

 private:
  SdCard &card_;
  std::string image_;
  SdCard::Options options_;
  std::string sha256_out_;  // the image's SHA-256 when a recorded session took the card out
};

// Writes `text` as the file `name` (8.3, upper case) into the root directory of the FAT16
// volume on a card image that has no file yet, as made by format_card_image.
void put_first_file(const std::string &image, std::string_view name, std::string_view text);

// The newcomer's file: the keys of the editor and of the front ends, in lines that fit the
// machine's 30 columns, with CR LF line ends as the machine writes them.
std::string welcome_text();

}  // namespace sim::frontend
