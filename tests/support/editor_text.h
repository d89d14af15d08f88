// Puts a text into the booted editor between two passes, as a loaded file would stand: in
// full blocks, the cursor and the view at its top, edited clear, the screen redrawn.
// Call it only while the editor waits for its next frame (between runs of the machine).
#pragma once
#include <string>

#include "editor/cursor.h"
#include "editor/editor_config.h"
#include "tests/text/text_helpers.h"
#include "video/textlib.h"

namespace testsupport {

inline void showtext(const std::string &s) {
  texttest::loadtext(s);
  redraw();
  setcursor(static_cast<unsigned char>(cx), static_cast<unsigned char>(cy), COLOUR_TEXT);
  getcursorchar();
}

}  // namespace testsupport
