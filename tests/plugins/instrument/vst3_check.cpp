// vst3_check: the instrument's VST3 module in a small host on the framework's VST3
// headers, for every system it is built for (the Windows build runs under wine): the
// factory and its class, a component created and initialized, its buses, and a note
// processed into finite samples that sound; its parameters (no thousands of controller
// ones) and a call's parameter points played where they fall.
//   vst3_check MODULE
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"

#include "plugins/instrument/plugin_ids.h"

#if defined(VST3_CHECK_REALTIME)
// Built with RealtimeSanitizer's runtime: every process call runs in its realtime context.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "vst3_check: %s\n", what);
    ++failures;
  }
}

#if defined(_WIN32)
void* openModule(const char* path) { return LoadLibraryA(path); }
void* symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
const char* ENTRY = "InitDll";
const char* EXIT = "ExitDll";
#else
void* openModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* symbol(void* module, const char* name) { return dlsym(module, name); }
const char* ENTRY = "ModuleEntry";
const char* EXIT = "ModuleExit";
#endif

// The host's event list: the note events of one call.
struct EventList {
  const v3_event_list_cpp* vtable;
  std::vector<v3_event> events;
};

v3_result V3_API listQuery(void*, const v3_tuid, void** out) {
  *out = nullptr;
  return V3_NO_INTERFACE;
}
uint32_t V3_API listRef(void*) { return 1; }
uint32_t V3_API listCount(void* self) {
  return static_cast<uint32_t>(static_cast<EventList*>(self)->events.size());
}
v3_result V3_API listGet(void* self, int32_t index, v3_event* event) {
  const std::vector<v3_event>& events = static_cast<EventList*>(self)->events;
  if (index < 0 || static_cast<size_t>(index) >= events.size()) return V3_INVALID_ARG;
  *event = events[index];
  return V3_OK;
}
v3_result V3_API listAdd(void*, v3_event*) { return V3_NOT_IMPLEMENTED; }

const v3_event_list_cpp LIST_VTABLE = {{listQuery, listRef, listRef}, {listCount, listGet, listAdd}};

// The host's output parameter changes, which hosts always give: this one takes none.
struct ParamChanges {
  const v3_param_changes_cpp* vtable;
};
int32_t V3_API changesCount(void*) { return 0; }
v3_param_value_queue** V3_API changesGet(void*, int32_t) { return nullptr; }
v3_param_value_queue** V3_API changesAdd(void*, v3_param_id*, int32_t*) { return nullptr; }
const v3_param_changes_cpp CHANGES_VTABLE = {{listQuery, listRef, listRef},
                                             {changesCount, changesGet, changesAdd}};

// The host's input parameter changes of one call: a queue of points per parameter.
struct PointQueue {
  const v3_param_value_queue_cpp* vtable;
  v3_param_id id;
  std::vector<std::pair<int32_t, double>> points;
};
v3_param_id V3_API queueId(void* self) { return static_cast<PointQueue*>(self)->id; }
int32_t V3_API queueCount(void* self) {
  return static_cast<int32_t>(static_cast<PointQueue*>(self)->points.size());
}
v3_result V3_API queueGet(void* self, int32_t index, int32_t* offset, double* value) {
  const PointQueue& queue = *static_cast<PointQueue*>(self);
  if (index < 0 || static_cast<size_t>(index) >= queue.points.size()) return V3_INVALID_ARG;
  *offset = queue.points[index].first;
  *value = queue.points[index].second;
  return V3_OK;
}
v3_result V3_API queueAdd(void*, int32_t, double, int32_t*) { return V3_NOT_IMPLEMENTED; }
const v3_param_value_queue_cpp QUEUE_VTABLE = {{listQuery, listRef, listRef},
                                               {queueId, queueCount, queueGet, queueAdd}};

struct InputChanges {
  const v3_param_changes_cpp* vtable;
  std::vector<PointQueue> queues;
};
int32_t V3_API inputCount(void* self) {
  return static_cast<int32_t>(static_cast<InputChanges*>(self)->queues.size());
}
v3_param_value_queue** V3_API inputGet(void* self, int32_t index) {
  std::vector<PointQueue>& queues = static_cast<InputChanges*>(self)->queues;
  if (index < 0 || static_cast<size_t>(index) >= queues.size()) return nullptr;
  return reinterpret_cast<v3_param_value_queue**>(&queues[index]);
}
const v3_param_changes_cpp INPUT_VTABLE = {{listQuery, listRef, listRef},
                                           {inputCount, inputGet, changesAdd}};

