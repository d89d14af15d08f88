// The one-line edit field and the key wait.
#include "editor/lineinput.h"

#include <string.h>

#include "editor/cursor.h"
#include "keyboard/ps2keyboard.h"
#include "video/composite.h"
#include "video/textlib.h"

// ---- State ---------------------------------------------------------------------------------

static unsigned char lineinputbuf[LINEINPUT_MAX + 1];  // the field's text, NUL-terminated: written by lineinput

// ---- Private functions ---------------------------------------------------------------------

// startonacell: the field starts on a screen cell. At the end position (the screen full) the
// screen scrolls now, as the next printed character would make it do, so that the blinking
// cursor stands on the bottom row instead of past the last cell.
static void startonacell(void) {
  if (cursor != TVRAM + SCREEN_CELLS) return;
  vramscroll();
  cursor = TVRAM + SCREEN_CELLS - SCREEN_COLUMNS;
}

// ---- Public functions ----------------------------------------------------------------------

// lineinput: the edit loop of the field; pc is the edit position, len the text length.
int lineinput(char *s, int n) {
  if (n < 0 || n > LINEINPUT_MAX) return -1;
  int len = 0;
  while (len < n && s[len] != 0) {
    lineinputbuf[len] = (unsigned char)s[len];
    len++;
  }
  lineinputbuf[len] = 0;
  int pc = len;
  startonacell();
  if (len > 0) printstr(lineinputbuf);
  blinktimer = 0;
  getcursorchar();

  for (;;) {
    waitframe();
    setcursorchar();
    unsigned char k1 = ps2readkey();
    if (vkey == 0) continue;
    unsigned int k2 = vkey & 0xFFu;
    resetcursorchar();

    if (k1 != 0) {
      if (insertmode == 0 && pc < len) {
        lineinputbuf[pc] = k1;
      } else {
        if (len >= n) continue;  // the field is full
        memmove(lineinputbuf + pc + 1, lineinputbuf + pc, (size_t)(len - pc + 1));
        lineinputbuf[pc] = k1;
        len++;
      }
      printstr(lineinputbuf + pc);
      cursor -= len - pc - 1;  // to the cell after the edit position
      pc++;
      getcursorchar();
      continue;
    }

    switch (k2) {
      case VK_BACK:
        if (pc == 0) break;
        pc--;
        cursor--;
        [[fallthrough]];  // then as Delete
      case VK_DELETE:
      case VK_DECIMAL:
        if (pc == len) break;
        memmove(lineinputbuf + pc, lineinputbuf + pc + 1, (size_t)(len - pc));
        len--;
        printstr(lineinputbuf + pc);
        printchar(0);  // blank the cell the last character used
        cursor -= len - pc + 1;
        break;
      case VK_RETURN:
      case VK_KP_ENTER:
        printchar('\n');
        memcpy(s, lineinputbuf, (size_t)len + 1);
        return 0;
      case VK_ESCAPE:
        return -1;
      case VK_END:
      case VK_NUMPAD1:
        cursor += len - pc;
        pc = len;
        break;
      case VK_HOME:
      case VK_NUMPAD7:
        cursor -= pc;
        pc = 0;
        break;
      case VK_LEFT:
      case VK_NUMPAD4:
        if (pc > 0) {
          pc--;
          cursor--;
        }
        break;
      case VK_RIGHT:
      case VK_NUMPAD6:
        if (pc < len) {
          pc++;
          cursor++;
        }
        break;
      case VK_INSERT:
      case VK_NUMPAD0:
        insertmode = insertmode ? 0 : 1;
        break;
      default:
        break;  // no function in the field
    }
    getcursorchar();
  }
}

// inputchar: one key code per frame until a key press comes.
unsigned char inputchar(void) {
  for (;;) {
    waitframe();
    unsigned char k = ps2readkey();
    if (vkey != 0) return k;
  }
}
