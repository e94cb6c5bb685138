// The panel's undo and redo: whole patches, one step per edit the panel makes (a drag,
// a wheel notch, a typed value, a program or an A/B switch). Changes from the host
// (automation, its own controls) are no steps of the panel's.
#pragma once
#include <cstdint>

#include "synth/params.h"

constexpr int PATCH_HISTORY_DEPTH = 64;   // the oldest step goes when a new one has no room

struct PatchHistory {
  uint8_t undo[PATCH_HISTORY_DEPTH][PARAM_COUNT];
  uint8_t redo[PATCH_HISTORY_DEPTH][PARAM_COUNT];
  int undoCount = 0, redoCount = 0;
};

// Before an edit: `now` becomes the step undo returns to, and what was undone is gone.
void recordEdit(PatchHistory& history, const uint8_t now[PARAM_COUNT]);
// Puts the patch of the last step into `now` (the patch left goes to redo); false when
// there is none. redoEdit is its mirror.
bool undoEdit(PatchHistory& history, uint8_t now[PARAM_COUNT]);
bool redoEdit(PatchHistory& history, uint8_t now[PARAM_COUNT]);
