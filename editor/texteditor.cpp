// The editor's command loop: key codes to insertions, overwrites and commands on the text,
// the marked area kept on the view, compaction in idle frames, redraw and status line.
#include "editor/texteditor.h"

#include <stddef.h>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/dialogs.h"
#include "editor/textbuf.h"
#include "keyboard/ps2keyboard.h"
#include "video/composite.h"
#include "video/textlib.h"

// ---- Private constants and types -----------------------------------------------------------

#define COLOUR_STATUS 5  // the status line (cyan)
static const char statusline[] = "F1:LOAD F2:SAVE      F4:NEW";

static_assert(sizeof statusline - 1 <= TEXT_COLUMNS, "the status line fits its row");

// Where a cursor move goes, for the scroll guard.
enum direction { TOWARDS_START, TOWARDS_END };

// The text store functions that the character path chooses between.
typedef int (*storefunc)(_tbuf *bp, unsigned int ix, unsigned char c);

// ---- Public state ---------------------------------------------------------------------------

volatile uint8_t editorwaiting;

// ---- Private functions ---------------------------------------------------------------------

// iskeypad: whether vk is a keypad digit key (the keys that Num Lock turns into digits).
static int iskeypad(unsigned int vk) { return vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9; }

// isshifted: whether a move key counts as shifted: Shift held, except on a keypad key while
// Num Lock is on (Shift then makes the keypad key the plain navigation key).
static int isshifted(unsigned int vk, unsigned int sh) {
  if (!(sh & KS_SHIFT)) return 0;
  return !(iskeypad(vk) && (sh & KS_NUMLOCK));
}

// storechar: put c at the cursor with store; when no block was free, compact the whole buffer
// and try once more at the cursor as the compaction left it. Result: store's result.
static int storechar(storefunc store, unsigned char c) {
  int i = store(cursorbp, cursorix, c);
  if (i > 0) {
    gabagecollect2();
    i = store(cursorbp, cursorix, c);
  }
  return i;
}

// showcursor: after an edit or a command, the console position on the cursor cell and its
// content remembered for the blink.
static void showcursor(void) {
  redraw();
  setcursor((unsigned char)cx, (unsigned char)cy, COLOUR_TEXT);
  getcursorchar();
}

// typechar: the character path: k1 inserted, or overwriting in overwrite mode; a marked area
// is replaced by it in both modes. A character that cannot be stored is dropped.
static void typechar(unsigned char k1) {
  int i;
  edited = 1;
  if (insertmode == 0 && k1 != LINEFEED && cursorbp1 == NULL) {
    i = storechar(overwritechar, k1);
  } else {
    if (cursorbp1 != NULL) deletearea();
    i = storechar(insertchar, k1);
  }
  if (i == 0) cursor_right();
  showcursor();
}

// arearule: before a move key: a shifted key keeps the marked area or starts one at the
// cursor; an unshifted key drops it.
static void arearule(int shifted) {
  if (!shifted)
    cursorbp1 = NULL;
  else if (cursorbp1 == NULL)
    set_areamode();
}

// scrollguard: after a row or character move: if the move scrolled the view while an area is
// marked, the anchor's row follows the text, and a scroll that would take the anchor off the
// text rows is undone.
static void scrollguard(enum direction dir) {
  if (cursorbp1 == NULL) return;
  if (disptopbp == disptopbp_t && disptopix == disptopix_t) return;
  if (dir == TOWARDS_START) {
    if (cy1 < TEXT_ROWS - 1)
      cy1++;
    else
      restore_cursor();
  } else {
    if (cy1 > 0)
      cy1--;
    else
      restore_cursor();
  }
}

// pagerule: before a page key: a shifted key does nothing (result 0); an unshifted key drops
// the area (result 1: page).
static int pagerule(int shifted) {
  if (shifted) return 0;
  cursorbp1 = NULL;
  return 1;
}

// paste: the clipboard at the cursor, replacing a marked area, unless the text would grow
// beyond its limit.
static void paste(void) {
  edited = 1;
  if (cursorbp1 != NULL) {
    if (num - countarea() + clipsize > TEXT_LIMIT) return;
    deletearea();
  } else if (num + clipsize > TEXT_LIMIT) {
    return;
  }
  clippaste();
}

// backspace: the area deleted, or the character before the cursor, unless the cursor is at
// the very start of the text.
static void backspace(void) {
  edited = 1;
  if (cursorbp1 != NULL) {
    deletearea();
  } else if (cursorix != 0 || cursorbp->prev != NULL) {
    cursor_left();
    deletechar(cursorbp, cursorix);
  }
}

