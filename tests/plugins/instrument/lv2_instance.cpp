/*
 * Drives one plugin instance through buffers that this object owns: the constructor connects every
 * port once, and later calls only change what the buffers hold. Control values go straight into
 * the connected floats, from setControl or from a restored state; run writes the MIDI events into
 * the atom input, lets the plugin process, and appends the audio to left and right. An instance
 * has to be activated before it runs. The plugin keeps the addresses it was given, so the buffers
 * must not be reallocated, nor the object copied or moved, while the instance lives.
 */
#include "plugins/instrument/lv2_instance.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

Lv2Instance::Lv2Instance(LilvHost& host, double rate) : host_(host) {
  const LV2_URID intType = host.map(LV2_ATOM__Int);
  options_[0] = {LV2_OPTIONS_INSTANCE, 0, host.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType, &blockLength_};
  options_[1] = {LV2_OPTIONS_INSTANCE, 0, host.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &blockLength_};
  // The zeroed entry ends the list, as the null pointer ends features_; the plugin finds the
  // length of neither any other way.
  options_[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
  schedule_ = {this, schedule};
  mapFeature_ = {LV2_URID__map, host.mapFeature()};
  unmapFeature_ = {LV2_URID__unmap, host.unmapFeature()};
  optionsFeature_ = {LV2_OPTIONS__options, options_};
  scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
  features_[0] = &mapFeature_;
  features_[1] = &unmapFeature_;
  features_[2] = &optionsFeature_;
  features_[3] = &scheduleFeature_;
  features_[4] = nullptr;
  instance_ = lilv_plugin_instantiate(host.plugin(), rate, features_);
  if (instance_ == nullptr) throw std::runtime_error("the LV2 build did not instantiate");
  const uint32_t count = lilv_plugin_get_num_ports(host.plugin());
  // Sized before any port is connected, since growing it later would leave the plugin with stale
  // pointers.
  controls_.assign(count, 0.0f);
  // lilv leaves NaN for a port without a default, so such a control keeps its 0.0.
  std::vector<float> defaults(count, NAN);
  lilv_plugin_get_port_ranges_float(host.plugin(), nullptr, nullptr, defaults.data());
  audio_[0].assign(8192, 0.0f);
  audio_[1].assign(8192, 0.0f);
  // Elements of eight bytes give the atoms their 64-bit alignment; 8192 of them make 65536 bytes.
  atomsIn_.assign(8192, 0);
  atomsOut_.assign(8192, 0);
  LilvNode* audioClass = lilv_new_uri(host.world(), LV2_CORE__AudioPort);
  LilvNode* atomClass = lilv_new_uri(host.world(), LV2_ATOM__AtomPort);
  LilvNode* inputClass = lilv_new_uri(host.world(), LV2_CORE__InputPort);
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(host.plugin(), i);
    if (lilv_port_is_a(host.plugin(), port, audioClass)) {
      // The count of audio ports so far picks the buffer: the first port gets audio_[0], the
      // second audio_[1], and there is room for no third.
      lilv_instance_connect_port(instance_, i, audio_[audioPorts_.size()].data());
      audioPorts_.push_back(i);
    } else if (lilv_port_is_a(host.plugin(), port, atomClass)) {
      const bool input = lilv_port_is_a(host.plugin(), port, inputClass);
      lilv_instance_connect_port(instance_, i, input ? atomsIn_.data() : atomsOut_.data());
      if (input) atomInputs_.push_back(i);
    } else {
      if (!std::isnan(defaults[i])) controls_[i] = defaults[i];
      lilv_instance_connect_port(instance_, i, &controls_[i]);
    }
  }
  lilv_node_free(audioClass);
  lilv_node_free(atomClass);
  lilv_node_free(inputClass);
}

void Lv2Instance::activate() { lilv_instance_activate(instance_); }
void Lv2Instance::deactivate() { lilv_instance_deactivate(instance_); }

