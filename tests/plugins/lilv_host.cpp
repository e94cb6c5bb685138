/*
 * Hosts one LV2 plugin through lilv, so that tests can drive it by ports, presets and saved state.
 * LilvHost holds the lilv world and the URID table, and PluginInstance keeps a reference to it, so
 * the host has to outlive its instances. Building an instance connects the bundle's ports to
 * buffers the instance owns. A run then writes the events into the atom buffer, calls the plugin,
 * appends the sound to left and right, and gives queued worker jobs their turn unless they are
 * held. Presets and restored states write into the same control array the ports read, so their
 * values reach the plugin at its next run.
 */
#include "plugins/lilv_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstring>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <stdexcept>

LilvHost::LilvHost(const std::string& bundle) {
  world_ = lilv_world_new();
  LilvNode* path = lilv_new_file_uri(world_, nullptr, bundle.c_str());
  lilv_world_load_bundle(world_, path);
  lilv_node_free(path);
  // The node is just a lookup key and can go at once, while the plugin found belongs to the world
  // and is not freed separately.
  LilvNode* uri = lilv_new_uri(world_, BRSYNTH_URI);
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  lilv_node_free(uri);
  if (plugin_ == nullptr) throw std::runtime_error("no " BRSYNTH_URI " in " + bundle);
  // The C callbacks get back to this object through the handle, so the host must stay at its
  // address while a plugin uses the features.
  map_.handle = this;
  map_.map = [](LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<LilvHost*>(handle)->map(uri);
  };
  unmap_.handle = this;
  unmap_.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    return static_cast<LilvHost*>(handle)->unmap(urid);
  };
  // The presets live in the bundle's own files.
  LilvNodes* related = lilv_plugin_get_related(plugin_, nullptr);
  // The related resources' own data has to be read into the world before presets() can find their
  // labels and applyPreset their port values.
  LILV_FOREACH (nodes, i, related) lilv_world_load_resource(world_, lilv_nodes_get(related, i));
  lilv_nodes_free(related);
}

LilvHost::~LilvHost() { lilv_world_free(world_); }

// Turns a bundle symbol into a number that indexes controls_. A parameter's number is its index in
// PARAM_NAMES, compared after lowering the letters A to Z, and the fixed ports are tested first.
// An unknown symbol gives NO_PORT, which callers must check before indexing.
uint32_t LilvHost::portNumber(const std::string& symbol) const {
  if (symbol == "seeded") return PORT_SEEDED;
  if (symbol == "seed") return PORT_SEED;
  if (symbol == "lv2_latency" || symbol == "latency") return PORT_LATENCY;
  for (int j = 0; j < PARAM_COUNT; ++j) {
    std::string name = PARAM_NAMES[j];
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == symbol) return static_cast<uint32_t>(j);
  }
  return NO_PORT;
}

// Gives a URI its number at first sight and the same number from then on. The number is the URI's
// position in uris_ plus one: the first URI is stored at index 0 and gets 1. That leaves 0 free,
// which LV2 reserves for no URID.
LV2_URID LilvHost::map(const char* uri) {
  auto found = ids_.find(uri);
  if (found != ids_.end()) return found->second;
  uris_.push_back(uri);
  const LV2_URID id = static_cast<LV2_URID>(uris_.size());
  ids_[uri] = id;
  return id;
}