// One process call of `frames` (at most 512) frames with its notes and points; the
// output appended to `played`.
void processCall(v3_audio_processor** processor, uint32_t frames, const std::vector<v3_event>& notes,
                 const std::vector<PointQueue>& points, std::vector<float>& played) {
  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  v3_audio_bus_buffers output = {};
  output.num_channels = 2;
  output.channel_buffers_32 = channels;
  EventList list = {&LIST_VTABLE, notes};
  ParamChanges changes = {&CHANGES_VTABLE};
  InputChanges input = {&INPUT_VTABLE, points};
  for (PointQueue& queue : input.queues) queue.vtable = &QUEUE_VTABLE;
  v3_process_data data = {};
  data.process_mode = V3_REALTIME;
  data.symbolic_sample_size = V3_SAMPLE_32;
  data.nframes = static_cast<int32_t>(frames);
  data.num_output_buses = 1;
  data.outputs = &output;
  data.input_events = reinterpret_cast<v3_event_list**>(&list);
  data.input_params = reinterpret_cast<v3_param_changes**>(&input);
  data.output_params = reinterpret_cast<v3_param_changes**>(&changes);
#if defined(VST3_CHECK_REALTIME)
  __rtsan_realtime_enter();
#endif
  const v3_result processed = v3_cpp_obj(processor)->process(processor, &data);
#if defined(VST3_CHECK_REALTIME)
  __rtsan_realtime_exit();
#endif
  check(processed == V3_OK, "a call with points processed");
  played.insert(played.end(), left.begin(), left.begin() + frames);
  played.insert(played.end(), right.begin(), right.begin() + frames);
}

// A saved state for the component to read, in the framework's form.
struct StreamTable {
  v3_funknown unknown;
  v3_bstream stream;
};
struct StateStream {
  const StreamTable* vtable;
  std::string bytes;
  size_t at;
};
v3_result V3_API streamRead(void* self, void* buffer, int32_t size, int32_t* read) {
  StateStream& stream = *static_cast<StateStream*>(self);
  const size_t n = std::min(static_cast<size_t>(size < 0 ? 0 : size), stream.bytes.size() - stream.at);
  std::memcpy(buffer, stream.bytes.data() + stream.at, n);
  stream.at += n;
  if (read != nullptr) *read = static_cast<int32_t>(n);
  return V3_OK;
}
v3_result V3_API streamWrite(void*, void*, int32_t, int32_t*) { return V3_NOT_IMPLEMENTED; }
v3_result V3_API streamSeek(void*, int64_t, int32_t, int64_t*) { return V3_NOT_IMPLEMENTED; }
v3_result V3_API streamTell(void* self, int64_t* at) {
  *at = static_cast<int64_t>(static_cast<StateStream*>(self)->at);
  return V3_OK;
}
const StreamTable STREAM_VTABLE = {{listQuery, listRef, listRef}, {streamRead, streamWrite, streamSeek, streamTell}};

