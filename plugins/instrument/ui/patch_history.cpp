/*
 * Keeps undo and redo as two bounded stacks of whole patches. An edit pushes the current patch
 * onto undo and empties redo; undoing or redoing moves one patch between the stacks through the
 * caller's buffer.
 */
#include "plugins/instrument/ui/patch_history.h"

#include <cstring>

namespace {

void push(uint8_t (*stack)[PARAM_COUNT], int& count, const uint8_t patch[PARAM_COUNT]) {
  if (count == PATCH_HISTORY_DEPTH) {
    // Dropping the oldest patch shifts the other 63 down, so the newest stays at count - 1.
    std::memmove(stack[0], stack[1], sizeof(stack[0]) * (PATCH_HISTORY_DEPTH - 1));
    --count;
  }
  std::memcpy(stack[count++], patch, PARAM_COUNT);
}

// Moves the top of `from` into `now`, `now` onto `to`.
bool step(uint8_t (*from)[PARAM_COUNT], int& fromCount, uint8_t (*to)[PARAM_COUNT], int& toCount,
          uint8_t now[PARAM_COUNT]) {
  if (fromCount == 0) return false;
  // Must come before the copy below, which overwrites `now`.
  push(to, toCount, now);
  std::memcpy(now, from[--fromCount], PARAM_COUNT);
  return true;
}

}  // namespace

void recordEdit(PatchHistory& history, const uint8_t now[PARAM_COUNT]) {
  push(history.undo, history.undoCount, now);
  history.redoCount = 0;
}

bool undoEdit(PatchHistory& history, uint8_t now[PARAM_COUNT]) {
  return step(history.undo, history.undoCount, history.redo, history.redoCount, now);
}

bool redoEdit(PatchHistory& history, uint8_t now[PARAM_COUNT]) {
  return step(history.redo, history.redoCount, history.undo, history.undoCount, now);
}
