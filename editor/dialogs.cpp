// The file dialogs: save, load from the file list, new text, and the save question.
#include "editor/dialogs.h"

#include <string.h>

#include "editor/cursor.h"
#include "editor/fileio.h"
#include "editor/lineinput.h"
#include "editor/textbuf.h"
#include "keyboard/ps2keyboard.h"
#include "storage/fs.h"
#include "video/composite.h"
#include "video/textlib.h"

// ---- Private constants and types -----------------------------------------------------------

#define COLOUR_ERROR 4   // error messages and the file list's title (green)
#define COLOUR_MARKER 5  // the selection marker (cyan)
#define MARKER_GLYPH 0x1C  // arrow pointing right
#define LIST_COLUMN_WIDTH 15  // from the left column's marker to the right column's
#define MESSAGE_ROW (SCREEN_ROWS - 1)
#define MESSAGE_CLEAR 29  // cells of the message row cleared before each key's action
#define SEARCH_ATTRIBUTES 0x27  // read-only, hidden, system, archive: files, not directories or the label
#define OK_PAUSE_FRAMES 60  // "OK" stays about one second

static_assert(1 + (FILELIST_LENGTH - 1) / 2 < MESSAGE_ROW, "the list must leave the message row free");
static_assert(LIST_COLUMN_WIDTH + 1 + FILENAME_LENGTH <= SCREEN_COLUMNS, "a right-column name fits its row");

// ---- State ---------------------------------------------------------------------------------

char currentfile[FILENAME_LENGTH + 1];  // the text's file name: written by the dialogs and the editor's start
char tempfile[FILENAME_LENGTH + 1];     // the save dialog's name field: written by save_as
char filenames[FILELIST_LENGTH][FILENAME_LENGTH + 1];  // names found on the card: written by selectfile
int filenum;                            // names held: written by selectfile
static SearchRec sr;                    // the directory search record: written by FindFirst and FindNext

// ---- Private functions ---------------------------------------------------------------------

// copyname: a file name of at most FILENAME_LENGTH characters into to, NUL-terminated.
static void copyname(char *to, const char *from) {
  int i = 0;
  while (i < FILENAME_LENGTH && from[i] != 0) {
    to[i] = from[i];
    i++;
  }
  to[i] = 0;
}

// isenter: whether the virtual key of vkey is Enter or keypad Enter.
static int isenter(void) {
  unsigned int k = vkey & 0xFFu;
  return k == VK_RETURN || k == VK_KP_ENTER;
}

// askenter: wait for Enter or Esc; other keys are ignored. Result: 1 Enter, 0 Esc.
static int askenter(void) {
  for (;;) {
    inputchar();
    if (isenter()) return 1;
    if ((vkey & 0xFFu) == VK_ESCAPE) return 0;
  }
}

// savequestion: offer to save the changed text; the caller goes on either way.
static void savequestion(void) {
  setcursorcolor(COLOUR_TEXT);
  printstr("Save Editing File?\n");
  printstr("Save:[Enter] / Not Save:[ESC]\n");
  if (askenter()) save_as();
}

// markercell: the console position on the marker cell of entry i, in colour c.
static void markercell(int i, unsigned char c) {
  setcursor((unsigned char)(LIST_COLUMN_WIDTH * (i % 2)), (unsigned char)(1 + i / 2), c);
}

// drawmarker: the marker at entry i, the console position resting on it.
static void drawmarker(int i) {
  markercell(i, COLOUR_MARKER);
  printchar(MARKER_GLYPH);
  cursor--;
}

// findfiles: search the card until names are found, offering retries. Result: 0 filenames
// and filenum hold up to FILELIST_LENGTH names; -1 the user gave up.
static int findfiles(void) {
  while (FindFirst("*.*", SEARCH_ATTRIBUTES, &sr) != 0) {
    setcursorcolor(COLOUR_ERROR);
    printstr("No File Found\n");
    printstr("Retry:[Enter] / Quit:[ESC]\n");
    if (!askenter()) return -1;
  }
  copyname(filenames[0], sr.filename);
  filenum = 1;
  // The name found by the call after the list is full is dropped.
  while (FindNext(&sr) == 0 && filenum < FILELIST_LENGTH) copyname(filenames[filenum++], sr.filename);
  return 0;
}

// showlist: the title and every name at its place.
static void showlist(void) {
  cls();
  setcursor(0, 0, COLOUR_ERROR);
  printstr("Select File + [Enter] / [ESC]\n");
  for (int i = 0; i < filenum; i++) {
    setcursor((unsigned char)(1 + LIST_COLUMN_WIDTH * (i % 2)), (unsigned char)(1 + i / 2), COLOUR_TEXT);
    printstr(filenames[i]);
  }
}

// ---- Public functions ----------------------------------------------------------------------

// save_as: name field, save, and the retry question after an error.
void save_as(void) {
  cls();
  setcursor(0, 0, COLOUR_TEXT);
  printstr("Save To SD Card\n");
  copyname(tempfile, currentfile);
  for (;;) {
    printstr("File Name + [Enter] / [ESC]\n");
    if (lineinput(tempfile, FILENAME_LENGTH) != 0) return;
    if (tempfile[0] == 0) continue;
    printstr("Writing...\n");
    int er = savetextfile(tempfile);
    if (er == 0) {
      printstr("OK");
      copyname(currentfile, tempfile);
      edited = 0;
      wait60thsec(OK_PAUSE_FRAMES);
      return;
    }
    setcursorcolor(COLOUR_ERROR);
    printstr(er == -2 ? "Bad File Name or File Error\n" : "Cannot Write\n");
    setcursorcolor(COLOUR_TEXT);
    printstr("Retry:[Enter] / Quit:[ESC]\n");
    if (!askenter()) return;
  }
}

// newtext: the save question for a changed text, then the text is discarded in any case.
void newtext(void) {
  if (edited) {
    cls();
    savequestion();
  }
  inittextbuf();
  cursor_top();
  currentfile[0] = 0;
}

// selectfile: the save question, the search, then the list until a file loads or Esc.
int selectfile(void) {
  cls();
  if (edited) savequestion();
  if (findfiles() != 0) return -1;
  showlist();
  int i = 0;
  drawmarker(i);
  for (;;) {
    inputchar();
    unsigned int k = vkey & 0xFFu;
    if (k == 0) continue;
    printchar(' ');  // the console position rests on the marker: erase it
    setcursor(0, MESSAGE_ROW, COLOUR_TEXT);
    for (int c = 0; c < MESSAGE_CLEAR; c++) printchar(' ');
    switch (k) {
      case VK_UP:
      case VK_NUMPAD8:
        if (i >= 2) i -= 2;
        break;
      case VK_DOWN:
      case VK_NUMPAD2:
        if (i + 2 < filenum) i += 2;
        break;
      case VK_LEFT:
      case VK_NUMPAD4:
        if (i > 0) i--;
        break;
      case VK_RIGHT:
      case VK_NUMPAD6:
        if (i + 1 < filenum) i++;
        break;
      case VK_RETURN:
      case VK_KP_ENTER: {
        int er = loadtextfile(filenames[i]);
        if (er == 0) {
          copyname(currentfile, filenames[i]);
          return 0;
        }
        setcursor(0, MESSAGE_ROW, COLOUR_ERROR);
        printstr(er == -1 ? "File Too Big" : "Cannot Open File");
        if (er != -2) cursor_top();  // the text is empty now: the editor's cursor to its top
        break;
      }
      case VK_ESCAPE:
        return -1;
      default:
        break;
    }
    drawmarker(i);
  }
}
