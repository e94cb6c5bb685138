/*
 * Draws a progress bar on standard error, when that is a terminal, rewriting one line in place
 * until the work is done.
 */
#include "platform/platform.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int BAR_WIDTH = 40;
int shownPercent = -1;  // last percentage drawn; -1 when no bar is on screen

}  // namespace

void platformShowProgress(uint32_t done, uint32_t total) {
  static const bool onTerminal = isatty(STDERR_FILENO) == 1;
  if (!onTerminal) return;
  if (done > total) done = total;
  // Widened to 64 bits because done * 100 overflows 32 bits above 42949672; a zero total counts as
  // complete.
  int percent = total == 0 ? 100 : static_cast<int>(uint64_t{done} * 100 / total);
  bool finished = done == total;
  if (percent == shownPercent && !finished) return;  // redraw only when the figure moves
  // Rounds down, so 99% fills 39 of the 40 cells.
  int filled = percent * BAR_WIDTH / 100;
  char bar[BAR_WIDTH + 1];
  for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BAR_WIDTH] = '\0';
  std::fprintf(stderr, "\rRendering [%s] %3d%%", bar, percent);
  if (finished) {
    std::fputc('\n', stderr);
    // The next run then draws even its 0%.
    shownPercent = -1;
  } else {
    shownPercent = percent;
  }
  std::fflush(stderr);
}
