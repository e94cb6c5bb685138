// The window DirectSound's cooperative level names: the one the caller gave, else the
// foreground window. The program asks USER32 for it directly (sound_window.cpp); the
// library only when the caller gave none (sound_window_loaded.cpp), so that a caller with
// a window of its own does not import USER32 for the library's sake.
#pragma once
#include "platform/win32/windows_api.h"

HWND soundCooperationWindow();
