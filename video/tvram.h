// The text video RAM: the whole content of the screen, a character and a colour per cell.
// The foreground writes it (redraw, console, cursor blink); the video handlers read it on
// every text line without any lock, so a change may show half in one frame.
#pragma once
#include "platform/video_memory.h"  // TVRAM itself, which the handlers share

// clearscreen: set every character and colour to 0; the spare byte stays as it is.
void clearscreen(void);
