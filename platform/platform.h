// The operating-system services the core uses. Only platform/ implements these; the
// rest of the program reaches the system through nothing else.
#pragma once
#include <cstddef>
#include <cstdint>

// Process heap. Blocks come zero-filled: the system hands out fresh pages already
// cleared, so large states (a delay line of seconds) cost nothing until they are touched.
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
// An export's temporary file, emptied: created, or taken over from an export that no
// longer runs (one that was killed left it), and owned until the process ends (Linux) or
// the handle is closed (Windows), so that no other export takes it meanwhile. The invalid
// handle when a running export owns it or the folder takes no file of that name (on
// Linux a link, a hard-linked file or another user's file there counts as such). Where
// signals end the program, the claimed file is named for removal on them from the moment
// it exists (as by platformRemoveOnInterrupt).
FileHandle platformClaimTemporaryFile(const char* name);
// Gives a file this program wrote its final name, never replacing what has that name;
// false when it was not moved.
bool platformMoveNewFile(const char* from, const char* to);
// A file removed if SIGINT, SIGTERM or SIGHUP ends the program (which then ends by that
// signal); null forgets it. The windowed Windows program gets no such signals.
#ifdef _WIN32
inline void platformRemoveOnInterrupt(const char*) {}
#else
void platformRemoveOnInterrupt(const char* name);
#endif
// Where the user can be told without a box (a terminal): when the file exists, says that
// it is kept as it is and returns true, so that the export does not render for nothing.
// Elsewhere false: the export goes on, and creating its file leaves the file be.
bool platformKeepExistingFile(const char* name);

// A monotonic high-resolution counter (nanoseconds on Linux); seeds the random generators
// of a player that has no seed of its own.
uint64_t platformPerformanceCounter();

[[noreturn]] void platformExitProcess(uint32_t code);

// Readies the process before the program's entry does anything: on Linux a write past a
// file-size limit then fails, and the export says so, instead of the process being
// killed with its file half written. The Windows program needs nothing.
#ifdef _WIN32
inline void platformPrepareProcess() {}
#else
void platformPrepareProcess();
#endif

// Message boxes. The question box returns one of these answers.
enum BoxAnswer { BOX_CANCEL = 2, BOX_YES = 6, BOX_NO = 7 };
int platformQuestionBox(const char* text, const char* caption);
// What the listen box can tell beside its text where it has a line to spare (a
// terminal); Windows' box shows its text alone.
struct ListenState {
  float songSeconds;  // the song's length
  bool soundPlays;    // false: no sound device or buffer could be started
  // Seconds of the song played so far (past the end the song has ended).
  float (*playedSeconds)(void* context);
  void* context;
};
void platformListenBox(const char* text, const char* caption, const ListenState& state);
// A failure the user has to know of: a box with an OK button on Windows, one line on
// standard error elsewhere ("caption: text").
void platformErrorBox(const char* text, const char* caption);

// Progress of a long render: done out of total units. Shown only where it makes sense
// (a terminal); elsewhere it does nothing. done == total ends the indicator.
void platformShowProgress(uint32_t done, uint32_t total);

// Threads. The entry's calling convention is the one the system's thread creation calls;
// on 32-bit Windows the entry also realigns the stack for SSE, which the system leaves at
// 4 bytes.
#if defined(_WIN32) && defined(__i386__)
#define PLATFORM_THREAD_ENTRY __attribute__((stdcall, force_align_arg_pointer))
#else
#define PLATFORM_THREAD_ENTRY
#endif
using ThreadEntry = uint32_t(PLATFORM_THREAD_ENTRY*)(void* parameter);
using ThreadHandle = void*;
// Operating-system thread priorities.
constexpr int THREAD_LEVEL_LOWEST = -2;
constexpr int THREAD_LEVEL_NORMAL = 0;
constexpr int THREAD_LEVEL_TIME_CRITICAL = 15;
// Runs entry(parameter) on a new thread, held before it starts when suspended. Null when
// no thread could be made.
ThreadHandle platformCreateThread(ThreadEntry entry, void* parameter, bool suspended,
                                  uint32_t* threadId);
