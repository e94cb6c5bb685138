/*
 * Loads a CLAP plugin from a shared library and drives one instance of it from test code. A
 * ClapLibrary opens the file and finds its factory, and it must outlive each ClapInstance made
 * from it, since the plugin's code lives there. An instance applies its set-up events, activates,
 * then takes event lists through process, which adds the rendered samples to left and right. The
 * free functions build those events, and the small callbacks let the plugin read them and stream
 * its state through the CLAP C structs.
 */
#include "plugins/instrument/clap_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* librarySymbol(void* handle, const char* name) {
  // GetProcAddress gives a function pointer, which static_cast cannot turn into void*.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
// RTLD_NOW makes an unresolved symbol fail here, at loading, instead of at some later call;
// RTLD_LOCAL keeps the plugin's symbols from resolving those of libraries loaded afterwards.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* librarySymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

ClapLibrary::ClapLibrary(const std::string& path) {
  handle_ = openLibrary(path);
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + path);
  entry_ = static_cast<const clap_plugin_entry_t*>(librarySymbol(handle_, "clap_entry"));
  // The entry's init has to succeed before get_factory may be called.
  if (entry_ == nullptr || !entry_->init(path.c_str()))
    throw std::runtime_error(path + " has no working clap_entry");
  factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory_ == nullptr) throw std::runtime_error(path + " has no plugin factory");
}

ClapLibrary::~ClapLibrary() {
  // deinit is code inside the library, so it has to run before the library is closed.
  if (entry_ != nullptr) entry_->deinit();
  if (handle_ != nullptr) closeLibrary(handle_);
}

namespace {

// Zeroes the whole union first, so a field that a builder does not set reads as 0, such as a
// note's port_index. `size` is that of the concrete event struct, not of the larger ClapEvent.
ClapEvent blank(uint32_t time, uint16_t type, uint32_t size) {
  ClapEvent event;
  std::memset(&event, 0, sizeof event);
  event.header = {size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
  return event;
}

// Looks the hook up at each query, so a test has to set hostExtensions before the plugin asks.
const void* hostExtension(const clap_host_t*, const char* id) {
  return ClapInstance::hostExtensions != nullptr ? ClapInstance::hostExtensions(id) : nullptr;
}
// Stands in for the restart, process and callback requests alike: a plugin that asks for a
// main-thread callback never gets one from this host.
void hostRequest(const clap_host_t*) {}

uint32_t listSize(const clap_input_events_t* list) {
  return static_cast<uint32_t>(static_cast<const std::vector<ClapEvent>*>(list->ctx)->size());
}
const clap_event_header_t* listGet(const clap_input_events_t* list, uint32_t index) {
  const auto& events = *static_cast<const std::vector<ClapEvent>*>(list->ctx);
  return index < events.size() ? &events[index].header : nullptr;
}
// Answers true so that the plugin takes its event as delivered; ctx is not read, which is why the
// lists using this can leave it null.
bool dropEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Streams take at most 100 bytes a call, as the format allows: a plugin must go on.
constexpr uint64_t STREAM_PIECE = 100;
// Returns the count really taken, so a 250-byte write needs three calls: 100, 100 and 50.
int64_t writeString(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
  const uint64_t n = std::min(size, STREAM_PIECE);
  static_cast<std::string*>(stream->ctx)->append(static_cast<const char*>(buffer), n);
  return static_cast<int64_t>(n);
}

struct Reading {
  const std::string* bytes;
  size_t at;
};
// `at` never passes the end, so the subtraction cannot wrap. With 230 bytes the calls give 100,
// 100, 30 and then 0, which CLAP reads as the end of the stream.
int64_t readString(const clap_istream_t* stream, void* buffer, uint64_t size) {
  Reading& r = *static_cast<Reading*>(stream->ctx);
  const size_t n = std::min<size_t>(std::min(size, STREAM_PIECE), r.bytes->size() - r.at);
  std::memcpy(buffer, r.bytes->data() + r.at, n);
  r.at += n;
  return static_cast<int64_t>(n);
}

}  // namespace

ClapEvent noteOn(uint32_t time, int16_t key, double velocity, int16_t channel) {
  ClapEvent e = blank(time, CLAP_EVENT_NOTE_ON, sizeof(clap_event_note_t));
  // -1 means no note id: the note is known by its key and channel, which a later noteOff has to
  // repeat.
  e.note.note_id = -1;
  e.note.key = key;
  e.note.channel = channel;
  e.note.velocity = velocity;
  return e;
}
ClapEvent noteOff(uint32_t time, int16_t key, int16_t channel) {
  ClapEvent e = blank(time, CLAP_EVENT_NOTE_OFF, sizeof(clap_event_note_t));
  e.note.note_id = -1;
  e.note.key = key;
  e.note.channel = channel;
  return e;
}
ClapEvent noteExpression(uint32_t time, int16_t channel, int16_t key, double value, clap_note_expression id) {
  ClapEvent e = blank(time, CLAP_EVENT_NOTE_EXPRESSION, sizeof(clap_event_note_expression_t));
  e.expression.expression_id = id;
  e.expression.note_id = -1;
  e.expression.port_index = 0;
  e.expression.channel = channel;
  e.expression.key = key;
  e.expression.value = value;
  return e;
}
ClapEvent paramValue(uint32_t time, clap_id param, double value) {
  ClapEvent e = blank(time, CLAP_EVENT_PARAM_VALUE, sizeof(clap_event_param_value_t));
  e.value.param_id = param;
  e.value.note_id = -1;
  // -1 is CLAP's wildcard: the value is for the whole instance, not for one port, channel or key.
  e.value.port_index = e.value.channel = e.value.key = -1;
  e.value.value = value;
  return e;
}
ClapEvent paramMod(uint32_t time, clap_id param, double amount) {
  ClapEvent e = blank(time, CLAP_EVENT_PARAM_MOD, sizeof(clap_event_param_mod_t));
  e.mod.param_id = param;
  e.mod.note_id = -1;
  e.mod.port_index = e.mod.channel = e.mod.key = -1;
  e.mod.amount = amount;
  return e;
}
ClapEvent gesture(uint32_t time, clap_id param, bool begin) {
  ClapEvent e = blank(time, begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END,
                      sizeof(clap_event_param_gesture_t));
  e.gesture.param_id = param;
  return e;
}
ClapEvent midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) {
  ClapEvent e = blank(time, CLAP_EVENT_MIDI, sizeof(clap_event_midi_t));
  e.midi.data[0] = status;
  e.midi.data[1] = data1;
  e.midi.data[2] = data2;
  return e;
}
ClapEvent transportEvent(uint32_t time) {
  ClapEvent e = blank(time, CLAP_EVENT_TRANSPORT, sizeof(clap_event_transport_t));
  // Tempo, beats and bars stay 0, and no flag declares them present.
  e.transport.flags = CLAP_TRANSPORT_IS_PLAYING;
  return e;
}

