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
  uint8_t red, green, blue;
};
constexpr Section SECTIONS[] = {
    {1, 40, 90, 255},    // intro
    {17, 40, 220, 120},  // verse
    {41, 255, 80, 60},   // chorus
    {57, 150, 60, 255},  // breakdown
    {73, 255, 200, 40},  // build
    {81, 255, 60, 160},  // chorus twice
    {113, 60, 200, 230}, // outro
};

bool quit = false;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message == WM_KEYDOWN && wParam == VK_ESCAPE) || message == WM_CLOSE ||
      message == WM_DESTROY) {
    quit = true;
    return 0;
  }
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

const Section& sectionOf(uint32_t bar) {
  uint32_t chosen = 0;
  for (uint32_t i = 0; i < sizeof SECTIONS / sizeof SECTIONS[0]; ++i) {
    if (bar >= SECTIONS[i].firstBar) chosen = i;
  }
  return SECTIONS[chosen];
}

void draw(HWND window, const br_bar_beat_tick& at, float flash, uint64_t frame) {
  const Section& section = sectionOf(at.bar);
  // Dark between kicks, the section's full colour at one.
  const float level = 0.15f + 0.85f * flash;
  const COLORREF colour = RGB(static_cast<int>(section.red * level),
                              static_cast<int>(section.green * level),
                              static_cast<int>(section.blue * level));
  HDC dc = GetDC(window);
  RECT all = {0, 0, WIDTH, HEIGHT};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  char text[32];
  char* end = putNumber(text, at.bar);
  *end++ = ':';
  end = putNumber(end, at.beat);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutA(dc, 16, 16, text, static_cast<int>(end - text));
  ReleaseDC(window, dc);
  // The caption carries the song's position for whoever watches from outside.
  char caption[32] = "brintro ";
  *putNumber(caption + 8, static_cast<uint32_t>(frame)) = '\0';
  SetWindowTextA(window, caption);
}

[[noreturn]] void run() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.lpszClassName = CLASS_NAME;
  RegisterClassA(&windowClass);
  RECT frame = {0, 0, WIDTH, HEIGHT};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME, FALSE);
  HWND window = CreateWindowExA(0, CLASS_NAME, CLASS_NAME,
                                WS_VISIBLE | (WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME), 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                nullptr, instance, nullptr);

  br_player player = 0;
  uint32_t kick = 0;
  br_song_info info;
  if (br_open(nullptr, 0, BR_SEEDED, 1, &player) != BR_OK ||
      br_find_instrument(player, "kick", &kick) != BR_OK ||
      br_song_info_of(player, &info) != BR_OK || br_play(player, window) != BR_OK)
    ExitProcess(1);
  while (!quit) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    uint64_t position = 0;
    br_position(player, &position);
    if (position >= info.frames) break;
    br_sync sync;
    br_bar_beat_tick at;
    br_sync_at(player, kick, position, &sync);
    br_frame_to_bar_beat_tick(player, position, &at);
    float flash = 0.0f;
    if (sync.since_note >= 0.0f && sync.since_note < FLASH_SECONDS)
      flash = 1.0f - sync.since_note / FLASH_SECONDS;
    draw(window, at, flash, position);
    Sleep(5);
  }
  br_close(player);
  DestroyWindow(window);
  ExitProcess(0);
}

}  // namespace

// The loader gives 4-byte stack alignment; SSE spills want 16.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void introStart() { run(); }
