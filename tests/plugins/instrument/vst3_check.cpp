// vst3_check: the instrument's VST3 module in a small host on the framework's VST3
// headers, for every system it is built for (the Windows build runs under wine): the
// factory and its class, a component created and initialized, its buses, and a note
// processed into finite samples that sound.
//   vst3_check MODULE
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"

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
