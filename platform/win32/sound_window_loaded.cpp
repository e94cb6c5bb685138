#include "platform/platform.h"
#include "platform/win32/sound_window.h"

namespace {

HWND soundWindow = nullptr;

}  // namespace

void platformUseSoundWindow(void* window) { soundWindow = static_cast<HWND>(window); }

// USER32 is loaded here, at run time, rather than imported, for the callers that give no
// window; its loading stays for the process, as an import's would.
HWND soundCooperationWindow() {
  if (soundWindow != nullptr) return soundWindow;
  HMODULE user32 = LoadLibraryA("user32.dll");
  if (user32 == nullptr) return nullptr;
  auto foreground = reinterpret_cast<HWND(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetForegroundWindow")));
  return foreground != nullptr ? foreground() : nullptr;
}