// deletekey: the area deleted, or the character at the cursor.
static void deletekey(void) {
  edited = 1;
  if (cursorbp1 != NULL)
    deletearea();
  else
    deletechar(cursorbp, cursorix);
}

// loadfile: the file list; a loaded text is shown from its top.
static void loadfile(void) {
  if (selectfile() == 0) cursor_top();
}

// command: act on the virtual key vk with the shift-state byte sh.
static void command(unsigned int vk, unsigned int sh) {
  int shifted = isshifted(vk, sh);
  int ctrl = (sh & KS_CTRL) != 0;
  switch (vk) {
    case VK_LEFT:
    case VK_NUMPAD4:
      arearule(shifted);
      if (ctrl) {
        cursor_home();
      } else {
        cursor_left();
        scrollguard(TOWARDS_START);
      }
      break;
    case VK_RIGHT:
    case VK_NUMPAD6:
      arearule(shifted);
      if (ctrl) {
        cursor_end();
      } else {
        cursor_right();
        scrollguard(TOWARDS_END);
      }
      break;
    case VK_UP:
    case VK_NUMPAD8:
      arearule(shifted);
      cursor_up();
      scrollguard(TOWARDS_START);
      break;
    case VK_DOWN:
    case VK_NUMPAD2:
      arearule(shifted);
      cursor_down();
      scrollguard(TOWARDS_END);
      break;
    case VK_HOME:
    case VK_NUMPAD7:
      arearule(shifted);
      cursor_home();
      break;
    case VK_END:
    case VK_NUMPAD1:
      arearule(shifted);
      cursor_end();
      break;
    case VK_PRIOR:
    case VK_NUMPAD9:
      if (pagerule(shifted)) cursor_pageup();
      break;
    case VK_NEXT:
    case VK_NUMPAD3:
      if (pagerule(shifted)) cursor_pagedown();
      break;
    case VK_DELETE:
    case VK_DECIMAL:
      deletekey();
      break;
    case VK_BACK:
      backspace();
      break;
    case VK_INSERT:
    case VK_NUMPAD0:
      insertmode = insertmode ? 0 : 1;
      break;
    case VK_C:
      if (ctrl && cursorbp1 != NULL) clipcopy();
      break;
    case VK_X:
      if (ctrl && cursorbp1 != NULL) {
        clipcopy();
        deletearea();
        edited = 1;
      }
      break;
    case VK_V:
      if (ctrl && clipsize != 0) paste();
      break;
    case VK_S:
      if (ctrl) save_as();
      break;
    case VK_F2:
      save_as();
      break;
    case VK_O:
      if (ctrl) loadfile();
      break;
    case VK_F1:
      loadfile();
      break;
    case VK_N:
      if (ctrl) newtext();
      break;
    case VK_F4:
      newtext();
      break;
    default:
      break;  // no function: only the redraw
  }
}

// ---- Public functions ----------------------------------------------------------------------

// displaybottomline: the status line in its colour.
void displaybottomline(void) {
  setcursor(0, STATUS_ROW, COLOUR_STATUS);
  printstr(statusline);
}

// texteditor: the editor's start, then the command loop.
void texteditor(void) {
  inittextbuf();
  currentfile[0] = 0;
  cursor_top();
  redraw();
  insertmode = 1;
  clipsize = 0;
  blinktimer = 0;
  setcursor((unsigned char)cx, (unsigned char)cy, COLOUR_TEXT);
  getcursorchar();
  editorloop();
}

// editorloop: one pass per video frame for ever.
void editorloop(void) {
  for (;;) {
    editorwaiting = 1;
    waitframe();
    editorwaiting = 0;
    setcursor((unsigned char)cx, (unsigned char)cy, COLOUR_TEXT);
    setcursorchar();
    unsigned char k1 = ps2readkey();
    unsigned int k2 = vkey & 0xFFu;
    unsigned int sh = vkey >> 8;

    // An area that shrank back to its anchor is dropped; compaction only without an area,
    // since it does not adjust the anchor.
    if (cursorbp1 == NULL || (cx == cx1 && cy == cy1)) {
      cursorbp1 = NULL;
      gabagecollect1();
    }

    if (k2 == VK_RETURN || k2 == VK_KP_ENTER) k1 = LINEFEED;  // whatever the modifiers
    if (k1 != 0) {
      typechar(k1);
    } else if (vkey != 0) {
      setcursor((unsigned char)cx, (unsigned char)cy, COLOUR_TEXT);
      resetcursorchar();
      save_cursor();
      command(k2, sh);
      showcursor();
    }
    displaybottomline();
  }
}
