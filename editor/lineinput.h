// Key input outside the editor: a one-line edit field on the console, and the wait for the
// next key press. Both are paced by the video frame like the editor loop: at most one key
// code per frame, idle in between. The field shares the insert mode and the cursor blink with
// the editor, so its cursor looks the same and Insert toggles the editor's mode too.
#pragma once

#define LINEINPUT_MAX 255  // most characters a field takes: its working copy is 256 bytes

// lineinput: edit s (NUL-terminated, room for n + 1 bytes) in a field that starts at the
// console position, in the console colour, taking at most n characters (0..255).
// Result: 0 Enter (s holds the edited text, perhaps empty); -1 Esc (s unchanged), or n out
// of range (nothing shown, no key read).
int lineinput(char *s, int n);
// inputchar: wait for the next key press, modifier and lock keys included. Result: its
// character, 0 for a key without one; the key code stays in vkey.
unsigned char inputchar(void);
