// A small intro on the player library: a GDI window whose picture flashes with the kick,
// takes a colour per section of the song and shows bar:beat, while the song plays through
// DirectSound. Esc or the song's end closes it. No C runtime: the entry is introStart.
//
// Built with BR_INTRO_LIVE (binary/brintro_live.exe SONG.bin, for development) it plays a
// compiled song file instead of the embedded one and swaps each new version in
// (br_swap_song) when the file changes: `songtool --watch SONG.song --bin SONG.bin` on
// Linux, or anything that writes the file, makes the musician's saves heard. The caption
// counts the swaps and the files that were no song (the old song plays on). The released
// intro reads nothing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "brplayer.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;
constexpr char CLASS_NAME[] = "brintro";
// The kick's flash fades over this many seconds after its onset.
constexpr float FLASH_SECONDS = 0.2f;

// The song's form (song/lumentide.song): the first bar of each section and its colour.
struct Section {
  uint32_t firstBar;
  COLORREF colour;
};
constexpr Section SECTIONS[] = {
    {1, RGB(40, 90, 255)},    // intro
    {17, RGB(40, 220, 120)},  // verse
    {41, RGB(255, 80, 60)},   // chorus
    {57, RGB(150, 60, 255)},  // breakdown
    {73, RGB(255, 200, 40)},  // build
    {81, RGB(255, 60, 160)},  // chorus twice
    {113, RGB(60, 200, 230)}, // outro
};
// Between kicks the picture has this much of the section's colour, in 256ths; a kick
// adds up to the rest, fading out over FLASH_SECONDS.
constexpr uint32_t DARK_LEVEL = 38;
constexpr float FLASH_LEVEL = 256 - DARK_LEVEL;

constexpr RECT PICTURE = {0, 0, WIDTH, HEIGHT};
// The caption carries the song's position for whoever watches from outside.
constexpr int CAPTION_PREFIX = 8;

#ifndef BR_INTRO_LIVE
#define BR_INTRO_LIVE 0
#endif
// The song file of the live build, the version last read and what became of the
// versions so far.
struct LiveFile {
  const char* path;
  FILETIME written;
  DWORD size;
  uint32_t swaps;
  uint32_t refused;
};

#if BR_INTRO_LIVE
constexpr DWORD SONG_BYTES_MAX = 1 << 20;
uint8_t songBytes[SONG_BYTES_MAX];

// The command line's first argument, quoted or not, in place.
char* firstArgument() {
  char* line = GetCommandLineA();
  const char end = *line == '"' ? '"' : ' ';
  ++line;
  while (*line != '\0' && *line != end) ++line;
  if (*line != '\0') ++line;
  while (*line == ' ') ++line;
  char* argument = line;
  if (*argument == '"') argument = ++line;
  while (*line != '\0' && *line != '"') ++line;
  *line = '\0';
  return argument;
}

// The file's bytes into songBytes; 0 when it cannot be read.
DWORD readSongFile(const char* path) {
  // Shared for writing and deleting, so that a writer renaming the next version over the
  // file is not refused meanwhile.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD size = 0;
  const bool read = ReadFile(file, songBytes, SONG_BYTES_MAX, &size, nullptr);
  CloseHandle(file);
  return read ? size : 0;
}

// A new version (another write time or size): swapped in at the next block, or counted
// as refused when it is no song.
void swapIfChanged(br_player player, LiveFile& file, br_song_info& info) {
  WIN32_FILE_ATTRIBUTE_DATA facts;
  if (!GetFileAttributesExA(file.path, GetFileExInfoStandard, &facts)) return;
  if (CompareFileTime(&facts.ftLastWriteTime, &file.written) == 0 && facts.nFileSizeLow == file.size)
    return;
  file.written = facts.ftLastWriteTime;
  file.size = facts.nFileSizeLow;
  const DWORD size = readSongFile(file.path);
  if (size != 0 && br_swap_song(player, songBytes, size, nullptr) == BR_OK) {
    ++file.swaps;
    br_song_info_of(player, &info);
  } else {
    ++file.refused;
  }
}
#endif