const char* LilvHost::unmap(LV2_URID urid) const {
  // Undoes the plus one of map; 0 and numbers not yet given out yield null.
  return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

// Collects labels by asking the world for each related preset's rdfs:label. A preset without a
// label is left out, and where two share a label the later one replaces the earlier.
std::map<std::string, std::string> LilvHost::presets() const {
  std::map<std::string, std::string> found;
  LilvNode* presetClass = lilv_new_uri(world_, LV2_PRESETS__Preset);
  LilvNode* label = lilv_new_uri(world_, LILV_NS_RDFS "label");
  LilvNodes* related = lilv_plugin_get_related(plugin_, presetClass);
  LILV_FOREACH (nodes, i, related) {
    const LilvNode* preset = lilv_nodes_get(related, i);
    LilvNodes* labels = lilv_world_find_nodes(world_, preset, label, nullptr);
    if (labels != nullptr && lilv_nodes_size(labels) > 0)
      found[lilv_node_as_string(lilv_nodes_get_first(labels))] = lilv_node_as_uri(preset);
    lilv_nodes_free(labels);
  }
  lilv_nodes_free(related);
  lilv_node_free(label);
  lilv_node_free(presetClass);
  return found;
}

// Prepares the features first, since the plugin may use them while it is instantiated, then makes
// the instance and connects its ports. Throws if the plugin does not instantiate or if its ports
// are not exactly two audio ports and an event input.
PluginInstance::PluginInstance(LilvHost& host, double rate) : host_(host) {
  const LV2_URID intType = host.map(LV2_ATOM__Int);
  // Both options point at the member blockLength_, not at a copy, and its 8192 matches the length
  // of the audio buffers below.
  options_[0] = {LV2_OPTIONS_INSTANCE, 0, host.map(LV2_BUF_SIZE__nominalBlockLength),
                 sizeof(int32_t), intType, &blockLength_};
  options_[1] = {LV2_OPTIONS_INSTANCE, 0, host.map(LV2_BUF_SIZE__maxBlockLength),
                 sizeof(int32_t), intType, &blockLength_};
  // The zeroed entry ends the options list, as the null pointer ends features_.
  options_[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
  schedule_.handle = this;
  schedule_.schedule_work = schedule;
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
  if (instance_ == nullptr) throw std::runtime_error(BRSYNTH_URI " did not instantiate");
  // Stays null for a plugin without the worker interface, which runQueuedWork tests before using
  // it.
  worker_ = static_cast<const LV2_Worker_Interface*>(
      lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
  const LilvPlugin* plugin = host.plugin();
  const uint32_t count = lilv_plugin_get_num_ports(plugin);
  // The plugin is handed addresses inside these vectors, so none of them may be resized while the
  // instance lives.
  controls_.assign(PORT_COUNT, 0.0f);
  portOf_.assign(PORT_COUNT, LilvHost::NO_PORT);
  otherControls_.assign(count, 0.0f);
  audio_[0].assign(8192, 0.0f);
  audio_[1].assign(8192, 0.0f);
  atoms_.assign(8192, 0);
  atomsOut_.assign(8192, 0);
  // Every control at its default, as hosts start them.
  std::vector<float> defaults(count, NAN);
  // A port without a default leaves NAN here, and the loop below then keeps the 0 its control was
  // filled with.
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  LilvNode* audioClass = lilv_new_uri(host.world(), LV2_CORE__AudioPort);
  LilvNode* atomClass = lilv_new_uri(host.world(), LV2_ATOM__AtomPort);
  LilvNode* inputClass = lilv_new_uri(host.world(), LV2_CORE__InputPort);
  uint32_t outputs = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const bool input = lilv_port_is_a(plugin, port, inputClass);
    if (lilv_port_is_a(plugin, port, audioClass)) {
      if (outputs == 2) throw std::runtime_error("more than two audio ports");
      // The first audio port found becomes PORT_LEFT and the second PORT_RIGHT, the next number
      // up, so the bundle's port order decides the sides.
      portOf_[PORT_LEFT + outputs] = i;
      lilv_instance_connect_port(instance_, i, audio_[outputs++].data());
    } else if (lilv_port_is_a(plugin, port, atomClass)) {
      // An atom output gets no number; it is connected to atomsOut_ and its contents are not read
      // here.
      if (input) portOf_[PORT_EVENTS] = i;
      lilv_instance_connect_port(instance_, i, input ? atoms_.data() : atomsOut_.data());
    } else {
      const uint32_t number =
          host.portNumber(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
      // Controls with a number share the array that setControl and the presets write. The others
      // still need memory of their own, found by their port index in the bundle.
      float* value = number == LilvHost::NO_PORT ? &otherControls_[i] : &controls_[number];
      if (!std::isnan(defaults[i])) *value = defaults[i];
      if (number != LilvHost::NO_PORT) portOf_[number] = i;
      lilv_instance_connect_port(instance_, i, value);
    }
  }
  lilv_node_free(audioClass);
  lilv_node_free(atomClass);
  lilv_node_free(inputClass);
  if (outputs != 2 || portOf_[PORT_EVENTS] == LilvHost::NO_PORT)
    throw std::runtime_error("the bundle lacks its stereo output or its event input");
}

PluginInstance::~PluginInstance() {
  // LV2 wants an active instance deactivated before it is freed; deactivate does nothing if it is
  // already inactive.
  deactivate();
  lilv_instance_free(instance_);
}

// Reads PARAM_COUNT bytes and stores each as a float control value.
void PluginInstance::setPatch(const uint8_t* bytes) {
  for (int j = 0; j < PARAM_COUNT; ++j) controls_[j] = bytes[j];
}

void PluginInstance::activate() {
  // Activating an active instance therefore restarts it, keeping the calls to the plugin in pairs.
  deactivate();
  lilv_instance_activate(instance_);
  active_ = true;
}

void PluginInstance::deactivate() {
  if (active_) lilv_instance_deactivate(instance_);
  active_ = false;
}

// Called by the plugin to queue a job. The bytes are copied because the caller's data need not
// outlast the call. A seventeenth waiting job, or one above 4096 bytes, is refused with an error
// and leaves the queue as it was.
LV2_Worker_Status PluginInstance::schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                           const void* data) {
  PluginInstance& self = *static_cast<PluginInstance*>(handle);
  if (self.pendingCount_ == JOB_SLOTS || size > JOB_BYTES) return LV2_WORKER_ERR_NO_SPACE;
  std::memcpy(self.pending_[self.pendingCount_], data, size);
  self.pendingSize_[self.pendingCount_++] = size;
  return LV2_WORKER_SUCCESS;
}

// Called from within work(); it stores a copy of the answer, which runQueuedWork delivers once the
// whole batch of jobs is done.
LV2_Worker_Status PluginInstance::respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                          const void* data) {
  PluginInstance& self = *static_cast<PluginInstance*>(handle);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  self.responses_.emplace_back(bytes, bytes + size);
  return LV2_WORKER_SUCCESS;
}

// Forges the events into atoms_ in the order given, without sorting, so the caller must pass them
// by ascending frame, as an LV2 sequence requires. An event with empty midi becomes a
// time:Position object.
void PluginInstance::run(uint32_t frames, const std::vector<HostEvent>& events) {
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, host_.mapFeature());
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atoms_.data()),
                            atoms_.size() * sizeof(uint64_t));
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  const LV2_URID midiEvent = host_.map(LV2_MIDI__MidiEvent);
  for (const HostEvent& event : events) {
    lv2_atom_forge_frame_time(&forge, event.frame);
    if (!event.midi.empty()) {
      // The size in the header leaves out the padding that the write adds up to 8 bytes. A
      // three-byte note takes 8 for its time, 8 for the header, 3 for the data and 5 of padding,
      // 24 in all.
      lv2_atom_forge_atom(&forge, static_cast<uint32_t>(event.midi.size()), midiEvent);
      lv2_atom_forge_write(&forge, event.midi.data(), static_cast<uint32_t>(event.midi.size()));
    } else {
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_object(&forge, &object, 0, host_.map(LV2_TIME__Position));
      lv2_atom_forge_key(&forge, host_.map(LV2_TIME__frame));
      lv2_atom_forge_long(&forge, event.transportFrame);
      lv2_atom_forge_key(&forge, host_.map(LV2_TIME__speed));
      lv2_atom_forge_float(&forge, event.speed);
      lv2_atom_forge_pop(&forge, &object);
    }
  }
  // Writes add their size to the frames still open, so the sequence is closed last, after the
  // objects inside it.
  lv2_atom_forge_pop(&forge, &sequence);
  runInstance(frames);
}

