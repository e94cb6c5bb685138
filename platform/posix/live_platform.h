// Linux-only services of the live player: a watch on a song file that sees an editor's
// save however it is made, and a terminal in key-by-key mode that is put back on every
// way out of the process.
#pragma once
#include <cstdint>

// A watch on one file through its folder, so that a save that replaces the file (a write
// to a new name renamed over it) counts as well as one that rewrites it in place. A
// symbolic link is watched where it leads too (as it leads when the watch begins).
struct FileWatch;
FileWatch* platformWatchFile(const char* path);   // null when the folder cannot be watched
void platformCloseFileWatch(FileWatch* watch);    // null is allowed

enum FileChange : uint32_t {
  FILE_UNCHANGED = 0,
  FILE_SAVED = 1,     // a writer closed the file, or a whole file took its name
  FILE_DELETED = 2,   // the name is gone (a later save in the same batch wins)
};
// Takes every change the system has queued, without waiting; the last one decides.
FileChange platformReadFileChanges(FileWatch* watch);
// The descriptor that becomes readable when a change is queued; -1 for null.
int platformFileWatchDescriptor(FileWatch* watch);

// Key-by-key input from standard input: no echo, no line editing, a hidden cursor and a
// screen of its own when it is a terminal; anything else (a pipe) is read as it comes.
// The terminal is restored at exit and on every signal that ends the process by default
// but a fault's (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGUSR1, ...), which then ends
// it as it would have.
bool platformStartKeyInput();   // true when standard input is a terminal
void platformEndKeyInput();     // restores the terminal; repeated calls do nothing

enum LiveKey : int32_t {
  KEY_NONE = -1,
  KEY_END_OF_INPUT = -2,
  KEY_LEFT = 0x101,
  KEY_RIGHT,
  KEY_SHIFT_LEFT,
  KEY_SHIFT_RIGHT,
  KEY_PAGE_UP,
  KEY_PAGE_DOWN,
  KEY_HOME,
  KEY_ENTER,
  KEY_ESCAPE,
  KEY_BACKSPACE,
};

// Waits up to timeoutMilliseconds for a key or a change of the watched file (watch may be
// null); returns the key read (KEY_NONE when there was none) and sets fileReady.
int32_t platformWaitForKeyOrChange(FileWatch* watch, uint32_t timeoutMilliseconds,
                                   bool* fileReady);

// Writes the text to standard output as it is.
void platformWriteScreen(const char* text, uint32_t length);
// Columns of the terminal on standard output; 80 when it is none.
uint32_t platformScreenColumns();
