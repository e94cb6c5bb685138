// The CLAP entry the host sees: the framework's, with each plugin wrapped where the
// framework falls short.
// - Its process hands gesture and transport events to its MIDI branch, which prints from
//   the audio thread on their size: those events are held back (the transport reaches
//   the plugin through the process's own transport). Modulation reaches the plugin (the
//   framework's copy is mended for it) for the whole instance: modulation of one note,
//   key or channel, which the parameters do not declare, is held back.
// - It drops note expressions (its copy is mended to pass a note's tuning to the plugin):
//   a tuning of the plugin's port passes, any other expression is held back.
// - It reads a note's velocity into an integer unchecked, trusts a parameter event's id
//   as an index of its arrays, and prints from the audio thread on a note of another
//   port: such events are held back, a note's velocity is clamped first.
// - It tells the host of a latency change through the host's latency extension without
//   asking whether the host has one: the framework sees a host that always has one,
//   a no-op where the host has none.
// - Its state load takes an empty stream as a good state: an empty one is refused, and
//   the last good patch stays.
#include <clap/entry.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "plugins/instrument/plugin_ids.h"

extern "C" const clap_plugin_entry_t dpf_clap_entry;

namespace {

constexpr uint32_t HELD_EVENTS = 8192;   // events of one call passed on; more are dropped

struct Wrapped {
  clap_plugin_t outer;   // first: the host's pointer is the wrapper's
  const clap_plugin_t* inner;
  const clap_host_t* host;   // the host's own
  clap_host_t seenHost;      // the one the framework is given
  const clap_plugin_state_t* innerState;
  const clap_plugin_params_t* innerParams;
  clap_plugin_params_t params;
  const clap_event_header_t* kept[HELD_EVENTS];
  clap_event_note_t notes[HELD_EVENTS];   // the kept notes, their velocity clamped
  uint32_t keptCount;
};

// The outer plugin carries the framework's own plugin_data, so that the framework's
// extensions, given the outer plugin by the host, find their instance; the wrapper finds
// itself around the outer plugin, its first member.
Wrapped* wrappedOf(const clap_plugin_t* plugin) {
  return reinterpret_cast<Wrapped*>(const_cast<clap_plugin_t*>(plugin));
}

// What of the host's event the framework may see: the event itself, a copy, or null.
const clap_event_header_t* passedOn(Wrapped& self, const clap_event_header_t* event) {
  if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return nullptr;
  switch (event->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF: {
      if (event->size < sizeof(clap_event_note_t)) return nullptr;
      const clap_event_note_t* note = reinterpret_cast<const clap_event_note_t*>(event);
      if (note->port_index != 0) return nullptr;
      clap_event_note_t& copy = self.notes[self.keptCount];
      copy = *note;
      copy.header.size = sizeof copy;
      const double v = note->velocity;
      copy.velocity = v >= 0.0 ? (v <= 1.0 ? v : 1.0) : 0.0;
      return &copy.header;
    }
    case CLAP_EVENT_PARAM_VALUE:
      return event->size == sizeof(clap_event_param_value_t) &&
                     reinterpret_cast<const clap_event_param_value_t*>(event)->param_id < HOST_PARAM_COUNT
                 ? event
                 : nullptr;
    case CLAP_EVENT_PARAM_MOD: {
      if (event->size != sizeof(clap_event_param_mod_t)) return nullptr;
      const clap_event_param_mod_t* mod = reinterpret_cast<const clap_event_param_mod_t*>(event);
      const bool wholeInstance = mod->note_id < 0 && mod->port_index < 0 && mod->channel < 0 && mod->key < 0;
      return mod->param_id < HOST_PARAM_COUNT && wholeInstance ? event : nullptr;
    }
    case CLAP_EVENT_NOTE_EXPRESSION: {
      if (event->size != sizeof(clap_event_note_expression_t)) return nullptr;
      const clap_event_note_expression_t* expression = reinterpret_cast<const clap_event_note_expression_t*>(event);
      const bool ourPort = expression->port_index == 0 || expression->port_index == -1;
      return expression->expression_id == CLAP_NOTE_EXPRESSION_TUNING && ourPort ? event : nullptr;
    }
    case CLAP_EVENT_MIDI:
      return event->size == sizeof(clap_event_midi_t) &&
                     reinterpret_cast<const clap_event_midi_t*>(event)->port_index == 0
                 ? event
                 : nullptr;
    default:
      return nullptr;
  }
}

// The host's events through passedOn, into the wrapper's list.
void keepEvents(Wrapped& self, const clap_input_events_t* events) {
  self.keptCount = 0;
  if (events == nullptr) return;
  const uint32_t count = events->size(events);
  for (uint32_t i = 0; i < count && self.keptCount < HELD_EVENTS; ++i) {
    const clap_event_header_t* kept = passedOn(self, events->get(events, i));
    if (kept != nullptr) self.kept[self.keptCount++] = kept;
  }
}

uint32_t keptSize(const clap_input_events_t* list) {
  return static_cast<const Wrapped*>(list->ctx)->keptCount;
}
const clap_event_header_t* keptGet(const clap_input_events_t* list, uint32_t index) {
  const Wrapped* self = static_cast<const Wrapped*>(list->ctx);
  return index < self->keptCount ? self->kept[index] : nullptr;
}

clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* call) {
  Wrapped* self = wrappedOf(plugin);
  clap_process_t copy = *call;
  const clap_input_events_t events = {self, keptSize, keptGet};
  keepEvents(*self, call->in_events);
  copy.in_events = &events;
  return self->inner->process(self->inner, &copy);
}

