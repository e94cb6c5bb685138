// The LV2 entry the host sees: the framework's, wrapped for three things it lacks.
// - Its state restore takes only strings: a restore first turns the state of the LV2
//   bundle this build replaces (the same URI and keys: the patch as a 112-byte chunk, the
//   switch as a bool, the seed as a long) into the strings of this build, so a session
//   or preset saved with that bundle opens here with the same bytes and seed.
// - It trusts every size: a state string must end within its size, and each run hands
//   it a checked copy of the host's events (lv2_checked_events.h).
// - It reads the transport position once per call: a call with a time:Position inside it
//   is run in pieces, each starting at such a position, so the grid moves at its frame.
// Each instance is a handle of this entry holding the framework's; the interfaces the
// framework gives are wrapped to pass its handle on.
// The framework's own copies of the LV2 headers, which the Windows build has too.
#include "lv2/atom.h"
#include "lv2/lv2.h"
#include "lv2/lv2_programs.h"
#include "lv2/options.h"
#include "lv2/state.h"
#include "lv2/urid.h"
#include "lv2/worker.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "plugins/instrument/lv2_checked_events.h"
#include "plugins/instrument/plugin_ids.h"

extern "C" const LV2_Descriptor* dpf_lv2_descriptor(uint32_t index);

namespace {

constexpr const char* PATCH_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_PATCH_KEY;
constexpr const char* SEEDED_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_SEEDED_KEY;
constexpr const char* SEED_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_SEED_KEY;

struct Ids {
  LV2_URID string, chunk, boolean, integer, longInteger, patch, seeded, seed;
};

const LV2_Descriptor* inner() { return dpf_lv2_descriptor(0); }

// The framework's port order: the two audio outputs, then the event input.
constexpr uint32_t LEFT_PORT = 0, RIGHT_PORT = 1, EVENTS_PORT = 2, EVENTS_OUT_PORT = 3;
constexpr uint32_t EVENT_BYTES = 65536;   // a call's checked events; more are dropped
constexpr uint32_t MOST_PIECES = 64;      // positions past these play at the last piece

struct Shim {
  LV2_Handle inner;
  bool mapped;
  Ids ids;
  CheckedEventIds events;
  float* outputs[2];
  const LV2_Atom_Sequence* hostEvents;
  LV2_Atom* hostOutput;     // the framework's output sequence, its capacity per piece
  uint32_t outputCapacity;
  alignas(8) uint8_t checked[EVENT_BYTES];
  alignas(8) uint8_t piece[EVENT_BYTES];
};

Shim& shimOf(LV2_Handle handle) { return *static_cast<Shim*>(handle); }

LV2_Atom_Sequence* sequenceAt(uint8_t* bytes) { return reinterpret_cast<LV2_Atom_Sequence*>(bytes); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
  Shim* shim = new (std::nothrow) Shim{};
  if (shim == nullptr) return nullptr;
  const LV2_Descriptor* d = inner();
  shim->inner = d->instantiate(d, rate, bundle, features);
  if (shim->inner == nullptr) {
    delete shim;
    return nullptr;
  }
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) != 0) continue;
    const LV2_URID_Map* m = static_cast<const LV2_URID_Map*>(features[i]->data);
    shim->ids = {m->map(m->handle, LV2_ATOM__String), m->map(m->handle, LV2_ATOM__Chunk),
                 m->map(m->handle, LV2_ATOM__Bool),   m->map(m->handle, LV2_ATOM__Int),
                 m->map(m->handle, LV2_ATOM__Long),   m->map(m->handle, PATCH_URI),
                 m->map(m->handle, SEEDED_URI),       m->map(m->handle, SEED_URI)};
    shim->events = mapCheckedEventIds(*m);
    shim->mapped = true;
  }
  // The framework reads its event port from the first run on: an empty sequence until
  // the host's is checked into it.
  copyCheckedEvents(nullptr, shim->events, sequenceAt(shim->piece), EVENT_BYTES);
  d->connect_port(shim->inner, EVENTS_PORT, shim->piece);
  return shim;
}

void cleanup(LV2_Handle handle) {
  inner()->cleanup(shimOf(handle).inner);
  delete &shimOf(handle);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  Shim& shim = shimOf(handle);
  if (port == EVENTS_PORT) {
    shim.hostEvents = static_cast<const LV2_Atom_Sequence*>(data);
    return;
  }
  if (port == LEFT_PORT || port == RIGHT_PORT) shim.outputs[port] = static_cast<float*>(data);
  if (port == EVENTS_OUT_PORT) shim.hostOutput = static_cast<LV2_Atom*>(data);
  inner()->connect_port(shim.inner, port, data);
}

void activate(LV2_Handle handle) { inner()->activate(shimOf(handle).inner); }
void deactivate(LV2_Handle handle) { inner()->deactivate(shimOf(handle).inner); }

// Appends a checked event to the piece starting at frame `from` (an event before it, out
// of order, at its start).
void addToPiece(Shim& shim, const LV2_Atom_Event& event, uint32_t from) {
  LV2_Atom_Sequence* piece = sequenceAt(shim.piece);
  const uint32_t length = static_cast<uint32_t>(sizeof(LV2_Atom_Event) + event.body.size);
  uint8_t* end = shim.piece + sizeof(LV2_Atom) + piece->atom.size;
  std::memcpy(end, &event, length);
  LV2_Atom_Event* copy = reinterpret_cast<LV2_Atom_Event*>(end);
  copy->time.frames = event.time.frames > from ? event.time.frames - from : 0;
  piece->atom.size += (length + 7u) & ~7u;
}

