// What a headless run loads: the window's libraries (SDL2 and what it brings) only when a
// window opens, so that a short run does not spend its start-up on them.
#include <gtest/gtest.h>

#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;

TEST(HeadlessStartUp, LoadsNoneOfTheWindowsLibraries) {
  ScratchDir dir;
  int status = -1;
  // The dynamic loader names every library it starts.
  const std::string loaded = shell("cd " + quoted(dir.path().string()) + " && LD_DEBUG=libs timeout -s KILL 60 " +
                                       TVW_BINARY_DIR "/tvwriter --headless --no-card --frames 1 2>&1 </dev/null",
                                   &status);
  ASSERT_EQ(status, 0) << loaded;
  ASSERT_NE(loaded.find("calling init:"), std::string::npos) << "the loader named no library:\n" << loaded;
  for (const char *library : {"libSDL2", "libX11", "libwayland", "libpulse"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " was loaded";
}

}  // namespace