// A component made, seeded through a state before activation (a host's controller sets
// nothing in the processor of a single-class VST3), and active.
struct Instance {
  v3_component** component = nullptr;
  v3_audio_processor** processor = nullptr;
  v3_edit_controller** controller = nullptr;
};
Instance makeInstance(v3_plugin_factory** factory, const v3_tuid id) {
  Instance made;
  v3_cpp_obj(factory)->create_instance(factory, id, v3_component_iid, reinterpret_cast<void**>(&made.component));
  if (made.component == nullptr) return made;
  v3_cpp_obj_initialize(made.component, nullptr);
  v3_cpp_obj_query_interface(made.component, v3_audio_processor_iid, &made.processor);
  v3_cpp_obj_query_interface(made.component, v3_edit_controller_iid, &made.controller);
  if (made.processor == nullptr || made.controller == nullptr) return made;
  static const char SEEDED[] = "__dpf_state_begin__\0" INSTRUMENT_SEEDED_KEY "\0" "1\0" INSTRUMENT_SEED_KEY
                               "\0" "777\0__dpf_state_end__\0\xfe";
  StateStream state = {&STREAM_VTABLE, std::string(SEEDED, sizeof SEEDED - 1), 0};
  check(v3_cpp_obj(made.component)->set_state(made.component, reinterpret_cast<v3_bstream**>(&state)) == V3_OK,
        "a seeded state read");
  v3_cpp_obj(made.component)->activate_bus(made.component, V3_AUDIO, V3_OUTPUT, 0, true);
  v3_cpp_obj(made.component)->activate_bus(made.component, V3_EVENT, V3_INPUT, 0, true);
  v3_process_setup setup = {V3_REALTIME, V3_SAMPLE_32, 512, 44100.0};
  v3_cpp_obj(made.processor)->setup_processing(made.processor, &setup);
  v3_cpp_obj(made.component)->set_active(made.component, true);
  v3_cpp_obj(made.processor)->set_processing(made.processor, true);
  return made;
}
void endInstance(Instance& made) {
  if (made.processor != nullptr) {
    v3_cpp_obj(made.processor)->set_processing(made.processor, false);
    v3_cpp_obj_unref(made.processor);
  }
  if (made.controller != nullptr) v3_cpp_obj_unref(made.controller);
  if (made.component != nullptr) {
    v3_cpp_obj(made.component)->set_active(made.component, false);
    v3_cpp_obj_terminate(made.component);
    v3_cpp_obj_unref(made.component);
  }
}

// The controller's parameters: the plugin's own after a few of the framework's (not a
// parameter for each controller of each channel), the first of the plugin's returned.
v3_param_id checkParameters(v3_edit_controller** controller) {
  const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
  v3_param_id seed = 0;
  for (int32_t i = 0; i < count; ++i) {
    v3_param_info info = {};
    v3_cpp_obj(controller)->get_parameter_info(controller, i, &info);
    std::string title;
    for (int c = 0; c < 128 && info.title[c] != 0; ++c) title += static_cast<char>(info.title[c]);
    if (title == "Seed") seed = info.param_id;
  }
  // The framework's: its program and the channels' pitch bends.
  constexpr int32_t FRAMEWORK_PARAMS_MAX = 20;
  check(count >= static_cast<int32_t>(HOST_PARAM_COUNT) &&
            count <= static_cast<int32_t>(HOST_PARAM_COUNT) + FRAMEWORK_PARAMS_MAX,
        "the plugin's parameters and a few of the framework's");
  check(seed >= HOST_PARAM_SEED, "a seed parameter");
  std::printf("vst3_check: %d parameters, %u of them the plugin's\n", count, HOST_PARAM_COUNT);
  return seed - HOST_PARAM_SEED;
}

