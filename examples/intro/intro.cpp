// A small intro on the player library: a GDI window whose picture flashes with the kick,
// takes a colour per section of the song and shows bar:beat, while the song plays through
// DirectSound. Esc or the song's end closes it. No C runtime: the entry is introStart.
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

void draw(HWND window, HDC dc, const br_bar_beat_tick& at, uint32_t level, uint64_t frame) {
  char text[32];
  char* end = putNumber(text, at.bar);
  *end++ = ':';
  end = putNumber(end, at.beat);
  // The opaque text's background fills the whole picture: one call paints all.
  SetBkColor(dc, dimmed(sectionColour(at.bar), level));
  ExtTextOutA(dc, 16, 16, ETO_OPAQUE, &PICTURE, text, static_cast<UINT>(end - text), nullptr);
  // Made here rather than kept in a global: the program then has no .data section, which
  // would take 512 bytes of the file for its 32.
  char caption[32] = "brintro ";
  *putNumber(caption + CAPTION_PREFIX, static_cast<uint32_t>(frame)) = '\0';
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
  if (br_open(nullptr, 0, BR_SEEDED, 1, &player) != BR_OK ||
      br_find_instrument(player, "kick", &kick) != BR_OK ||
      br_song_info_of(player, &info) != BR_OK || br_play(player, window) != BR_OK)
    ExitProcess(1);
  for (;;) {
    MSG message;
    // Esc comes as a key-down: no characters are wanted, so no translation.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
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
    draw(window, dc, at, level, position);
    Sleep(5);
  }
  // The window goes with the process.
  br_close(player);
  ExitProcess(0);
}

}  // namespace

// The loader gives 4-byte stack alignment; SSE spills want 16.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void introStart() { run(); }
