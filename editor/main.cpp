// Start-up: pins, video, keyboard, file system, then the editor for ever.

#include "editor/lineinput.h"
#include "editor/texteditor.h"
#include "keyboard/ps2keyboard.h"
#include "platform/cpu.h"
#include "platform/fs.h"
#include "platform/sfr.h"
#include "video/composite.h"
#include "video/textlib.h"

// ---------------------------------------------------------------------------------------
// Board wiring
// ---------------------------------------------------------------------------------------

#define PORTB_INPUTS 0x4F80u      // RB7, RB8 (PS/2 data), RB9 (PS/2 clock), RB10, RB11, RB14
#define PORTB_OPEN_DRAIN 0x0300u  // the two PS/2 lines
#define PPS_SDI2_FROM_RPA4 2u
#define PPS_RPB5_IS_SDO2 4u
#define RA1_MASK 0x0002u

#define COLOUR_TEXT 7
#define COLOUR_ERROR 4

// ---------------------------------------------------------------------------------------
// Entry point
// ---------------------------------------------------------------------------------------

// System entry after reset; never returns.
int main(void) {
  TRISA = 0;  // every port A pin an output, digital
  ANSELA = 0;
  TRISB = PORTB_INPUTS;
  ANSELB = 0;
  CNPUBSET = PORTB_INPUTS;
  ODCB = PORTB_OPEN_DRAIN;
  SDI2R = PPS_SDI2_FROM_RPA4;
  RPB5R = PPS_RPB5_IS_SDO2;
  LATASET = RA1_MASK;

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
