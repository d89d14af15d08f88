// The status line: rewritten after every pass of the editor, whatever was drawn over it.
#include <gtest/gtest.h>

#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

class StatusLine : public testing::TestWithParam<Build> {};

TEST_P(StatusLine, IsRewrittenInItsColourAfterEveryPass) {
  BootedEditor ed(GetParam());
  ed.boot();
  for (int x = 0; x < SCREEN_COLUMNS; x++) ed.put(x, STATUS_ROW, '#', 2);
  ed.frames(1);  // an idle pass
  EXPECT_EQ(ed.row(STATUS_ROW), std::string(kStatusLine) + "###");
  for (int x = 0; x < static_cast<int>(kStatusLine.size()); x++) EXPECT_EQ(ed.colour(x, STATUS_ROW), 5) << x;
  EXPECT_EQ(ed.colour(27, STATUS_ROW), 2) << "columns 27 to 29 are not the status line's";

  ed.press({key(Ps2Key::F2)});  // the save dialog takes the screen
  ASSERT_TRUE(ed.shows("Save To SD Card"));
  ed.press({key(Ps2Key::Escape)});
  EXPECT_EQ(ed.row(STATUS_ROW), kStatusLine);
  EXPECT_EQ(ed.row(0), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, StatusLine, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