// Esc or the close button ends the program there and then: the window, the player and
// the sound go with the process. Windows calls it on a stack aligned to 4 bytes, and the
// intro's code is built to expect 16 (-mincoming-stack-boundary=4): it aligns its own.
__attribute__((force_align_arg_pointer)) LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message == WM_KEYDOWN && wParam == VK_ESCAPE) || message == WM_CLOSE) ExitProcess(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

char* putNumber(char* text, uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *text++ = digits[--count];
  return text;
}

COLORREF sectionColour(uint32_t bar) {
  COLORREF colour = SECTIONS[0].colour;
  for (const Section& section : SECTIONS) {
    if (bar >= section.firstBar) colour = section.colour;
  }
  return colour;
}

// Each channel of the colour at level/256.
COLORREF dimmed(COLORREF colour, uint32_t level) {
  COLORREF result = 0;
  for (int shift = 0; shift < 24; shift += 8)
    result |= ((colour >> shift & 0xFF) * level >> 8) << shift;
  return result;
}

char* putText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

void draw(HWND window, HDC dc, const br_bar_beat_tick& at, uint32_t level, uint64_t frame,
          const LiveFile* file = nullptr) {
  char text[32];
  char* end = putNumber(text, at.bar);
  *end++ = ':';
  end = putNumber(end, at.beat);
  // The opaque text's background fills the whole picture: one call paints all.
  SetBkColor(dc, dimmed(sectionColour(at.bar), level));
  ExtTextOutA(dc, 16, 16, ETO_OPAQUE, &PICTURE, text, static_cast<UINT>(end - text), nullptr);
  // Made here rather than kept in a global: the program then has no .data section, which
  // would take 512 bytes of the file for its 32.
  char caption[BR_INTRO_LIVE ? 48 : 32] = "brintro ";
  char* captionEnd = putNumber(caption + CAPTION_PREFIX, static_cast<uint32_t>(frame));
  if (file != nullptr) {
    captionEnd = putNumber(putText(captionEnd, " swaps "), file->swaps);
    captionEnd = putNumber(putText(captionEnd, " refused "), file->refused);
  }
  *captionEnd = '\0';
  SetWindowTextA(window, caption);
}

// The window's own device context keeps the text colour set once. A class of no
// instance is the program's; the cursor is left as it comes.
constexpr WNDCLASSA WINDOW_CLASS = {CS_OWNDC, windowProcedure, 0,       0,      nullptr,
                                    nullptr,  nullptr,         nullptr, nullptr, CLASS_NAME};

[[noreturn]] void run() {
  RegisterClassA(&WINDOW_CLASS);
  // The window takes its size with the frame; the picture fills the inside of it.
  HWND window = CreateWindowExA(0, CLASS_NAME, CLASS_NAME,
                                WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                                WIDTH, HEIGHT, nullptr, nullptr, nullptr, nullptr);
  HDC dc = GetDC(window);
  SetTextColor(dc, RGB(255, 255, 255));

  br_player player = 0;
  uint32_t kick = 0;
  br_song_info info;
#if BR_INTRO_LIVE
  // A compiled song carries no names: the picture flashes with every note-on.
  LiveFile file = {firstArgument(), {}, 0, 0, 0};
  kick = BR_MASTER;
  WIN32_FILE_ATTRIBUTE_DATA facts;
  const DWORD size =
      GetFileAttributesExA(file.path, GetFileExInfoStandard, &facts) ? readSongFile(file.path) : 0;
  file.written = facts.ftLastWriteTime;
  file.size = facts.nFileSizeLow;
  if (size == 0 || br_open(songBytes, size, BR_SEEDED, 1, &player) != BR_OK ||
      br_song_info_of(player, &info) != BR_OK || br_play(player, window) != BR_OK)
    ExitProcess(1);
#else
  if (br_open(nullptr, 0, BR_SEEDED, 1, &player) != BR_OK ||
      br_find_instrument(player, "kick", &kick) != BR_OK ||
      br_song_info_of(player, &info) != BR_OK || br_play(player, window) != BR_OK)
    ExitProcess(1);
#endif
  for (;;) {
    MSG message;
    // Esc comes as a key-down: no characters are wanted, so no translation.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
#if BR_INTRO_LIVE
    swapIfChanged(player, file, info);
#endif
    uint64_t position = 0;
    br_position(player, &position);
    if (position >= info.frames) break;
    br_sync sync;
    br_bar_beat_tick at;
    br_sync_at(player, kick, position, &sync);
    br_frame_to_bar_beat_tick(player, position, &at);
    uint32_t level = DARK_LEVEL;
    if (sync.since_note >= 0.0f && sync.since_note < FLASH_SECONDS)
      level += static_cast<int32_t>((FLASH_SECONDS - sync.since_note) * (FLASH_LEVEL / FLASH_SECONDS));
#if BR_INTRO_LIVE
    draw(window, dc, at, level, position, &file);
#else
    draw(window, dc, at, level, position);
#endif
    Sleep(5);
  }
  // The window goes with the process.
  br_close(player);
  ExitProcess(0);
}

}  // namespace

// The loader gives 4-byte stack alignment; SSE spills want 16.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void introStart() { run(); }