// Points inside a call play from where they fall (the engine block, or its control step
// where the engine renders in steps), as the same points at the starts of calls cut
// there: every point of a call, not its first and last.
void checkPointsInsideACall(v3_plugin_factory** factory, const v3_tuid id, v3_param_id first) {
  const v3_param_id gain = first + OUT_GAIN, cutoff = first + LOWPASS_CUTOFF;
  v3_event note = {};
  note.type = V3_EVENT_NOTE_ON;
  note.note_on.pitch = 60;
  note.note_on.velocity = 0.8f;
  note.note_on.note_id = -1;
  std::vector<float> played[3];
  Instance inCall = makeInstance(factory, id), cut = makeInstance(factory, id), atStart = makeInstance(factory, id);
  if (inCall.processor == nullptr || cut.processor == nullptr || atStart.processor == nullptr) {
    check(false, "instances for the points");
    return;
  }
  // The second call spans two engine blocks, a point in each.
  Instance* all[3] = {&inCall, &cut, &atStart};
  for (int k = 0; k < 3; ++k) processCall(all[k]->processor, 256, {note}, {}, played[k]);
  processCall(inCall.processor, 512, {},
              {{nullptr, gain, {{100, 0.205}, {400, 0.6025}}}, {nullptr, cutoff, {{100, 0.6125}}}}, played[0]);
  processCall(cut.processor, 100, {}, {}, played[1]);
  processCall(cut.processor, 300, {}, {{nullptr, gain, {{0, 0.205}}}, {nullptr, cutoff, {{0, 0.6125}}}}, played[1]);
  processCall(cut.processor, 112, {}, {{nullptr, gain, {{0, 0.6025}}}}, played[1]);
  processCall(atStart.processor, 512, {}, {{nullptr, gain, {{0, 0.205}, {0, 0.6025}}}, {nullptr, cutoff, {{0, 0.6125}}}},
              played[2]);
  for (int call = 0; call < 12; ++call)
    for (int k = 0; k < 3; ++k) processCall(all[k]->processor, 512, {}, {}, played[k]);
  // Interleaved per call: each call's left, then its right; the cut calls' order differs,
  // so the sounds are compared channel by channel over the first call's frames and after.
  auto channel = [](const std::vector<float>& all, const std::vector<uint32_t>& sizes, int side) {
    std::vector<float> out;
    size_t at = 0;
    for (uint32_t n : sizes) {
      out.insert(out.end(), all.begin() + at + side * n, all.begin() + at + side * n + n);
      at += 2 * n;
    }
    return out;
  };
  std::vector<uint32_t> one = {256, 512}, four = {256, 100, 300, 112};
  for (int call = 0; call < 12; ++call) {
    one.push_back(512);
    four.push_back(512);
  }
  bool same = true, differs = false;
  for (int side = 0; side < 2; ++side) {
    same = same && channel(played[0], one, side) == channel(played[1], four, side);
    differs = differs || channel(played[0], one, side) != channel(played[2], one, side);
  }
  check(same, "points inside a call play as at the starts of calls cut there");
  check(differs, "points inside a call play other than all at its start");
  endInstance(inCall);
  endInstance(cut);
  endInstance(atStart);
}

// Pitch bend through the host's MIDI mapping (VST3 has no other way): a channel's bend
// moves the note on it, a centred one or one of another channel leaves its samples.
void checkPitchBend(v3_plugin_factory** factory, const v3_tuid id, v3_midi_mapping** mapping) {
  constexpr int16_t PITCH_BEND = 129;   // VST3's controller number of the pitch bend
  v3_param_id bendOfOne = 0, bendOfTwo = 0;
  check(v3_cpp_obj(mapping)->get_midi_controller_assignment(mapping, 0, 1, PITCH_BEND, &bendOfOne) == V3_TRUE &&
            v3_cpp_obj(mapping)->get_midi_controller_assignment(mapping, 0, 2, PITCH_BEND, &bendOfTwo) == V3_TRUE &&
            bendOfOne != bendOfTwo,
        "each channel's pitch bend mapped");
  v3_event note = {};
  note.type = V3_EVENT_NOTE_ON;
  note.note_on.channel = 1;
  note.note_on.pitch = 60;
  note.note_on.velocity = 0.8f;
  note.note_on.note_id = -1;
  const std::vector<PointQueue> bends[] = {{}, {{nullptr, bendOfOne, {{100, 0.5}}}},
                                           {{nullptr, bendOfTwo, {{100, 0.9}}}},
                                           {{nullptr, bendOfOne, {{100, 0.9}}}}};
  std::vector<float> played[4];
  for (int k = 0; k < 4; ++k) {
    Instance instance = makeInstance(factory, id);
    if (instance.processor == nullptr) {
      check(false, "an instance for the bends");
      return;
    }
    processCall(instance.processor, 256, {note}, bends[k], played[k]);
    for (int call = 0; call < 8; ++call) processCall(instance.processor, 512, {}, {}, played[k]);
    endInstance(instance);
  }
  check(played[1] == played[0] && played[2] == played[0], "a centred bend, or another channel's, bends nothing");
  check(played[3] != played[0], "a bend of the note's channel moves it");
}