ClapInstance::ClapInstance(const ClapLibrary& library, double rate,
                           const std::vector<ClapEvent>& setUp, uint32_t maxFrames)
    : bufferLeft_(maxFrames), bufferRight_(maxFrames) {
  // The plugin is handed the address of host_, so this object must stay where it is for as long as
  // the plugin exists.
  host_ = {CLAP_VERSION_INIT, this, "brplayer test host", "brplayer", "", "1",
           hostExtension, hostRequest, hostRequest, hostRequest};
  const clap_plugin_descriptor_t* descriptor = library.factory()->get_plugin_descriptor(library.factory(), 0);
  plugin_ = library.factory()->create_plugin(library.factory(), &host_, descriptor->id);
  if (plugin_ == nullptr || !plugin_->init(plugin_)) throw std::runtime_error("no instance");
  // The cast is needed only because ctx is a plain void*; listSize and listGet do not change the
  // vector.
  const clap_input_events_t in = {const_cast<std::vector<ClapEvent>*>(&setUp), listSize, listGet};
  const clap_output_events_t out = {nullptr, dropEvent};
  extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->flush(plugin_, &in, &out);
  // The order matters: processing can start only on an active plugin. maxFrames is also the length
  // of the two buffers, which process relies on.
  if (!plugin_->activate(plugin_, rate, 1, maxFrames) || !plugin_->start_processing(plugin_))
    throw std::runtime_error("the instance does not activate");
}

ClapInstance::~ClapInstance() {
  // Undoes the constructor's steps in reverse, as CLAP requires: stop, deactivate, destroy.
  plugin_->stop_processing(plugin_);
  plugin_->deactivate(plugin_);
  plugin_->destroy(plugin_);
}

clap_process_status ClapInstance::process(uint32_t frames, const std::vector<ClapEvent>& events) {
  // The plugin writes `frames` samples into each buffer, so a larger call would run past their
  // ends.
  if (frames > bufferLeft_.size()) throw std::runtime_error("call larger than activated");
  float* channels[2] = {bufferLeft_.data(), bufferRight_.data()};
  clap_audio_buffer_t output = {};
  output.data32 = channels;
  output.channel_count = 2;
  const clap_input_events_t in = {const_cast<std::vector<ClapEvent>*>(&events), listSize, listGet};
  const clap_output_events_t out = {nullptr, dropEvent};
  clap_event_transport_t transport = transportEvent(0).transport;
  clap_process_t call = {};
  // The frames of all earlier calls: after calls of 300 and 400, the third starts at 700.
  call.steady_time = steadyTime_;
  call.frames_count = frames;
  call.transport = &transport;
  call.audio_outputs = &output;
  call.audio_outputs_count = 1;
  call.in_events = &in;
  call.out_events = &out;
  // The hook encloses the plugin's call alone, so the allocations made by appending to left and
  // right below are not counted against the plugin.
  if (aroundProcess != nullptr) aroundProcess(true);
  const clap_process_status status = plugin_->process(plugin_, &call);
  if (aroundProcess != nullptr) aroundProcess(false);
  steadyTime_ += frames;
  // Copies only this call's frames, as the rest of the buffer may hold samples of an earlier,
  // longer call; 0 frames append nothing.
  left.insert(left.end(), bufferLeft_.begin(), bufferLeft_.begin() + frames);
  right.insert(right.end(), bufferRight_.begin(), bufferRight_.begin() + frames);
  return status;
}

double ClapInstance::param(clap_id id) const {
  // Stays -1 if the plugin writes no value.
  double value = -1.0;
  extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->get_value(plugin_, id, &value);
  return value;
}

std::string ClapInstance::saveState() const {
  std::string bytes;
  const clap_ostream_t stream = {&bytes, writeString};
  if (!extension<clap_plugin_state_t>(CLAP_EXT_STATE)->save(plugin_, &stream))
    throw std::runtime_error("the state is not saved");
  return bytes;
}

// Hands a refusal back as false where saveState throws, so a test can offer bad bytes and go on
// with the same instance.
bool ClapInstance::loadState(const std::string& bytes) const {
  Reading reading = {&bytes, 0};
  const clap_istream_t stream = {&reading, readString};
  return extension<clap_plugin_state_t>(CLAP_EXT_STATE)->load(plugin_, &stream);
}

uint32_t ClapInstance::latency() const {
  return extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY)->get(plugin_);
}
