// Test-only Windows console program that plays the embedded song through the library
// without a window of its own, linked with KERNEL32 and DSOUND alone: the library then
// finds the foreground window through USER32, which it loads itself. Exit code 0 once
// the position has reached PLAYED_FRAMES, 1 when a call fails (or a size of names whose
// terminator would wrap is taken), 2 when the position stays short of it for
// WAIT_MILLISECONDS.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "brplayer.h"

namespace {

constexpr uint64_t PLAYED_FRAMES = BR_SAMPLE_RATE;
constexpr DWORD WAIT_MILLISECONDS = 60000;
constexpr DWORD POLL_MILLISECONDS = 10;

[[noreturn]] void run() {
  br_player player = 0;
  if (br_open(nullptr, 0, BR_SEEDED, 1, &player) != BR_OK || br_play(player, nullptr) != BR_OK)
    ExitProcess(1);
  static const char names[] = "kick";
  if (br_set_names(player, names, 0xFFFFFFFFu) != BR_ERROR_ARGUMENT) ExitProcess(1);
  for (DWORD waited = 0; waited < WAIT_MILLISECONDS; waited += POLL_MILLISECONDS) {
    uint64_t position = 0;
    if (br_position(player, &position) != BR_OK) ExitProcess(1);
    if (position >= PLAYED_FRAMES) {
      br_close(player);
      ExitProcess(0);
    }
    Sleep(POLL_MILLISECONDS);
  }
  ExitProcess(2);
}

}  // namespace

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void windowlessStart() { run(); }