Lv2Instance::~Lv2Instance() {
  lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

// Refuses every request, so the plugin sees its work turned down and no worker thread is needed.
LV2_Worker_Status Lv2Instance::schedule(LV2_Worker_Schedule_Handle, uint32_t, const void*) {
  return LV2_WORKER_ERR_NO_SPACE;
}

uint32_t Lv2Instance::index(const std::string& symbol) const {
  LilvNode* name = lilv_new_string(host_.world(), symbol.c_str());
  const LilvPort* port = lilv_plugin_get_port_by_symbol(host_.plugin(), name);
  lilv_node_free(name);
  if (port == nullptr) throw std::runtime_error("no port " + symbol);
  return lilv_port_get_index(host_.plugin(), port);
}

void Lv2Instance::run(uint32_t frames, const std::vector<HostEvent>& events) {
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, host_.mapFeature());
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomsIn_.data()),
                            atomsIn_.size() * sizeof(uint64_t));
  LV2_Atom_Forge_Frame sequence;
  // Unit 0 means that the time stamps count frames. Events are written in the order given, so the
  // caller passes them sorted by frame.
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  const LV2_URID midiEvent = host_.map(LV2_MIDI__MidiEvent);
  for (const HostEvent& event : events) {
    if (event.midi.empty()) continue;
    // Each event is a time stamp, an atom header and the padded bytes: a 3-byte note takes 8 + 8 +
    // 8 = 24 bytes.
    lv2_atom_forge_frame_time(&forge, event.frame);
    lv2_atom_forge_atom(&forge, static_cast<uint32_t>(event.midi.size()), midiEvent);
    lv2_atom_forge_write(&forge, event.midi.data(), static_cast<uint32_t>(event.midi.size()));
  }
  lv2_atom_forge_pop(&forge, &sequence);
  // The output sequence: its capacity, as hosts hand it over.
  LV2_Atom* out = reinterpret_cast<LV2_Atom*>(atomsOut_.data());
  // Set again before each run because the plugin overwrites this header with its own sequence. The
  // size leaves out the header itself: 65536 - 8 = 65528.
  out->size = static_cast<uint32_t>(atomsOut_.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
  out->type = host_.map(LV2_ATOM__Chunk);
  // The hooks enclose the plugin's run alone; the vector growth below, which may allocate, stays
  // outside them.
  if (aroundRun != nullptr) aroundRun(true);
  lilv_instance_run(instance_, frames);
  if (aroundRun != nullptr) aroundRun(false);
  left.insert(left.end(), audio_[0].begin(), audio_[0].begin() + frames);
  right.insert(right.end(), audio_[1].begin(), audio_[1].begin() + frames);
}

// lilv calls this for each port value in a state, with the instance as user. Unlike index, it
// passes over an unknown symbol instead of throwing.
void Lv2Instance::setPortValue(const char* symbol, void* user, const void* value, uint32_t size,
                               uint32_t) {
  Lv2Instance& self = *static_cast<Lv2Instance*>(user);
  if (size != sizeof(float)) return;
  LilvNode* name = lilv_new_string(self.host_.world(), symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(self.host_.plugin(), name);
  lilv_node_free(name);
  // The replaced bundle's unused parameters have no port here.
  if (port != nullptr) std::memcpy(&self.controls_[lilv_port_get_index(self.host_.plugin(), port)], value, size);
}

void Lv2Instance::restoreState(const std::string& text) {
  LilvState* state = lilv_state_new_from_string(host_.world(), host_.mapFeature(), text.c_str());
  if (state == nullptr) throw std::runtime_error("unreadable state");
  lilv_state_restore(state, instance_, setPortValue, this, 0, features_);
  lilv_state_free(state);
}

std::map<std::string, std::string> Lv2Instance::savedState() {
  struct Capture {
    LilvHost* host;
    std::map<std::string, std::string> values;
  } capture{&host_, {}};
  // Collects values straight from the plugin's save callback, so control port values are not added
  // by lilv. A key stored twice keeps its last value.
  auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                  uint32_t, uint32_t) -> LV2_State_Status {
    Capture& c = *static_cast<Capture*>(handle);
    // The stored size may count the terminator: "777" saved as 4 bytes comes back as 3 characters.
    std::string text(static_cast<const char*>(value), size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    c.values[c.host->unmap(key)] = text;
    return LV2_STATE_SUCCESS;
  };
  const auto* state = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
  state->save(lilv_instance_get_handle(instance_), store, &capture, 0, features_);
  return capture.values;
}
