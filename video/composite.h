// The composite video generator: four interrupt handlers at priority 5, paced by Timer 2 and
// output compare 1..3, write the signal sample by sample to the converter on the low byte of
// LATB: 262 lines per frame, the text of TVRAM on lines 36..251. Once started it runs on its
// own; the foreground writes TVRAM and the palette and counts frames with drawcount.
#pragma once
#include <stdint.h>

#include "platform/video_memory.h"  // the line state: LineCount, VRAMp, drawing, drawcount

// init_composite: clear the screen, set the default palette, configure the four video
// interrupts, enable interrupts (the one place that does) and start the generator.
void init_composite(void);
// start_composite: start from line 0; the first interrupt comes at the next Timer 2 period.
void start_composite(void);
// stop_composite: switch Timer 2 off; the output keeps its last level.
void stop_composite(void);

// The foreground's frame waits, its only time base (drawcount).
// waitframe: idle until the video has counted a frame since the last wait, then clear the
// count. Returns at once when a frame was counted already (a pass took longer than a frame).
void waitframe(void);
// The frames the last waitframe cleared: 1, or more after a pass longer than a frame (the
// cursor blinks by them, so that its phase follows the frames, not the passes).
extern uint16_t waitedframes;
// wait60thsec: wait n video frames (about n sixtieths of a second); n = 0 returns at once.
void wait60thsec(uint16_t n);