// Hostile points: a queue of an unknown parameter among the others, values that are not
// numbers or lie outside 0..1, offsets before the call, past it and out of order, a call
// of no frames. The
// points play as their clean equivalents do (past the call: at its end), with finite
// samples.
void checkHostilePoints(v3_plugin_factory** factory, const v3_tuid id, v3_param_id first) {
  // The neutral patch's filters are off: the cutoff's points show only that they pass.
  const v3_param_id gain = first + OUT_GAIN, cutoff = first + LOWPASS_CUTOFF;
  v3_event note = {};
  note.type = V3_EVENT_NOTE_ON;
  note.note_on.pitch = 64;
  note.note_on.velocity = 0.8f;
  note.note_on.note_id = -1;
  std::vector<float> played[2];
  Instance hostile = makeInstance(factory, id), clean = makeInstance(factory, id);
  if (hostile.processor == nullptr || clean.processor == nullptr) {
    check(false, "instances for the hostile points");
    return;
  }
  // A call of no frames flushes its points: they play from the next call's start.
  processCall(hostile.processor, 0, {}, {{nullptr, gain, {{0, 0.9}}}}, played[0]);
  processCall(hostile.processor, 512, {note},
              {{nullptr, 99999, {{0, 0.5}}},
               {nullptr, gain, {{-10, NAN}, {5, -5.0}, {100000, 1e9}}},
               {nullptr, cutoff, {{300, 0.5}, {3, 0.2}}}},
              played[0]);
  processCall(clean.processor, 512, {note},
              {{nullptr, gain, {{0, 0.9}, {5, 0.0}}}, {nullptr, cutoff, {{3, 0.2}, {300, 0.5}}}}, played[1]);
  processCall(hostile.processor, 512, {}, {}, played[0]);
  processCall(clean.processor, 512, {}, {{nullptr, gain, {{0, 1.0}}}}, played[1]);
  for (int call = 0; call < 8; ++call)
    for (int k = 0; k < 2; ++k) processCall((k == 0 ? hostile : clean).processor, 512, {}, {}, played[k]);
  bool finite = true;
  for (float sample : played[0]) finite = finite && std::isfinite(sample);
  check(finite, "finite samples from hostile points");
  check(played[0] == played[1], "hostile points play as their clean equivalents");
  endInstance(hostile);
  endInstance(clean);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vst3_check MODULE\n");
    return 2;
  }
  void* module = openModule(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "vst3_check: cannot load %s\n", argv[1]);
    return 1;
  }
#if defined(_WIN32)
  using Entry = bool (*)();
  Entry entry = reinterpret_cast<Entry>(symbol(module, ENTRY));
  check(entry != nullptr && entry(), "the module's entry");
#else
  using Entry = bool (*)(void*);
  Entry entry = reinterpret_cast<Entry>(symbol(module, ENTRY));
  check(entry != nullptr && entry(module), "the module's entry");
