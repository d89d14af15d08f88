// The board's pins as start-up sets them: directions, digital mode, pull-ups, the open-drain
// PS/2 lines, the SD card's SPI2 pin mapping and RA1 high. Test entries that run one driver
// on the simulated board call it too, so they see the pins exactly as the firmware sets them.
#pragma once

// initports: set up ports A and B and the peripheral pin select; run once, before anything
// else touches the hardware.
void initports(void);
