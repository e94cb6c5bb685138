// The host's event sequence made safe to walk: the framework's LV2 wrapper trusts every
// size an atom claims, so the entry hands it a copy holding only the events that lie
// wholly within the host's sequence, objects whose properties lie within them, and
// numbers at least as long as their type. What is dropped never reaches the plugin.
#pragma once
#include <cstdint>

#include "lv2/atom.h"
#include "lv2/urid.h"

struct CheckedEventIds {
  LV2_URID sequence, object, blank, position;
  LV2_URID intType, longType, floatType, doubleType;
};

CheckedEventIds mapCheckedEventIds(const LV2_URID_Map& map);

// Copies the events of `from` (the host's, `from->atom.size` claimed) that pass the checks
// into `to`, a sequence of at most `capacity` bytes (8-byte aligned), in their order;
// events past the capacity are dropped. `from` may be null: `to` is then empty.
void copyCheckedEvents(const LV2_Atom_Sequence* from, const CheckedEventIds& ids,
                       LV2_Atom_Sequence* to, uint32_t capacity);

// Whether a checked event is a time:Position, where the host's transport is at the frame.
bool isPositionEvent(const LV2_Atom_Event& event, const CheckedEventIds& ids);
