// The operating-system services the core uses. Only platform/ implements these; the
// rest of the program reaches the system through nothing else.
#pragma once
#include <cstddef>
#include <cstdint>

// Process heap.
void* platformHeapAlloc(size_t bytes);
void platformHeapFree(void* block);

// Files. Creation fails when the file already exists; every operation on the invalid
// handle does nothing and fails.
using FileHandle = intptr_t;
constexpr FileHandle INVALID_FILE = -1;
FileHandle platformCreateNewFile(const char* name);
bool platformWriteFile(FileHandle file, const void* data, uint32_t bytes);  // whole or fail
enum SeekOrigin { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };
int64_t platformSeekFile(FileHandle file, int64_t offset, SeekOrigin origin);  // new position or -1
bool platformFlushFile(FileHandle file);
bool platformCloseFile(FileHandle file);  // false when the system reports a lost write
bool platformDeleteFile(const char* name);  // removes a file this program wrote

// A monotonic high-resolution counter (nanoseconds on Linux); seeds the random generators.
uint64_t platformPerformanceCounter();

[[noreturn]] void platformExitProcess(uint32_t code);

// Message boxes. The question box returns one of these answers.
enum BoxAnswer { BOX_CANCEL = 2, BOX_YES = 6, BOX_NO = 7 };
int platformQuestionBox(const char* text, const char* caption);
void platformListenBox(const char* text, const char* caption);
// A failure the user has to know of: a box with an OK button on Windows, one line on
// standard error elsewhere ("caption: text").
void platformErrorBox(const char* text, const char* caption);

// Progress of a long render: done out of total units. Shown only where it makes sense
// (a terminal); elsewhere it does nothing. done == total ends the indicator.
void platformShowProgress(uint32_t done, uint32_t total);
