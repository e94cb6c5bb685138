// Test-only Windows console program built like the intro, which passes a song of its own:
// reads song.bin (songtool --bin) from the current folder into its own memory, opens it
// with SEED and pre-renders it into own.pcm (interleaved 16-bit stereo, no header). Its
// link carries neither the embedded song nor anything only that song needs. A song the
// library refuses prints br_message's text. Exit code 0 when written, 1 when refused or
// a call fails, 2 when song.bin cannot be read.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "brplayer.h"

namespace {

constexpr uint64_t SEED = 1;
constexpr uint32_t ALL_PROCESSORS = 0;
constexpr uint32_t BYTES_PER_FRAME = 4;
constexpr DWORD SONG_BYTES_MAX = 1 << 20;

uint8_t song[SONG_BYTES_MAX];

void print(const char* text) {
  DWORD size = 0;
  while (text[size] != '\0') ++size;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, nullptr);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, nullptr);
}

DWORD readSong() {
  HANDLE file = CreateFileA("song.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(2);
  DWORD size = 0;
  const bool read = ReadFile(file, song, SONG_BYTES_MAX, &size, nullptr);
  CloseHandle(file);
  if (!read) ExitProcess(2);
  return size;
}

[[noreturn]] void run() {
  const DWORD size = readSong();
  br_player player = 0;
  if (br_open(song, size, BR_SEEDED, SEED, &player) != BR_OK) {
    print(br_message(player));
    ExitProcess(1);
  }
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  if (br_prerender(player, ALL_PROCESSORS, nullptr, nullptr, &pcm, &frames) != BR_OK)
    ExitProcess(1);
  HANDLE file = CreateFileA("own.pcm", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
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
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void ownSongStart() { run(); }
