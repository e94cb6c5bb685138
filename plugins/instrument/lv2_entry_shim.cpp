// The LV2 entry the host sees: the framework's, whose state restore takes only strings,
// with a restore that first turns the state of the LV2 bundle this build replaces (the
// same URI and keys: the patch as a 112-byte chunk, the switch as a bool, the seed as a
// long) into the strings of this build. A session or preset saved with that bundle so
// opens here with the same bytes and seed.
// The framework's own copies of the LV2 headers, which the Windows build has too.
#include "lv2/atom.h"
#include "lv2/lv2.h"
#include "lv2/state.h"
#include "lv2/urid.h"

#include <cstdio>
#include <cstring>
#include <atomic>
#include <unordered_map>

#include "plugins/instrument/plugin_ids.h"

extern "C" const LV2_Descriptor* dpf_lv2_descriptor(uint32_t index);

namespace {

constexpr const char* PATCH_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_PATCH_KEY;
constexpr const char* SEEDED_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_SEEDED_KEY;
constexpr const char* SEED_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_SEED_KEY;

struct Ids {
  LV2_URID string, chunk, boolean, integer, longInteger, patch, seeded, seed;
};

// The ids each instance's host gave, for its restores (which may come without the map).
// Instantiation, restore and cleanup are not audio-thread calls: a lock is fine here,
// a spin lock around a few map operations (the Windows build's threads have no mutex).
std::atomic_flag idsBusy = ATOMIC_FLAG_INIT;
class HoldIds {
 public:
  HoldIds() {
    while (idsBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~HoldIds() { idsBusy.clear(std::memory_order_release); }
};
std::unordered_map<LV2_Handle, Ids> idsOf;

const LV2_Descriptor* inner() { return dpf_lv2_descriptor(0); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
  const LV2_Descriptor* d = inner();
  LV2_Handle handle = d->instantiate(d, rate, bundle, features);
  if (handle == nullptr) return nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) != 0) continue;
    const LV2_URID_Map* m = static_cast<const LV2_URID_Map*>(features[i]->data);
    const Ids ids = {m->map(m->handle, LV2_ATOM__String), m->map(m->handle, LV2_ATOM__Chunk),
                     m->map(m->handle, LV2_ATOM__Bool),   m->map(m->handle, LV2_ATOM__Int),
                     m->map(m->handle, LV2_ATOM__Long),   m->map(m->handle, PATCH_URI),
                     m->map(m->handle, SEEDED_URI),       m->map(m->handle, SEED_URI)};
    HoldIds hold;
    idsOf[handle] = ids;
  }
  return handle;
}

void cleanup(LV2_Handle handle) {
  {
    HoldIds hold;
    idsOf.erase(handle);
  }
  inner()->cleanup(handle);
}

// One restore's view of the host's state: the old types turned into strings.
struct Translation {
  LV2_State_Retrieve_Function retrieve;
  LV2_State_Handle handle;
  Ids ids;
  char patch[2 * PARAM_COUNT + 1];
  char seeded[2];
  char seed[16];
};

const void* translate(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                      uint32_t* flags) {
  Translation& t = *static_cast<Translation*>(handle);
  const void* value = t.retrieve(t.handle, key, size, type, flags);
  if (value == nullptr || *type == t.ids.string) return value;
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  if (key == t.ids.patch && *type == t.ids.chunk && *size == PARAM_COUNT) {
    static const char DIGITS[] = "0123456789abcdef";
    for (int j = 0; j < PARAM_COUNT; ++j) {
      t.patch[2 * j] = DIGITS[bytes[j] >> 4];
      t.patch[2 * j + 1] = DIGITS[bytes[j] & 15];
    }
    t.patch[2 * PARAM_COUNT] = '\0';
    *size = sizeof t.patch;
    *type = t.ids.string;
    return t.patch;
  }
  if (key == t.ids.seeded && (*type == t.ids.boolean || *type == t.ids.integer) && *size == sizeof(int32_t)) {
    int32_t on;
    std::memcpy(&on, bytes, sizeof on);
    std::snprintf(t.seeded, sizeof t.seeded, "%d", on != 0 ? 1 : 0);
    *size = 2;
    *type = t.ids.string;
    return t.seeded;
  }
  if (key == t.ids.seed && *type == t.ids.longInteger && *size == sizeof(int64_t)) {
    int64_t seed;
    std::memcpy(&seed, bytes, sizeof seed);
    if (seed < 0) seed = 0;
    if (seed > INSTRUMENT_SEED_MAX) seed = INSTRUMENT_SEED_MAX;
    const int length = std::snprintf(t.seed, sizeof t.seed, "%lld", static_cast<long long>(seed));
    *size = static_cast<size_t>(length) + 1;
    *type = t.ids.string;
    return t.seed;
  }
  return value;   // of a type the framework refuses
}

const LV2_State_Interface* innerState() {
  return static_cast<const LV2_State_Interface*>(inner()->extension_data(LV2_STATE__interface));
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t flags, const LV2_Feature* const* features) {
  return innerState()->save(handle, store, state, flags, features);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features) {
  Translation t = {};
  {
    HoldIds hold;
    const auto found = idsOf.find(handle);
    if (found == idsOf.end()) return innerState()->restore(handle, retrieve, state, flags, features);
    t.ids = found->second;
  }
  t.retrieve = retrieve;
  t.handle = state;
  return innerState()->restore(handle, translate, &t, flags, features);
}

const void* extensionData(const char* uri) {
  static const LV2_State_Interface STATE = {save, restore};
  if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) return &STATE;
  return inner()->extension_data(uri);
}

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  static LV2_Descriptor outer;
  const LV2_Descriptor* d = dpf_lv2_descriptor(index);
  if (index != 0 || d == nullptr) return nullptr;
  outer = *d;
  outer.instantiate = instantiate;
  outer.cleanup = cleanup;
  outer.extension_data = extensionData;
  return &outer;
}
