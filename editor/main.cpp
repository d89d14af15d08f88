// Start-up: pins, video, keyboard, file system, then the editor for ever.

#include "editor/boardpins.h"
#include "editor/lineinput.h"
#include "editor/texteditor.h"
#include "keyboard/ps2keyboard.h"
#include "platform/cpu.h"
#include "storage/fs.h"
#include "video/composite.h"
#include "video/textlib.h"

// ---------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------

#define COLOUR_TEXT 7
#define COLOUR_ERROR 4

// ---------------------------------------------------------------------------------------
// Entry point
// ---------------------------------------------------------------------------------------

// System entry after reset; never returns.
int main(void) {
  initports();

  init_composite();  // from here on the screen shows TVRAM and interrupts run

  setcursor(0, 0, COLOUR_TEXT);
  printstr("Init PS/2...");
  if (ps2init() != 0) {
    setcursorcolor(COLOUR_ERROR);
    printstr("\nPS/2 Error\n");
    printstr("Power Off and Check Keyboard\n");
    for (;;) cpu_wait();  // halt: only the video keeps running
  }
  printstr("OK\n");

  for (;;) {
    setcursorcolor(COLOUR_TEXT);
    printstr("Init File System...");
    if (FSInit()) break;
    setcursorcolor(COLOUR_ERROR);
    printstr("\nFile System Error\n");
    printstr("Insert Correct Card\n");
    printstr("And Hit Any Key\n");
    inputchar();
  }
  printstr("OK\n");

  wait60thsec(60);
  texteditor();
  return 0;
}
