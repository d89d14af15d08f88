// The editor's command loop, the system's foreground once start-up has finished, and its
// status line.
//
// One pass of the loop per video frame: blink the cursor, take at most one key code, turn it
// into an insertion, an overwrite or a command, compact the text a little while no area is
// marked, redraw the text rows and rewrite the status line.
#pragma once
#include <stdint.h>

// texteditor: start with an empty text and run the command loop; never returns.
void texteditor(void);
// editorloop: the command loop alone, a pass a frame; never returns. A machine restored
// where the loop waited for its frame (editorwaiting) goes on by entering it again.
void editorloop(void);
extern volatile uint8_t editorwaiting;  // 1 while the loop waits for the next frame (foreground)
// displaybottomline: the status line "F1:LOAD F2:SAVE      F4:NEW" in columns 0..26 of row
// 26; columns 27..29 are not written.
void displaybottomline(void);
