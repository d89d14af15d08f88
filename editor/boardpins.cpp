// The board's wiring as start-up sets it up.

#include "editor/boardpins.h"

#include "platform/sfr.h"

// ---- Constants -------------------------------------------------------------------------

#define PORTB_INPUTS 0x4F80u      // RB7, RB8 (PS/2 data), RB9 (PS/2 clock), RB10, RB11, RB14
#define PORTB_OPEN_DRAIN 0x0300u  // the two PS/2 lines
#define PPS_SDI2_FROM_RPA4 2u
#define PPS_RPB5_IS_SDO2 4u
#define RA1_MASK 0x0002u

// ---- Public functions ------------------------------------------------------------------

// initports: every port A pin a digital output; port B's inputs pulled up, the rest outputs;
// PS/2 lines open drain; SPI2 data in from RA4 and out on RB5; RA1 driven high.
void initports(void) {
  TRISA = 0;
  ANSELA = 0;
  TRISB = PORTB_INPUTS;
  ANSELB = 0;
  CNPUBSET = PORTB_INPUTS;
  ODCB = PORTB_OPEN_DRAIN;
  SDI2R = PPS_SDI2_FROM_RPA4;
  RPB5R = PPS_RPB5_IS_SDO2;
  LATASET = RA1_MASK;
}
