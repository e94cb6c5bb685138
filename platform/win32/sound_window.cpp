/*
 * Keeps the caller's window for DirectSound; without one, each request asks for the current
 * foreground window, which may be null.
 */
#include "platform/platform.h"
#include "platform/win32/sound_window.h"

namespace {

HWND soundWindow = nullptr;

}  // namespace

void platformUseSoundWindow(void* window) { soundWindow = static_cast<HWND>(window); }

HWND soundCooperationWindow() {
  return soundWindow != nullptr ? soundWindow : GetForegroundWindow();
}
