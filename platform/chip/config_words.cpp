// The device configuration words, read by the chip at reset from the last 16 bytes of boot
// flash. They fix the clock the video timing rests on: a 3.579545 MHz crystal through the
// PLL (x16) gives SYSCLK = PBCLK = 57.272727 MHz.
#include <stdint.h>

// ---- State ---------------------------------------------------------------------------------

// From CONFIG_WORDS_START up: DEVCFG3, DEVCFG2, DEVCFG1, DEVCFG0. Unused bits stay 1.
__attribute__((section(".config_words"), used)) static const uint32_t config_words[4] = {
    // DEVCFG3: PMDL1WAY = 0 and IOL1WAY = 0 (module disable and pin select may be changed more
    // than once), FUSBIDIO = 1 and FVBUSONIO = 1 (left to the USB module, which stays off),
    // user ID 0xFFFF.
    0xCFFFFFFFu,
    // DEVCFG2: FPLLIDIV = 0 (input divider 1), FPLLMUL = 1 (x16), FPLLODIV = 0 (output
    // divider 1), UPLLEN = 1 (USB PLL off).
    0xFFF8FF98u,
    // DEVCFG1: FNOSC = 3 (primary oscillator through the PLL), FSOSCEN = 0 (secondary
    // oscillator off, RA4 and RB4 free), IESO = 1 (internal/external switch-over), POSCMOD = 1
    // (XT crystal), OSCIOFNC = 1 (no clock out), FPBDIV = 0 (PBCLK = SYSCLK), FCKSM = 3
    // (no clock switching, no fail-safe monitor), FWDTEN = 0 (watchdog off).
    0xFF7FCDDBu,
    // DEVCFG0: JTAGEN = 0 (the JTAG pins RB5, RB7..RB9 are port pins), ICESEL = 3 (debugger
    // on PGEC1/PGED1), DEBUG = 3 (background debugger off), no code or write protection;
    // bit 31 must be 0.
    0x7FFFFFFBu,
};
