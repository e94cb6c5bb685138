// The CLAP entry the host sees: the framework's, with each plugin wrapped where the
// framework falls short.
// - Its process hands parameter modulation, gesture and transport events to its MIDI
//   branch, which prints from the audio thread on their size: those events are held back
//   (the transport reaches the plugin through the process's own transport).
// - Its state load takes an empty stream as a good state: an empty one is refused, and
//   the last good patch stays.
#include <clap/entry.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

extern "C" const clap_plugin_entry_t dpf_clap_entry;

namespace {

constexpr uint32_t HELD_EVENTS = 8192;   // events of one call passed on; more are dropped

struct Wrapped {
  clap_plugin_t outer;   // first: the host's pointer is the wrapper's
  const clap_plugin_t* inner;
  const clap_plugin_state_t* innerState;
  const clap_input_events_t* hostEvents;
  uint32_t kept[HELD_EVENTS];
  uint32_t keptCount;
};

// The outer plugin carries the framework's own plugin_data, so that the framework's
// extensions, given the outer plugin by the host, find their instance; the wrapper finds
// itself around the outer plugin, its first member.
Wrapped* wrappedOf(const clap_plugin_t* plugin) {
  return reinterpret_cast<Wrapped*>(const_cast<clap_plugin_t*>(plugin));
}

bool passedOn(const clap_event_header_t* event) {
  if (event == nullptr) return false;
  if (event->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
  switch (event->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
      return event->size >= sizeof(clap_event_note_t);
    case CLAP_EVENT_PARAM_VALUE:
      return event->size == sizeof(clap_event_param_value_t);
    case CLAP_EVENT_MIDI:
      return event->size == sizeof(clap_event_midi_t);
    default:
      return false;
  }
}

uint32_t keptSize(const clap_input_events_t* list) {
  return static_cast<const Wrapped*>(list->ctx)->keptCount;
}
const clap_event_header_t* keptGet(const clap_input_events_t* list, uint32_t index) {
  const Wrapped* self = static_cast<const Wrapped*>(list->ctx);
  if (index >= self->keptCount) return nullptr;
  return self->hostEvents->get(self->hostEvents, self->kept[index]);
}

clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* call) {
  Wrapped* self = wrappedOf(plugin);
  clap_process_t copy = *call;
  clap_input_events_t events = {self, keptSize, keptGet};
  self->keptCount = 0;
  self->hostEvents = call->in_events;
  if (call->in_events != nullptr) {
    const uint32_t count = call->in_events->size(call->in_events);
    for (uint32_t i = 0; i < count && self->keptCount < HELD_EVENTS; ++i)
      if (passedOn(call->in_events->get(call->in_events, i))) self->kept[self->keptCount++] = i;
    copy.in_events = &events;
  }
  return self->inner->process(self->inner, &copy);
}

// The stream read whole: refused when empty, otherwise given to the framework as read.
struct Buffered {
  std::vector<char> bytes;
  size_t at = 0;
};

int64_t bufferedRead(const clap_istream_t* stream, void* buffer, uint64_t size) {
  Buffered& b = *static_cast<Buffered*>(stream->ctx);
  const uint64_t left = b.bytes.size() - b.at;
  const uint64_t n = size < left ? size : left;
  std::memcpy(buffer, b.bytes.data() + b.at, n);
  b.at += n;
  return static_cast<int64_t>(n);
}

bool stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream) {
  Wrapped* self = wrappedOf(plugin);
  if (self->innerState == nullptr || stream == nullptr) return false;
  Buffered buffered;
  char chunk[4096];
  for (;;) {
    const int64_t got = stream->read(stream, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) break;
    buffered.bytes.insert(buffered.bytes.end(), chunk, chunk + got);
  }
  if (buffered.bytes.empty()) return false;
  const clap_istream_t inner = {&buffered, bufferedRead};
  return self->innerState->load(self->inner, &inner);
}

bool stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
  Wrapped* self = wrappedOf(plugin);
  return self->innerState != nullptr && self->innerState->save(self->inner, stream);
}

const clap_plugin_state_t WRAPPED_STATE = {stateSave, stateLoad};

bool init(const clap_plugin_t* plugin) {
  Wrapped* self = wrappedOf(plugin);
  if (!self->inner->init(self->inner)) return false;
  self->innerState = static_cast<const clap_plugin_state_t*>(
      self->inner->get_extension(self->inner, CLAP_EXT_STATE));
  return true;
}
void destroy(const clap_plugin_t* plugin) {
  Wrapped* self = wrappedOf(plugin);
  self->inner->destroy(self->inner);
  delete self;
}
bool activate(const clap_plugin_t* plugin, double rate, uint32_t minFrames, uint32_t maxFrames) {
  const clap_plugin_t* inner = wrappedOf(plugin)->inner;
  return inner->activate(inner, rate, minFrames, maxFrames);
}
void deactivate(const clap_plugin_t* plugin) {
  const clap_plugin_t* inner = wrappedOf(plugin)->inner;
  inner->deactivate(inner);
}
bool startProcessing(const clap_plugin_t* plugin) {
  const clap_plugin_t* inner = wrappedOf(plugin)->inner;
  return inner->start_processing(inner);
}
void stopProcessing(const clap_plugin_t* plugin) {
  const clap_plugin_t* inner = wrappedOf(plugin)->inner;
  inner->stop_processing(inner);
}
void reset(const clap_plugin_t* plugin) {
  const clap_plugin_t* inner = wrappedOf(plugin)->inner;
  inner->reset(inner);
}
const void* getExtension(const clap_plugin_t* plugin, const char* id) {
  Wrapped* self = wrappedOf(plugin);
  if (id != nullptr && std::strcmp(id, CLAP_EXT_STATE) == 0)
    return self->innerState != nullptr ? &WRAPPED_STATE : nullptr;
  return self->inner->get_extension(self->inner, id);
}
void onMainThread(const clap_plugin_t* plugin) {
  const clap_plugin_t* inner = wrappedOf(plugin)->inner;
  inner->on_main_thread(inner);
}

const clap_plugin_factory_t* innerFactory() {
  return static_cast<const clap_plugin_factory_t*>(dpf_clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

uint32_t factoryCount(const clap_plugin_factory_t*) {
  const clap_plugin_factory_t* factory = innerFactory();
  return factory != nullptr ? factory->get_plugin_count(factory) : 0;
}
const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t*, uint32_t index) {
  const clap_plugin_factory_t* factory = innerFactory();
  return factory != nullptr ? factory->get_plugin_descriptor(factory, index) : nullptr;
}
const clap_plugin_t* factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host,
                                   const char* id) {
  const clap_plugin_factory_t* factory = innerFactory();
  if (factory == nullptr) return nullptr;
  const clap_plugin_t* inner = factory->create_plugin(factory, host, id);
  if (inner == nullptr) return nullptr;
  Wrapped* self = new (std::nothrow) Wrapped{};
  if (self == nullptr) {
    inner->destroy(inner);
    return nullptr;
  }
  self->inner = inner;
  self->outer = {inner->desc, inner->plugin_data, init, destroy, activate, deactivate, startProcessing,
                 stopProcessing, reset, process, getExtension, onMainThread};
  return &self->outer;
}

const clap_plugin_factory_t FACTORY = {factoryCount, factoryDescriptor, factoryCreate};

bool entryInit(const char* path) { return dpf_clap_entry.init(path); }
void entryDeinit() { dpf_clap_entry.deinit(); }
const void* entryFactory(const char* id) {
  if (id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &FACTORY;
  return nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entryInit,
                                                               entryDeinit, entryFactory};