bool platformSetThreadPriority(ThreadHandle thread, int priority);
int platformThreadPriority(ThreadHandle thread);
void platformResumeThread(ThreadHandle thread);
void platformWaitForThread(ThreadHandle thread);   // until the thread has ended
void platformCloseThread(ThreadHandle thread);     // the handle is invalid afterwards
void platformYield();                              // gives up the rest of the time slice
void platformSleep(uint32_t milliseconds);         // at least this long, without using the processor
uint32_t platformProcessorCount();                 // logical processors, at least 1

// A lock between threads in storage that its owner provides; set up once, never torn down.
struct PlatformLock {
  alignas(8) unsigned char storage[64];
};
void platformInitLock(PlatformLock& lock);
void platformLock(PlatformLock& lock);
void platformUnlock(PlatformLock& lock);

// Sound output: a device with one looping buffer of 16-bit stereo PCM whose play position
// can be read and whose regions can be locked, filled and unlocked at any byte offset.
// Every operation returns SOUND_OK or a failure code; a buffer whose memory the system
// took back reports SOUND_BUFFER_LOST until it is restored.
struct SoundDevice;
struct SoundBuffer;
using SoundResult = int32_t;
constexpr SoundResult SOUND_OK = 0;
constexpr SoundResult SOUND_BUFFER_LOST = static_cast<SoundResult>(0x88780096u);
SoundResult platformCreateSoundDevice(SoundDevice** device);
// The normal cooperative level, for the foreground window.
SoundResult platformSetSoundCooperation(SoundDevice* device);
// A buffer of `bytes` bytes at sampleRate frames a second, playing on when unfocused.
SoundResult platformCreateSoundBuffer(SoundDevice* device, uint32_t sampleRate, uint32_t bytes,
                                      SoundBuffer** buffer);
SoundResult platformSoundPlayPosition(SoundBuffer* buffer, uint32_t* playPosition);
// Gives up the processor until the play position may have moved since this thread last
// read it. Where the sound card moves it unseen this is platformYield; where a mixer of
// this program moves it (Linux), the wait ends when the mixer has moved it, has started
// or stopped, or waits were cancelled.
void platformAwaitSoundPosition(SoundBuffer* buffer);
// Ends the current wait for the buffer's position, and every later one at once.
void platformCancelSoundWaits(SoundBuffer* buffer);
// Up to two regions: from offset to the buffer's end, and the rest from its start.
SoundResult platformLockSound(SoundBuffer* buffer, uint32_t offset, uint32_t bytes,
                              void** first, uint32_t* firstBytes, void** second,
                              uint32_t* secondBytes);
SoundResult platformUnlockSound(SoundBuffer* buffer, void* first, uint32_t firstBytes,
                                void* second, uint32_t secondBytes);
SoundResult platformRestoreSound(SoundBuffer* buffer);
SoundResult platformSetSoundPosition(SoundBuffer* buffer, uint32_t playPosition);
SoundResult platformPlaySound(SoundBuffer* buffer);   // looping
SoundResult platformStopSound(SoundBuffer* buffer);
void platformReleaseSoundBuffer(SoundBuffer* buffer);  // null is allowed
void platformReleaseSoundDevice(SoundDevice* device);  // null is allowed

// Where the sound of a buffer is as heard: its play position (as platformSoundPlayPosition
// gives it) and, read at the same moment, how many frames the heard sound is past it
// (negative: before it). DirectSound's play cursor is what is heard; on Linux the offset
// takes off what ALSA still holds and moves on between the mixer's steps.
SoundResult platformSoundHeardPosition(SoundBuffer* buffer, uint32_t* playPosition,
                                       int32_t* heardOffset);
// The window whose sound the device is (DirectSound's cooperative level) for devices
// created from now on; null: the foreground window at that moment. Linux has no use for it.
void platformUseSoundWindow(void* window);
