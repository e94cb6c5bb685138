#include "plugins/instrument/lv2_checked_events.h"

#include <cstring>

namespace {

constexpr uint64_t padded(uint64_t size) { return (size + 7u) & ~uint64_t{7}; }

// The fewest bytes a number atom of this type holds; 0 for other types.
uint32_t numberSize(LV2_URID type, const CheckedEventIds& ids) {
  if (type == ids.intType || type == ids.floatType) return 4;
  if (type == ids.longType || type == ids.doubleType) return 8;
  return 0;
}

bool isObject(LV2_URID type, const CheckedEventIds& ids) {
  return type == ids.object || type == ids.blank;
}

// Every property of the object's body lies within its `size` bytes, each value as long
// as its type needs.
bool objectHolds(const uint8_t* body, uint32_t size, const CheckedEventIds& ids) {
  if (size < sizeof(LV2_Atom_Object_Body)) return false;
  uint64_t at = sizeof(LV2_Atom_Object_Body);
  while (at < size) {
    if (size - at < sizeof(LV2_Atom_Property_Body)) return false;
    LV2_Atom_Property_Body property;
    std::memcpy(&property, body + at, sizeof property);
    const uint64_t end = at + sizeof property + property.value.size;
    if (end > size || property.value.size < numberSize(property.value.type, ids)) return false;
    if (isObject(property.value.type, ids) &&
        !objectHolds(body + at + sizeof property, property.value.size, ids))
      return false;
    at += sizeof property + padded(property.value.size);
  }
  return true;
}

}  // namespace

CheckedEventIds mapCheckedEventIds(const LV2_URID_Map& map) {
  auto id = [&](const char* uri) { return map.map(map.handle, uri); };
  return {id(LV2_ATOM__Sequence), id(LV2_ATOM__Object), id(LV2_ATOM__Blank),
          id("http://lv2plug.in/ns/ext/time#Position"), id(LV2_ATOM__Int), id(LV2_ATOM__Long),
          id(LV2_ATOM__Float), id(LV2_ATOM__Double)};
}

void copyCheckedEvents(const LV2_Atom_Sequence* from, const CheckedEventIds& ids,
                       LV2_Atom_Sequence* to, uint32_t capacity) {
  to->atom.type = ids.sequence;
  to->atom.size = sizeof(LV2_Atom_Sequence_Body);
  to->body.unit = 0;
  to->body.pad = 0;
  if (from == nullptr || from->atom.type != ids.sequence || from->atom.size < sizeof(LV2_Atom_Sequence_Body))
    return;
  const uint8_t* body = reinterpret_cast<const uint8_t*>(&from->body);
  const uint64_t size = from->atom.size;
  uint8_t* out = reinterpret_cast<uint8_t*>(to);
  uint64_t at = sizeof(LV2_Atom_Sequence_Body);
  while (at < size) {
    // An event whose header or body passes the end ends the walk: what follows it cannot
    // be found.
    // Read by copy: a host's sequence need not be 8-byte aligned (Ardour's is not).
    if (size - at < sizeof(LV2_Atom_Event)) return;
    LV2_Atom_Event head;
    std::memcpy(&head, body + at, sizeof head);
    const uint64_t length = sizeof(LV2_Atom_Event) + uint64_t{head.body.size};
    if (length > size - at) return;
    const uint8_t* value = body + at + sizeof head;
    const bool sound = !isObject(head.body.type, ids) || objectHolds(value, head.body.size, ids);
    const uint64_t used = sizeof(LV2_Atom) + uint64_t{to->atom.size};
    if (sound && used + padded(length) <= capacity) {
      std::memcpy(out + used, body + at, length);
      to->atom.size += static_cast<uint32_t>(padded(length));
    }
    at += padded(length);
  }
}

bool isPositionEvent(const LV2_Atom_Event& event, const CheckedEventIds& ids) {
  if (!isObject(event.body.type, ids)) return false;
  const LV2_Atom_Object_Body* object = reinterpret_cast<const LV2_Atom_Object_Body*>(&event + 1);
  return object->otype == ids.position;
}