void runPiece(Shim& shim, uint32_t from, uint32_t to) {
  const LV2_Descriptor* d = inner();
  if (from != 0) {
    d->connect_port(shim.inner, LEFT_PORT, shim.outputs[0] + from);
    d->connect_port(shim.inner, RIGHT_PORT, shim.outputs[1] + from);
  }
  if (shim.hostOutput != nullptr) shim.hostOutput->size = shim.outputCapacity;
  d->run(shim.inner, to - from);
  copyCheckedEvents(nullptr, shim.events, sequenceAt(shim.piece), EVENT_BYTES);
}

void run(LV2_Handle handle, uint32_t frames) {
  Shim& shim = shimOf(handle);
  const LV2_Atom_Sequence* checked = sequenceAt(shim.checked);
  copyCheckedEvents(shim.hostEvents, shim.events, sequenceAt(shim.checked), EVENT_BYTES);
  if (shim.hostOutput != nullptr) shim.outputCapacity = shim.hostOutput->size;
  // The piece so far ends where a position inside the call starts the next.
  uint32_t from = 0, pieces = 1;
  const uint8_t* body = reinterpret_cast<const uint8_t*>(&checked->body);
  for (uint32_t at = sizeof(LV2_Atom_Sequence_Body); at < checked->atom.size;) {
    const LV2_Atom_Event& event = *reinterpret_cast<const LV2_Atom_Event*>(body + at);
    const int64_t frame = event.time.frames;
    if (frame > from && frame < frames && pieces < MOST_PIECES && isPositionEvent(event, shim.events)) {
      runPiece(shim, from, static_cast<uint32_t>(frame));
      from = static_cast<uint32_t>(frame);
      ++pieces;
    }
    addToPiece(shim, event, from);
    at += static_cast<uint32_t>((sizeof(LV2_Atom_Event) + event.body.size + 7u) & ~7u);
  }
  runPiece(shim, from, frames);
  if (from != 0) {
    inner()->connect_port(shim.inner, LEFT_PORT, shim.outputs[0]);
    inner()->connect_port(shim.inner, RIGHT_PORT, shim.outputs[1]);
  }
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
  if (value == nullptr) return nullptr;
  // The framework reads a string to its end, past the size the host gives: one without
  // its end within that size is taken as missing.
  if (*type == t.ids.string) return std::memchr(value, '\0', *size) != nullptr ? value : nullptr;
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
  return innerState()->save(shimOf(handle).inner, store, state, flags, features);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features) {
  const Shim& shim = shimOf(handle);
  if (!shim.mapped) return innerState()->restore(shim.inner, retrieve, state, flags, features);
  Translation t = {};
  t.ids = shim.ids;
  t.retrieve = retrieve;
  t.handle = state;
  return innerState()->restore(shim.inner, translate, &t, flags, features);
}

// The framework's other interfaces, given its own handle.
template <typename Interface>
const Interface& innerInterface(const char* uri) {
  return *static_cast<const Interface*>(inner()->extension_data(uri));
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) {
  return innerInterface<LV2_Worker_Interface>(LV2_WORKER__interface)
      .work(shimOf(handle).inner, respond, respondHandle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* body) {
  return innerInterface<LV2_Worker_Interface>(LV2_WORKER__interface)
      .work_response(shimOf(handle).inner, size, body);
}

uint32_t getOptions(LV2_Handle handle, LV2_Options_Option* options) {
  return innerInterface<LV2_Options_Interface>(LV2_OPTIONS__interface).get(shimOf(handle).inner, options);
}

uint32_t setOptions(LV2_Handle handle, const LV2_Options_Option* options) {
  return innerInterface<LV2_Options_Interface>(LV2_OPTIONS__interface).set(shimOf(handle).inner, options);
}

const LV2_Program_Descriptor* getProgram(LV2_Handle handle, uint32_t index) {
  return innerInterface<LV2_Programs_Interface>(LV2_PROGRAMS__Interface)
      .get_program(shimOf(handle).inner, index);
}

void selectProgram(LV2_Handle handle, uint32_t bank, uint32_t program) {
  innerInterface<LV2_Programs_Interface>(LV2_PROGRAMS__Interface)
      .select_program(shimOf(handle).inner, bank, program);
}

const void* extensionData(const char* uri) {
  static const LV2_State_Interface STATE = {save, restore};
  static const LV2_Worker_Interface WORKER = {work, workResponse, nullptr};
  static const LV2_Options_Interface OPTIONS = {getOptions, setOptions};
  static const LV2_Programs_Interface PROGRAMS = {getProgram, selectProgram};
  if (uri == nullptr) return nullptr;
  const void* framework = inner()->extension_data(uri);
  if (framework == nullptr) return nullptr;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &STATE;
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &WORKER;
  if (std::strcmp(uri, LV2_OPTIONS__interface) == 0) return &OPTIONS;
  if (std::strcmp(uri, LV2_PROGRAMS__Interface) == 0) return &PROGRAMS;
  // An interface this entry does not know would be handed this entry's handle.
  return nullptr;
}

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  static LV2_Descriptor outer;
  const LV2_Descriptor* d = dpf_lv2_descriptor(index);
  if (index != 0 || d == nullptr) return nullptr;
  outer = *d;
  outer.instantiate = instantiate;
  outer.connect_port = connectPort;
  outer.activate = activate;
  outer.run = run;
  outer.deactivate = deactivate;
  outer.cleanup = cleanup;
  outer.extension_data = extensionData;
  return &outer;
}
