// The device configuration words of the two clock chains the board can be built with, read
// by the chip at reset from the last 16 bytes of boot flash. Both give SYSCLK = PBCLK =
// 57.272727 MHz, 16 times the colour subcarrier, so the video timing is the same on either:
//
//   CRYSTAL = 3.579545 (the default image): the colour-burst crystal in XT mode, PLL /1 x16 /1.
//     The PLL's input (3.58 MHz, below its 3.92-5 MHz) and its VCO (57.27 MHz, below its
//     60-120 MHz) are both outside the data sheet.
//   CRYSTAL = 14.31818: four times that crystal in HS mode, PLL /3 x24 /2: 4.77 MHz into the
//     PLL, a 114.5 MHz VCO, both within the data sheet.
//
// The build picks one (`make chip CRYSTAL=...`, TVW_CRYSTAL_HZ); the configuration-words test
// checks both. Plain macros, so that host tests can read them too. Unused bits stay 1.
#pragma once

// DEVCFG3: PMDL1WAY = 0 and IOL1WAY = 0 (module disable and pin select may be changed more
// than once), FUSBIDIO = 1 and FVBUSONIO = 1 (left to the USB module, which stays off),
// user ID 0xFFFF.
#define DEVCFG3_WORD 0xCFFFFFFFu
// DEVCFG0: JTAGEN = 0 (the JTAG pins RB5, RB7..RB9 are port pins), ICESEL = 2 (the debugger on
// PGEC2/PGED2, RB11/RB10, the board's programming header, free of the converter), DEBUG = 3
// (background debugger off), no code or write protection; bit 31 must be 0.
#define DEVCFG0_WORD 0x7FFFFFF3u

// ---- 3.579545 MHz crystal, XT ----------------------------------------------------------------
// DEVCFG2: FPLLIDIV = 0 (input divider 1), FPLLMUL = 1 (x16), FPLLODIV = 0 (output divider
// 1), UPLLEN = 1 (USB PLL off).
#define DEVCFG2_XT_3579545 0xFFF8FF98u
// DEVCFG1: FNOSC = 3 (primary oscillator through the PLL), FSOSCEN = 0 (secondary oscillator
// off, RA4 and RB4 free), IESO = 1 (internal/external switch-over), POSCMOD = 1 (XT crystal),
// OSCIOFNC = 1 (no clock out), FPBDIV = 0 (PBCLK = SYSCLK), FCKSM = 3 (no clock switching, no
// fail-safe monitor), FWDTEN = 0 (watchdog off).
#define DEVCFG1_XT_3579545 0xFF7FCDDBu

// ---- 14.31818 MHz crystal, HS ----------------------------------------------------------------
// DEVCFG2: FPLLIDIV = 2 (input divider 3), FPLLMUL = 7 (x24), FPLLODIV = 1 (output divider
// 2), UPLLEN = 1 (USB PLL off).
#define DEVCFG2_HS_14318180 0xFFF9FFFAu
// DEVCFG1: as the XT image's, but POSCMOD = 2 (HS crystal).
#define DEVCFG1_HS_14318180 0xFF7FCEDBu