#endif
  using GetFactory = v3_plugin_factory** (V3_API*)();
  GetFactory getFactory = reinterpret_cast<GetFactory>(symbol(module, "GetPluginFactory"));
  if (getFactory == nullptr) {
    std::fprintf(stderr, "vst3_check: no GetPluginFactory\n");
    return 1;
  }
  v3_plugin_factory** factory = getFactory();
  v3_factory_info info = {};
  v3_cpp_obj(factory)->get_factory_info(factory, &info);
  check(std::strcmp(info.vendor, "brplayer") == 0, "the factory's vendor");
  check(v3_cpp_obj(factory)->num_classes(factory) == 1, "one class");
  v3_class_info cls = {};
  v3_cpp_obj(factory)->get_class_info(factory, 0, &cls);
  check(std::strcmp(cls.name, "brsynth") == 0, "the class's name");
  const uint8_t expectedId[16] = {0x20, 0x46, 0x50, 0x44, 0x73, 0x61, 0x6C, 0x63,
                                  0x79, 0x53, 0x72, 0x62, 0, 0, 0, 0};
  check(std::memcmp(cls.class_id, expectedId, 16) == 0, "the class id");

  v3_component** component = nullptr;
  v3_cpp_obj(factory)->create_instance(factory, cls.class_id, v3_component_iid,
                                       reinterpret_cast<void**>(&component));
  if (component == nullptr) {
    std::fprintf(stderr, "vst3_check: no component\n");
    return 1;
  }
  check(v3_cpp_obj_initialize(component, nullptr) == V3_OK, "the component initializes");
  v3_audio_processor** processor = nullptr;
  v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
  if (processor == nullptr) {
    std::fprintf(stderr, "vst3_check: no audio processor\n");
    return 1;
  }
  // The controller map through the host's MIDI mapping: the mapped controllers name the
  // parameters of their bytes (cutoff, 74, lies 16 places before the modulation wheel's
  // LFO depth, 1), any other controller none.
  v3_midi_mapping** mapping = nullptr;
  v3_cpp_obj_query_interface(component, v3_midi_mapping_iid, &mapping);
  check(mapping != nullptr, "a MIDI mapping");
  if (mapping != nullptr) {
    v3_param_id cutoff = 0, wheel = 0, other = 0;
    check(v3_cpp_obj(mapping)->get_midi_controller_assignment(mapping, 0, 0, 74, &cutoff) == V3_TRUE &&
              v3_cpp_obj(mapping)->get_midi_controller_assignment(mapping, 0, 5, 1, &wheel) == V3_TRUE &&
              wheel - cutoff == 16,
          "the controller map's controllers mapped to their parameters");
    check(v3_cpp_obj(mapping)->get_midi_controller_assignment(mapping, 0, 0, 2, &other) == V3_FALSE,
          "an unmapped controller");
    v3_cpp_obj_unref(mapping);
  }
  check(v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, V3_OUTPUT) == 1, "one audio output");
  check(v3_cpp_obj(component)->get_bus_count(component, V3_EVENT, V3_INPUT) == 1, "one event input");
  v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
  v3_cpp_obj(component)->activate_bus(component, V3_EVENT, V3_INPUT, 0, true);
  v3_process_setup setup = {V3_REALTIME, V3_SAMPLE_32, 512, 44100.0};
  check(v3_cpp_obj(processor)->setup_processing(processor, &setup) == V3_OK, "the processing set up");
  check(v3_cpp_obj(component)->set_active(component, true) == V3_OK, "the component active");
  check(v3_cpp_obj(processor)->get_latency_samples(processor) == 31, "the latency");
  v3_cpp_obj(processor)->set_processing(processor, true);

  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  v3_audio_bus_buffers output = {};
  output.num_channels = 2;
  output.channel_buffers_32 = channels;
  EventList list = {&LIST_VTABLE, {}};
  ParamChanges changes = {&CHANGES_VTABLE};
  v3_event note = {};
  note.type = V3_EVENT_NOTE_ON;
  note.sample_offset = 10;
  note.note_on.pitch = 60;
  note.note_on.velocity = 0.8f;
  note.note_on.note_id = -1;
  size_t sounding = 0, frames = 0;
  bool finite = true;
  for (int call = 0; call < 100; ++call) {
    list.events.clear();
    if (call == 0) list.events.push_back(note);
    v3_process_data data = {};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = 512;
    data.num_output_buses = 1;
    data.outputs = &output;
    // The list object starts with its table's pointer, as the headers' objects do.
    data.input_events = reinterpret_cast<v3_event_list**>(&list);
    data.output_params = reinterpret_cast<v3_param_changes**>(&changes);
#if defined(VST3_CHECK_REALTIME)
    __rtsan_realtime_enter();
#endif
    const v3_result processed = v3_cpp_obj(processor)->process(processor, &data);
#if defined(VST3_CHECK_REALTIME)
    __rtsan_realtime_exit();
#endif
    check(processed == V3_OK, "a call processed");
    for (int i = 0; i < 512; ++i) {
      finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
      sounding += left[i] != 0.0f;
    }
    frames += 512;
  }
  check(finite, "samples that are not finite");
  check(sounding > frames / 4, "the note hardly sounds");
  v3_cpp_obj(processor)->set_processing(processor, false);
  v3_cpp_obj(component)->set_active(component, false);
  v3_edit_controller** controller = nullptr;
  v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
  check(controller != nullptr, "an edit controller");
  if (controller != nullptr) {
    const v3_param_id first = checkParameters(controller);
    checkPointsInsideACall(factory, cls.class_id, first);
    checkHostilePoints(factory, cls.class_id, first);
    v3_cpp_obj_unref(controller);
  }
  v3_cpp_obj_unref(processor);
  v3_cpp_obj_terminate(component);
  v3_cpp_obj_unref(component);
  v3_cpp_obj_unref(factory);
  using Exit = bool (*)();
  Exit exitModule = reinterpret_cast<Exit>(symbol(module, EXIT));
  check(exitModule != nullptr && exitModule(), "the module's exit");
  std::printf("vst3_check: %s: class %s of %s, a note over %zu frames, %zu sounding\n", argv[1],
              cls.name, info.vendor, frames, sounding);
  return failures == 0 ? 0 : 1;
}
