// The file dialogs that the editor's file keys open: save under a typed name, pick a file of
// the card from a list and load it, start an empty text. Each takes over the whole screen
// through the console; the editor redraws the text when it returns. Loading and starting a
// new text first offer to save a changed text.
#pragma once

#define FILENAME_LENGTH 12  // most characters of a file name: 8.3 with the dot
#define FILELIST_LENGTH 50  // most names the file list holds: two columns on rows 1..25

extern char currentfile[FILENAME_LENGTH + 1];  // name of the text's file, empty without one: written by the dialogs and the editor's start
extern char tempfile[FILENAME_LENGTH + 1];     // the save dialog's name field: written by save_as
extern char filenames[FILELIST_LENGTH][FILENAME_LENGTH + 1];  // the names found on the card, in directory order: written by selectfile
extern int filenum;                            // names held in filenames: written by selectfile

// save_as: ask for a name (the current one offered) and save the text under it; on success
// the name becomes the text's and edited is cleared. Retries after errors until Esc.
void save_as(void);
// selectfile: list the card's files and load the one picked.
// Result: 0 a file was loaded (the caller puts the cursor at its top); -1 left without.
int selectfile(void);
// newtext: an empty text with the cursor at its top and no file name.
void newtext(void);
