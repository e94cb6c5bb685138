#pragma once
#include <cstdint>
#include "runtime/dyn_array.h"

struct NoteEvent {
  float time;        // seconds
  uint8_t note;      // 0 marks an event the player skips
  uint8_t velocity;  // 0 ends the note
};

// A DynArray of NoteEvent in time order, one per instrument slot.
using Track = DynArray;
