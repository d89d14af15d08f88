// The text video RAM: the whole content of the screen, a character and a colour per cell.
// The foreground writes it (redraw, console, cursor blink); the video handlers read it on
// every text line without any lock, so a change may show half in one frame.
#pragma once
#include "platform/video_config.h"

// Bytes 0..809 characters, 810..1619 colours of the same cells, 1620 spare (never written).
alignas(4) extern unsigned char TVRAM[TVRAM_SIZE];  // screen content: written by the foreground, read by the video handlers

// clearscreen: set every character and colour to 0; the spare byte stays as it is.
void clearscreen(void);