// The host's parameter flush outside processing, through the same filter.
void paramsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                 const clap_output_events_t* out) {
  Wrapped* self = wrappedOf(plugin);
  const clap_input_events_t events = {self, keptSize, keptGet};
  keepEvents(*self, in);
  self->innerParams->flush(plugin, &events, out);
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

int64_t bufferedWrite(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
  std::vector<char>& bytes = static_cast<Buffered*>(stream->ctx)->bytes;
  const char* from = static_cast<const char*>(buffer);
  bytes.insert(bytes.end(), from, from + size);
  return static_cast<int64_t>(size);
}

// The framework writes its state again from its start after a short write: it writes
// into a buffer here, which goes to the host's stream piece by piece.
bool stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
  Wrapped* self = wrappedOf(plugin);
  if (self->innerState == nullptr || stream == nullptr) return false;
  Buffered buffered;
  const clap_ostream_t inner = {&buffered, bufferedWrite};
  if (!self->innerState->save(self->inner, &inner)) return false;
  for (size_t at = 0; at < buffered.bytes.size();) {
    const int64_t written = stream->write(stream, buffered.bytes.data() + at, buffered.bytes.size() - at);
    if (written <= 0) return false;
    at += static_cast<size_t>(written);
  }
  return true;
}

const clap_plugin_state_t WRAPPED_STATE = {stateSave, stateLoad};

bool init(const clap_plugin_t* plugin) {
  Wrapped* self = wrappedOf(plugin);
  if (!self->inner->init(self->inner)) return false;
  self->innerState = static_cast<const clap_plugin_state_t*>(
      self->inner->get_extension(self->inner, CLAP_EXT_STATE));
  self->innerParams = static_cast<const clap_plugin_params_t*>(
      self->inner->get_extension(self->inner, CLAP_EXT_PARAMS));
  if (self->innerParams != nullptr) {
    self->params = *self->innerParams;
    self->params.flush = paramsFlush;
  }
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
  if (id != nullptr && std::strcmp(id, CLAP_EXT_PARAMS) == 0)
    return self->innerParams != nullptr ? &self->params : nullptr;
  return self->inner->get_extension(self->inner, id);
}
void onMainThread(const clap_plugin_t* plugin) {
  const clap_plugin_t* inner = wrappedOf(plugin)->inner;
  inner->on_main_thread(inner);
}

const clap_host_t* realHost(const clap_host_t* seen) {
  return static_cast<const Wrapped*>(seen->host_data)->host;
}
void latencyChangedNowhere(const clap_host_t*) {}
const clap_host_latency_t NO_LATENCY_EXTENSION = {latencyChangedNowhere};

const void* hostExtension(const clap_host_t* seen, const char* id) {
  const clap_host_t* host = realHost(seen);
  const void* extension = host->get_extension(host, id);
  if (extension == nullptr && id != nullptr && std::strcmp(id, CLAP_EXT_LATENCY) == 0)
    return &NO_LATENCY_EXTENSION;
  return extension;
}
void hostRequestRestart(const clap_host_t* seen) {
  const clap_host_t* host = realHost(seen);
  host->request_restart(host);
}
void hostRequestProcess(const clap_host_t* seen) {
  const clap_host_t* host = realHost(seen);
  host->request_process(host);
}
void hostRequestCallback(const clap_host_t* seen) {
  const clap_host_t* host = realHost(seen);
  host->request_callback(host);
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
  if (host == nullptr) return nullptr;
  Wrapped* self = new (std::nothrow) Wrapped{};
  if (self == nullptr) return nullptr;
  self->host = host;
  self->seenHost = *host;
  self->seenHost.host_data = self;
  self->seenHost.get_extension = hostExtension;
  self->seenHost.request_restart = hostRequestRestart;
  self->seenHost.request_process = hostRequestProcess;
  self->seenHost.request_callback = hostRequestCallback;
  const clap_plugin_t* inner = factory->create_plugin(factory, &self->seenHost, id);
  if (inner == nullptr) {
    delete self;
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
