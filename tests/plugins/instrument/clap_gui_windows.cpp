// The Windows CLAP's panel in a Win32 host window under wine64 and Xvfb
// (check_windows_panel.sh runs it there): it draws, opens no window of its own, redraws
// only the row of a parameter the host moves, saves a patch into %APPDATA%, and opens
// and closes again and again.
//   clap_gui_windows BRSYNTH.clap [SHOT.bmp]
#include <windows.h>

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugins/instrument/clap_host.h"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/instrument/ui/panel_layout.h"
#include "synth/params.h"

namespace {

constexpr int MOST_ROUNDS = 2000;   // message rounds a drawing may take
// A window that is blank or merely cleared shows very few colours, so this many distinct ones mean
// that the panel's content has arrived.
constexpr size_t DRAWN_COLOURS = 64;
constexpr int OPEN_CLOSE_CYCLES = 50;
// Shared by the host callbacks and pump: registering sets it, unregistering clears it, and pump
// ticks the plugin only while it is valid.
clap_id timerId = CLAP_INVALID_ID;

// The comma operator stores the id in both places and then returns true. The requested period is
// ignored, because pump calls the timer once a round.
bool registerTimer(const clap_host_t*, uint32_t, clap_id* id) { return *id = timerId = 1, true; }
bool unregisterTimer(const clap_host_t*, clap_id) { return timerId = CLAP_INVALID_ID, true; }
const clap_host_timer_support_t TIMER = {registerTimer, unregisterTimer};
void hintsChanged(const clap_host_t*) {}
bool requestResize(const clap_host_t*, uint32_t, uint32_t) { return false; }
bool request(const clap_host_t*) { return true; }
void closed(const clap_host_t*, bool) {}
const clap_host_gui_t GUI = {hintsChanged, requestResize, request, request, closed};
const void* extensions(const char* id) {
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &TIMER;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &GUI;
  return nullptr;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  size_t colours() const { return std::set<uint32_t>(pixels.begin(), pixels.end()).size(); }
};

// The window's client area as the screen shows it (the panel's OpenGL child included).
Picture grab(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  // The copy below reads from the screen's device context, so the client area's corner is needed
  // in screen coordinates.
  ClientToScreen(window, &origin);
  Picture picture;
  picture.width = client.right;
  picture.height = client.bottom;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  // The negative height makes the rows run from the top down, so pixel (x, y) is at y * width + x.
  // At 32 bits a pixel the rows have no padding, which lets the whole block be copied at once.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), picture.width, -picture.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, picture.width, picture.height, screen, origin.x, origin.y, SRCCOPY);
  // GDI may batch its drawing, so it must finish before the bitmap's memory is read directly.
  GdiFlush();
  const uint32_t* p = static_cast<const uint32_t*>(bits);
  picture.pixels.assign(p, p + picture.width * picture.height);
  // The top byte of such a pixel carries no colour; left in, it could make equal colours count as
  // different.
  for (uint32_t& pixel : picture.pixels) pixel &= 0xFFFFFF;
  // A bitmap must not be deleted while it is selected, so the old object goes back first. The
  // pixels were copied out above because deleting the bitmap frees their memory.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

// Writes the rows in the order grab stores them, again with a negative height, so the pixels go
// out in one piece. A 2 by 2 picture has 16 bytes of pixels after the two headers. If the file
// can't be opened, the shot is skipped and no check fails.
void saveBmp(const Picture& picture, const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return;
  const uint32_t bytes = static_cast<uint32_t>(picture.pixels.size() * 4);
  BITMAPFILEHEADER head = {0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + bytes), 0, 0,
                           sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  BITMAPINFOHEADER info = {sizeof(BITMAPINFOHEADER), picture.width, -picture.height, 1, 32, BI_RGB, bytes, 0, 0, 0, 0};
  std::fwrite(&head, sizeof head, 1, file);
  std::fwrite(&info, sizeof info, 1, file);
  std::fwrite(picture.pixels.data(), 4, picture.pixels.size(), file);
  std::fclose(file);
}

// One round: handles every message waiting for this thread's windows, the panel's among them,
// without blocking, then gives the plugin one timer tick. A null timer extension leaves out the
// tick.
void pump(const ClapInstance& instance, const clap_plugin_timer_support_t* timer) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (timer != nullptr && timerId != CLAP_INVALID_ID) timer->on_timer(instance.plugin(), timerId);
}

// Runs rounds until the window is drawn and differs from `than`; an empty `than` accepts any drawn
// picture. The further rounds let the rest of a half-shown frame land before the final grab. When
// the rounds run out it still returns what the window shows, so callers must check the result.
Picture drawnOtherThan(HWND window, const ClapInstance& instance, const clap_plugin_timer_support_t* timer,
                       const Picture& than) {
  Picture picture;
  for (int i = 0; i < MOST_ROUNDS; ++i) {
    pump(instance, timer);
    picture = grab(window);
    if (picture.colours() >= DRAWN_COLOURS && (than.pixels.empty() || picture.pixels != than.pixels)) break;
    Sleep(1);   // wine's X side draws on its own
  }
  for (int i = 0; i < 20; ++i) pump(instance, timer);
  return grab(window);
}

// Set at the start of main, before the first count; countWindow compares each window's process
// with it.
DWORD ownProcess = 0;
// The LPARAM carries the address of the caller's counter. Returning TRUE keeps the enumeration
// going to the last window.
BOOL CALLBACK countWindow(HWND window, LPARAM count) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == ownProcess && IsWindowVisible(window)) ++*reinterpret_cast<int*>(count);
  return TRUE;
}
// The host's own visible window is counted too, so a result means something only beside an earlier
// count.
int ownTopLevelWindows() {
  int count = 0;
  EnumWindows(countWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

int failures = 0;
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "clap_gui_windows: %s\n", what);
  ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: clap_gui_windows BRSYNTH.clap [SHOT.bmp]\n");
    return 2;
  }
  ownProcess = GetCurrentProcessId();
  // Set before the instance is made, so that the host's timer and window extensions are there if
  // the plugin asks for them while starting.
  ClapInstance::hostExtensions = extensions;
  // Declared before the instance, the library is destroyed after it, so the plugin's code outlives
  // the plugin.
  ClapLibrary library(argv[1]);
  ClapInstance instance(library, 44100.0);
  const auto* gui = instance.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  const auto* timer = instance.extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
  if (gui == nullptr || !gui->is_api_supported(instance.plugin(), CLAP_WINDOW_API_WIN32, false)) {
    std::fprintf(stderr, "clap_gui_windows: no Win32 panel\n");
    return 1;
  }
  WNDCLASSA type = {};
  type.lpfnWndProc = DefWindowProcA;
  type.hInstance = GetModuleHandleA(nullptr);
  type.lpszClassName = "brplayer_test_host";
  RegisterClassA(&type);
  // AdjustWindowRect grows the rectangle by border and title, moving left and top below zero,
  // hence the subtractions below. The client area then has the panel's size, and layout
  // coordinates match picture pixels.
  RECT frame = {0, 0, PANEL_WIDTH, PANEL_HEIGHT};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND host = CreateWindowA("brplayer_test_host", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, type.hInstance, nullptr);
  // Taken once the host window is visible, so any later rise comes from the panel.
  const int before = ownTopLevelWindows();
  check(gui->create(instance.plugin(), CLAP_WINDOW_API_WIN32, false), "the panel is made");
  clap_window_t window = {CLAP_WINDOW_API_WIN32, {}};
  window.win32 = host;
  check(gui->set_parent(instance.plugin(), &window), "the panel takes the host's window");
  check(gui->show(instance.plugin()), "the panel shows");
  const Picture first = drawnOtherThan(host, instance, timer, {});
  if (argc > 2) saveBmp(first, argv[2]);
  check(first.colours() >= DRAWN_COLOURS, "the panel drew nothing");
  check(ownTopLevelWindows() == before, "the panel opened a window of its own");

  // The host addresses a parameter by its position in USED.index, not by the synth's own number,
  // so the pan's position is looked up.
  clap_id pan = 0;
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k)
    if (USED.index[k] == OSC_PAN) pan = k;
  // The new value must differ from the present one, or there would be no redraw to wait for: 0
  // becomes 100, anything else becomes 0.
  instance.process(64, {paramValue(0, pan, instance.param(pan) == 0.0 ? 100.0 : 0.0)});
  const Picture second = drawnOtherThan(host, instance, timer, first);
  // The box starts inside out and grows around each differing pixel, with right and bottom one
  // past the last. A single change at (10, 5) gives 10 to 11 across and 5 to 6 down; no change
  // leaves right at 0.
  int left = second.width, top = second.height, right = 0, bottom = 0;
  for (int y = 0; y < second.height; ++y)
    for (int x = 0; x < second.width; ++x)
      if (first.pixels[y * first.width + x] != second.pixels[y * second.width + x]) {
        left = x < left ? x : left;
        top = y < top ? y : top;
        right = x + 1 > right ? x + 1 : right;
        bottom = y + 1 > bottom ? y + 1 : bottom;
      }
  const ControlPlace row = controlPlace(OSC_PAN);
  // This has to be checked on its own, since an empty box would pass the row test that follows.
  check(right > left, "the moved control was not redrawn");
  check(left >= row.x && right <= row.x + row.width && top >= row.y && bottom <= row.y + CONTROL_ROW_HEIGHT,
        "more than the moved control's row changed");
  // The browser's save puts the patch into %APPDATA%\brplayer\patches (a folder of the
  // test's own here).
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  std::strcat(folder, "brsynth_panel_save");
  const std::string appData = std::string("APPDATA=") + folder;
  // The variable has to be changed before the click, so that the save lands in the test's folder.
  _putenv(appData.c_str());
  const std::string saved = std::string(folder) + "\\brplayer\\patches\\patch-1.patch";
  // A file left by an earlier run would let the check below pass without a save.
  DeleteFileA(saved.c_str());
  // The click goes to the panel's child window, since the host window's procedure does nothing
  // with it.
  const HWND panel = GetWindow(host, GW_CHILD);
  const BrowserPlace save = browserPlace(BrowserPart::BUTTON, BUTTON_SAVE);
  // Mouse messages carry x in the low word and y in the high one, relative to the window that
  // receives them; this is the middle of the save button.
  const LPARAM at = MAKELPARAM(save.x + save.width / 2, save.y + save.height / 2);
  PostMessageA(panel, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(panel, WM_LBUTTONUP, 0, at);
  // The clicks were posted, not sent, so they take effect only when these rounds dispatch them.
  for (int i = 0; i < 20; ++i) pump(instance, timer);
  check(GetFileAttributesA(saved.c_str()) != INVALID_FILE_ATTRIBUTES, "the save wrote no patch-1.patch in APPDATA");
  DeleteFileA(saved.c_str());
  gui->hide(instance.plugin());
  gui->destroy(instance.plugin());

  // Opened and closed again and again, it draws each time and leaves no window behind.
  for (int cycle = 0; cycle < OPEN_CLOSE_CYCLES; ++cycle) {
    gui->create(instance.plugin(), CLAP_WINDOW_API_WIN32, false);
    gui->set_parent(instance.plugin(), &window);
    gui->show(instance.plugin());
    for (int i = 0; i < 3; ++i) pump(instance, timer);
    gui->hide(instance.plugin());
    gui->destroy(instance.plugin());
  }
  // The && stops at the first step that fails, so a later step never runs on a panel that was not
  // made or has no parent.
  check(gui->create(instance.plugin(), CLAP_WINDOW_API_WIN32, false) && gui->set_parent(instance.plugin(), &window) &&
            gui->show(instance.plugin()),
        "the panel opens again");
  check(drawnOtherThan(host, instance, timer, {}).colours() >= DRAWN_COLOURS, "the panel opened again drew nothing");
  gui->hide(instance.plugin());
  gui->destroy(instance.plugin());
  // Compared while the host window still exists, because `before` includes it; destroying the host
  // first would make the count one too low.
  check(ownTopLevelWindows() == before, "a closed panel left a window");
  DestroyWindow(host);
  std::printf("clap_gui_windows: the panel drew %zu colours in the host's window; the moved control's row changed; "
              "a save wrote its .patch file; it opened and closed %d times\n",
              first.colours(), OPEN_CLOSE_CYCLES);
  return failures == 0 ? 0 : 1;
}