void PluginInstance::runSequence(uint32_t frames, const std::vector<uint8_t>& sequence,
                                 uint32_t offset) {
  // With the block ending where the sequence ends, a read past it leaves the allocation, where a
  // memory checker can notice it.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[offset + sequence.size()]);
  std::memcpy(exact.get() + offset, sequence.data(), sequence.size());
  lilv_instance_connect_port(instance_, portOf_[PORT_EVENTS], exact.get() + offset);
  runInstance(frames);
  // The port must go back to atoms_ before the block is freed on return, or the next run would
  // read released memory.
  lilv_instance_connect_port(instance_, portOf_[PORT_EVENTS], atoms_.data());
}

void PluginInstance::runInstance(uint32_t frames) {
  // The output sequence: its capacity, as hosts hand it over.
  LV2_Atom* out = reinterpret_cast<LV2_Atom*>(atomsOut_.data());
  // The plugin may overwrite this header, so it is set anew for each run. The size leaves out the
  // atom header itself: 65536 bytes less 8 gives 65528.
  out->size = static_cast<uint32_t>(atomsOut_.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
  out->type = host_.map(LV2_ATOM__Chunk);
  if (aroundRun != nullptr) aroundRun(true);
  lilv_instance_run(instance_, frames);
  if (aroundRun != nullptr) aroundRun(false);
  left.insert(left.end(), audio_[0].begin(), audio_[0].begin() + frames);
  right.insert(right.end(), audio_[1].begin(), audio_[1].begin() + frames);
  // The worker's turn between two runs, its answers before the next one.
  if (!holdWork_) runQueuedWork();
}

// Works in batches: all queued jobs run first, then their answers go back in order. An answer may
// make the plugin schedule again, so the loop repeats until the queue is empty. Without a worker
// interface the jobs stay queued.
void PluginInstance::runQueuedWork() {
  while (pendingCount_ > 0 && worker_ != nullptr) {
    std::vector<std::vector<uint8_t>> jobs;
    for (uint32_t i = 0; i < pendingCount_; ++i)
      jobs.emplace_back(pending_[i], pending_[i] + pendingSize_[i]);
    // Emptied before the work starts, so that jobs scheduled from here on fill the slots afresh;
    // the batch itself lives in the copies.
    pendingCount_ = 0;
    for (const auto& job : jobs)
      worker_->work(lilv_instance_get_handle(instance_), respond, this,
                    static_cast<uint32_t>(job.size()), job.data());
    for (const auto& answer : responses_)
      worker_->work_response(lilv_instance_get_handle(instance_),
                             static_cast<uint32_t>(answer.size()), answer.data());
    responses_.clear();
  }
}

// Receives port values from lilv during a restore and turns float, double, int or long into the
// float a control holds. Other types, sizes that do not fit the type and symbols without a number
// are ignored. A whole number above 16777216 may be rounded.
void PluginInstance::setPortValue(const char* symbol, void* user, const void* value,
                                  uint32_t size, uint32_t type) {
  PluginInstance& self = *static_cast<PluginInstance*>(user);
  float number;
  if (type == self.host_.map(LV2_ATOM__Float) && size == sizeof(float)) {
    number = *static_cast<const float*>(value);
  } else if (type == self.host_.map(LV2_ATOM__Double) && size == sizeof(double)) {
    number = static_cast<float>(*static_cast<const double*>(value));
  } else if (type == self.host_.map(LV2_ATOM__Int) && size == sizeof(int32_t)) {
    number = static_cast<float>(*static_cast<const int32_t*>(value));
  } else if (type == self.host_.map(LV2_ATOM__Long) && size == sizeof(int64_t)) {
    number = static_cast<float>(*static_cast<const int64_t*>(value));
  } else {
    return;
  }
  const uint32_t at = self.host_.portNumber(symbol);
  if (at != LilvHost::NO_PORT) self.controls_[at] = number;
}

void PluginInstance::applyPreset(const std::string& uri) {
  LilvNode* node = lilv_new_uri(host_.world(), uri.c_str());
  LilvState* state = lilv_state_new_from_world(host_.world(), host_.mapFeature(), node);
  lilv_node_free(node);
  if (state == nullptr) throw std::runtime_error("no preset " + uri);
  // Passing features_ lets the plugin schedule work while restoring; such jobs wait until the next
  // run ends or runQueuedWork is called.
  lilv_state_restore(state, instance_, setPortValue, this, 0, features_);
  lilv_state_free(state);
}

namespace {

// Answers lilv's question for a port's value while a state is saved. Latency is left out because
// the plugin writes it and it is no setting.
const void* portValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
  auto* self = static_cast<std::pair<PluginInstance*, LilvHost*>*>(user);
  // Static so that the returned pointer outlives the call; the next call overwrites the value.
  static float value;
  const uint32_t index = self->second->portNumber(symbol);
  if (index == LilvHost::NO_PORT || index == PORT_LATENCY) return nullptr;
  value = self->first->control(index);
  *size = sizeof(float);
  *type = self->second->map(LV2_ATOM__Float);
  return &value;
}

}  // namespace

std::string PluginInstance::saveState() {
  // The callback gets a single pointer, so the pair carries both objects it needs. It is on the
  // stack, which is enough because lilv asks for the values before the call below returns.
  std::pair<PluginInstance*, LilvHost*> user{this, &host_};
  LilvState* state = lilv_state_new_from_instance(host_.plugin(), instance_, host_.mapFeature(),
                                                  nullptr, nullptr, nullptr, nullptr, portValue,
                                                  &user, 0, features_);
  char* text = lilv_state_to_string(host_.world(), host_.mapFeature(), host_.unmapFeature(), state,
                                    "urn:brplayer:test-state", nullptr);
  // lilv allocated the text, so it is copied and then released with lilv's own function.
  std::string out = text;
  lilv_free(text);
  lilv_state_free(state);
  return out;
}

// Takes text such as saveState returns. Controls that the state does not mention keep their
// present values.
void PluginInstance::restoreState(const std::string& text) {
  LilvState* state = lilv_state_new_from_string(host_.world(), host_.mapFeature(), text.c_str());
  if (state == nullptr) throw std::runtime_error("unreadable state");
  lilv_state_restore(state, instance_, setPortValue, this, 0, features_);
  lilv_state_free(state);
}
