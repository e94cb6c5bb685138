// Test-only Windows console program built like the intro (the library for size, optimised
// across files at the link): pre-renders the embedded song with SEED on every processor
// into library.pcm (interleaved 16-bit stereo, no header) in the current folder, for
// tests/lib/check_intro.sh to hold against the Linux brrender --seed SEED. Prints the
// pre-render's milliseconds; with "one" as its argument it renders on one thread, for
// timing the build. Exit code 0 when written, 1 when a call or the write fails (or the
// pre-render's levels are not known, or a position does not convert).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "brplayer.h"

namespace {

constexpr uint64_t SEED = 1;
constexpr uint32_t ALL_PROCESSORS = 0;
constexpr char ONE_THREAD[] = " one";
constexpr uint32_t BYTES_PER_FRAME = 4;

void print(const char* text, DWORD size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, nullptr);
}

// "prerender: N ms\n"; a 32-bit count needs no 64-bit division.
void printMilliseconds(uint32_t value) {
  char text[32] = "prerender: ";
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  DWORD size = 11;
  while (count > 0) text[size++] = digits[--count];
  for (const char c : " ms\n") {
    if (c != '\0') text[size++] = c;
  }
  print(text, size);
}

// Whether the command line ends with ONE_THREAD.
bool asksForOneThread() {
  const char* line = GetCommandLineA();
  uint32_t size = 0;
  while (line[size] != '\0') ++size;
  constexpr uint32_t SUFFIX = sizeof ONE_THREAD - 1;
  if (size < SUFFIX) return false;
  for (uint32_t i = 0; i < SUFFIX; ++i) {
    if (line[size - SUFFIX + i] != ONE_THREAD[i]) return false;
  }
  return true;
}

[[noreturn]] void run() {
  br_player player = 0;
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  if (br_open(nullptr, 0, BR_SEEDED, SEED, &player) != BR_OK) ExitProcess(1);
  const DWORD start = GetTickCount();
  if (br_prerender(player, asksForOneThread() ? 1 : ALL_PROCESSORS, nullptr, nullptr, &pcm, &frames) != BR_OK)
    ExitProcess(1);
  printMilliseconds(GetTickCount() - start);
  // The pre-render's levels are known, and the positions convert without a runtime's
  // 64-bit division (this program links none).
  br_sync master;
  uint32_t half = 0;
  if (br_sync_at(player, BR_MASTER, frames / 2, &master) != BR_OK || master.has_levels != 1 ||
      br_song_fraction(player, frames / 2, &half) != BR_OK || half != 0x80000000u ||
      !(br_frame_seconds(frames) > 200.0))
    ExitProcess(1);
  HANDLE file = CreateFileA("library.pcm", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(1);
  DWORD written = 0;
  const DWORD bytes = static_cast<DWORD>(frames) * BYTES_PER_FRAME;
  const bool whole = WriteFile(file, pcm, bytes, &written, nullptr) && written == bytes;
  CloseHandle(file);
  br_close(player);
  ExitProcess(whole ? 0 : 1);
}

}  // namespace

// The loader gives 4-byte stack alignment; SSE spills want 16.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void libraryRenderStart() { run(); }
