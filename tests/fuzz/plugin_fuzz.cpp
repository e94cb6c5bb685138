// libFuzzer target over the instrument's LV2 build (the framework's plugin behind its
// entry, lv2_entry_shim.cpp, linked in as the bundle's module is) as a host drives it:
// the input is a script of host actions on one instance (port values, runs with an atom
// sequence of MIDI, transport positions or raw atoms, worker jobs run late or never
// before the next run, re-activation, state saved and restored from the input's bytes).
// The worker's queue holds jobs until the script runs them, as a worker thread may; at
// the end the host runs what is left, as it does before cleanup. Any crash, sanitizer
// report or leak is a finding. The resampler is a cheap one with the sinc converter's
// contract (see below). Every buffer the plugin reads is exactly as long as the host
// says, so a read past a size shows.
// The framework's own copies of the LV2 headers, as the entry uses.
#include "lv2/atom.h"
#include "lv2/buf-size.h"
#include "lv2/lv2.h"
#include "lv2/midi.h"
#include "lv2/options.h"
#include "lv2/state.h"
#include "lv2/time.h"
#include "lv2/urid.h"
#include "lv2/worker.h"

#include <samplerate.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plugins/instrument/plugin_ids.h"
#include "synth/params.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

// The LV2 build's port order: the framework's outputs, event ports and latency, then the
// host parameters (the stored bytes it shows, the seeded switch, the seed).
constexpr uint32_t PORT_LEFT = 0, PORT_RIGHT = 1, PORT_EVENTS = 2, PORT_EVENTS_OUT = 3;
constexpr uint32_t PORT_LATENCY = 4, PORT_FIRST_PARAM = 5;
constexpr uint32_t PORT_SEEDED = PORT_FIRST_PARAM + HOST_PARAM_SEEDED;
constexpr uint32_t PORT_SEED = PORT_FIRST_PARAM + HOST_PARAM_SEED;
constexpr uint32_t EVENTS_OUT_BYTES = 8192;
constexpr const char* PATCH_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_PATCH_KEY;
constexpr const char* SEEDED_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_SEEDED_KEY;
constexpr const char* SEED_URI = INSTRUMENT_LV2_URI "#" INSTRUMENT_SEED_KEY;

// Bounds on one input's work: rendering a window costs far more than anything else.
constexpr uint32_t MAX_ACTIONS = 64;
constexpr uint32_t MAX_RUN_FRAMES = 1024;       // one run call
constexpr uint32_t MAX_INPUT_FRAMES = 8 * 512;  // all runs of an input: eight windows
constexpr uint32_t MAX_EVENTS = 8;              // of one built sequence
constexpr uint32_t MAX_QUEUED_JOBS = 8;         // then schedule_work says no space
constexpr uint32_t MAX_DRAIN_ROUNDS = 16;       // answers schedule frees, which answer none
// Host rates: the engine's own and resampled ones, the ends of the accepted range too.
constexpr double RATES[] = {44100.0, 44100.0, 44100.0, 48000.0, 8000.0, 768000.0, 22050.0, 7999.0};

// The input read as a stream; past its end every read gives 0.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u16() { return byte() | (uint32_t{byte()} << 8); }
  uint32_t u32() { return u16() | (u16() << 16); }
  int64_t i64() { return static_cast<int64_t>(uint64_t{u32()} | (uint64_t{u32()} << 32)); }
  // Up to `most` bytes of the input, as many as its next byte says.
  std::vector<uint8_t> bytes(size_t most) {
    size_t n = byte() % (most + 1);
    if (n > size_ - at_) n = at_ < size_ ? size_ - at_ : 0;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  // A port value: a whole byte value mostly, else one of the values hosts get wrong.
  float value() {
    static const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                -1.0f, 0.49f, 0.5f, 100.5f, 101.0f, 1e30f, -1e30f,
                                16777215.0f, 16777216.0f, 4294967296.0f, 1e-40f};
    const uint8_t b = byte();
    if (b <= 110) return static_cast<float>(b);
    return odd[(b - 111) % (sizeof odd / sizeof odd[0])];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An atom sequence built as hosts write them: 8-byte aligned events, each padded.
class SequenceWriter {
 public:
  explicit SequenceWriter(uint32_t sequenceType) {
    LV2_Atom_Sequence head = {};
    head.atom.type = sequenceType;
    append(&head, sizeof head);
  }
  void event(int64_t frames, uint32_t type, const void* body, uint32_t size) {
    pad();
    LV2_Atom_Event head = {};
    head.time.frames = frames;
    head.body.size = size;
    head.body.type = type;
    append(&head, sizeof head);
    append(body, size);
  }
  // The finished sequence in a buffer of exactly its size.
  std::unique_ptr<uint8_t[]> finish(uint32_t& size) {
    pad();
    size = static_cast<uint32_t>(bytes_.size());
    const uint32_t body = size - static_cast<uint32_t>(sizeof(LV2_Atom));
    std::memcpy(bytes_.data(), &body, sizeof body);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    std::memcpy(out.get(), bytes_.data(), size);
    return out;
  }

 private:
  void append(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void pad() {
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
  }
  std::vector<uint8_t> bytes_;
};

struct Job {
  std::vector<uint8_t> bytes;
};

struct Host {
  std::vector<std::string> uris;
  LV2_URID_Map map = {this, mapUri};
  LV2_Worker_Schedule schedule = {this, scheduleWork};
  std::vector<Job> jobs, answers;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> saved;   // key, value
  const LV2_Worker_Interface* worker = nullptr;
  const LV2_State_Interface* state = nullptr;
  LV2_Handle instance = nullptr;
  const LV2_Descriptor* descriptor = nullptr;

  float params[USED_PARAM_COUNT];
  float latency = 0.0f, seeded = 0.0f, seed = 0.0f;
  float left[MAX_RUN_FRAMES], right[MAX_RUN_FRAMES];
  alignas(8) uint8_t eventsOut[EVENTS_OUT_BYTES];

  LV2_URID id(const char* uri) { return mapUri(this, uri); }

  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    Host& host = *static_cast<Host*>(handle);
    for (size_t i = 0; i < host.uris.size(); ++i)
      if (host.uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    host.uris.emplace_back(uri);
    return static_cast<LV2_URID>(host.uris.size());
  }
  static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                        const void* data) {
    Host& host = *static_cast<Host*>(handle);
    if (host.jobs.size() >= MAX_QUEUED_JOBS) return LV2_WORKER_ERR_NO_SPACE;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    host.jobs.push_back({std::vector<uint8_t>(p, p + size)});
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                   const void* data) {
    Host& host = *static_cast<Host*>(handle);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    host.answers.push_back({std::vector<uint8_t>(p, p + size)});
    return LV2_WORKER_SUCCESS;
  }

  // The oldest waiting job, on the worker's side.
  void workOne() {
    if (jobs.empty() || worker == nullptr) return;
    Job job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    // A copy of exactly the job's size, so that the plugin reads no further.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[job.bytes.size()]);
    std::memcpy(copy.get(), job.bytes.data(), job.bytes.size());
    worker->work(instance, respond, this, static_cast<uint32_t>(job.bytes.size()), copy.get());
  }
  // The answers, in the audio thread before a run, as hosts deliver them.
  void deliverAnswers() {
    if (worker == nullptr) return;
    std::vector<Job> now;
    now.swap(answers);
    for (Job& answer : now) {
      std::unique_ptr<uint8_t[]> copy(new uint8_t[answer.bytes.size()]);
      std::memcpy(copy.get(), answer.bytes.data(), answer.bytes.size());
      worker->work_response(instance, static_cast<uint32_t>(answer.bytes.size()), copy.get());
    }
  }
  void run(uint32_t frames, const uint8_t* sequence) {
    deliverAnswers();
    descriptor->connect_port(instance, PORT_EVENTS, const_cast<uint8_t*>(sequence));
    // The output sequence's capacity, as hosts set it before each run.
    LV2_Atom out = {EVENTS_OUT_BYTES - static_cast<uint32_t>(sizeof(LV2_Atom)), 0};
    std::memcpy(eventsOut, &out, sizeof out);
    descriptor->run(instance, frames);
    descriptor->connect_port(instance, PORT_EVENTS, nullptr);
    if (worker != nullptr && worker->end_run != nullptr) worker->end_run(instance);
  }

  static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value,
                                size_t size, uint32_t, uint32_t) {
    Host& host = *static_cast<Host*>(handle);
    const uint8_t* p = static_cast<const uint8_t*>(value);
    host.saved.emplace_back(key, std::vector<uint8_t>(p, p + size));
    return LV2_STATE_SUCCESS;
  }
};

// What restore reads: each key answered from the input (any size or type), from the last
// save, or not at all. Values live in buffers of exactly their size.
struct Restored {
  uint32_t keys[3];
  std::unique_ptr<uint8_t[]> values[3];
  size_t sizes[3] = {0, 0, 0};
  uint32_t types[3] = {0, 0, 0};
  bool present[3] = {false, false, false};

  static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size,
                              uint32_t* type, uint32_t* flags) {
    Restored& r = *static_cast<Restored*>(handle);
    for (int i = 0; i < 3; ++i) {
      if (r.keys[i] != key || !r.present[i]) continue;
      *size = r.sizes[i];
      *type = r.types[i];
      *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
      return r.values[i].get();
    }
    return nullptr;
  }
};

void restoreFromInput(Host& host, Script& script) {
  Restored r;
  r.keys[0] = host.id(PATCH_URI);
  r.keys[1] = host.id(SEEDED_URI);
  r.keys[2] = host.id(SEED_URI);
  // The old bundle's types (which the entry translates) and this build's strings.
  const uint32_t types[] = {host.id(LV2_ATOM__Chunk), host.id(LV2_ATOM__Bool),
                            host.id(LV2_ATOM__Long), host.id(LV2_ATOM__Int),
                            host.id(LV2_ATOM__String)};
  for (int i = 0; i < 3; ++i) {
    const uint8_t how = script.byte();
    if (how % 4 == 0) continue;   // the key missing
    std::vector<uint8_t> value;
    if (how % 4 == 1) {
      for (const auto& [key, saved] : host.saved)
        if (key == r.keys[i]) value = saved;
    } else {
      // Mostly the size the plugin expects, but any: one byte of the input picks it.
      const size_t expected = i == 0 ? PARAM_COUNT : i == 1 ? 4 : 8;
      const size_t size = how % 4 == 2 ? expected : script.byte() % (2 * PARAM_COUNT + 16);
      value.resize(size);
      for (uint8_t& b : value) b = script.byte();
    }
    r.present[i] = true;
    r.sizes[i] = value.size();
    r.types[i] = types[script.byte() % 5];
    r.values[i].reset(new uint8_t[value.size() + (value.empty() ? 1 : 0)]);
    if (!value.empty()) std::memcpy(r.values[i].get(), value.data(), value.size());
  }
  host.state->restore(host.instance, Restored::retrieve, &r, 0, nullptr);
}

// A sequence of up to eight events: note messages, controllers, short or long MIDI,
// transport positions with any frame and speed, objects of other kinds, unknown atoms.
std::unique_ptr<uint8_t[]> buildSequence(Host& host, Script& script, uint32_t frames,
                                         uint32_t& size) {
  SequenceWriter writer(host.id(LV2_ATOM__Sequence));
  const uint32_t midi = host.id(LV2_MIDI__MidiEvent);
  const uint32_t events = script.byte() % (MAX_EVENTS + 1);
  int64_t when = 0;
  for (uint32_t e = 0; e < events; ++e) {
    const uint8_t timing = script.byte();
    // In order mostly; sometimes before the run, past it, or back in time.
    if (timing < 200) when += timing % (frames + 1);
    else if (timing < 220) when = -1;
    else if (timing < 240) when = frames + timing;
    else when = timing % 4;
    const uint8_t kind = script.byte() % 6;
    if (kind <= 2) {
      // Note on, note off, a controller (all notes off among them), at any length.
      static const uint8_t statuses[] = {LV2_MIDI_MSG_NOTE_ON, LV2_MIDI_MSG_NOTE_OFF,
                                         LV2_MIDI_MSG_CONTROLLER};
      uint8_t message[3] = {static_cast<uint8_t>(statuses[kind] | (script.byte() & 0x0F)),
                            script.byte(), script.byte()};
      if (kind == 2 && (message[1] & 1)) message[1] = LV2_MIDI_CTL_ALL_NOTES_OFF;
      const uint32_t length = 1 + script.byte() % 3;
      writer.event(when, midi, message, length);
    } else if (kind == 3) {
      // A time:Position with frame and speed in some order, some missing or mistyped.
      std::vector<uint8_t> body;
      LV2_Atom_Object_Body head = {0, host.id(LV2_TIME__Position)};
      const uint8_t* h = reinterpret_cast<const uint8_t*>(&head);
      body.insert(body.end(), h, h + sizeof head);
      const uint8_t which = script.byte();
      auto property = [&](uint32_t key, uint32_t type, const void* value, uint32_t valueSize) {
        LV2_Atom_Property_Body prop = {key, 0, {valueSize, type}};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&prop);
        body.insert(body.end(), p, p + sizeof prop);
        const uint8_t* v = static_cast<const uint8_t*>(value);
        body.insert(body.end(), v, v + valueSize);
        while (body.size() % 8 != 0) body.push_back(0);
      };
      if (which & 1) {
        const int64_t frame = (which & 4) ? script.i64() : int64_t{script.u16()};
        property(host.id(LV2_TIME__frame), host.id((which & 8) ? LV2_ATOM__Int : LV2_ATOM__Long),
                 &frame, (which & 8) ? 4 : 8);
      }
      if (which & 2) {
        const float speeds[] = {0.0f, 1.0f, -1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
        const float speed = speeds[script.byte() % 5];
        property(host.id(LV2_TIME__speed), host.id((which & 16) ? LV2_ATOM__Double : LV2_ATOM__Float),
                 &speed, 4);
      }
      const uint32_t type = host.id((which & 32) ? LV2_ATOM__Blank : LV2_ATOM__Object);
      writer.event(when, type, body.data(), static_cast<uint32_t>(body.size()));
    } else {
      // Bytes of the input under a MIDI, object or unknown type.
      const std::vector<uint8_t> raw = script.bytes(32);
      const uint32_t type = kind == 4 ? midi : host.id(LV2_ATOM__Object);
      writer.event(when, type, raw.data(), static_cast<uint32_t>(raw.size()));
    }
  }
  return writer.finish(size);
}

// The sequence's events straight from the input: sizes and types as they come, so that
// atoms which lie about their size reach the plugin. The host is honest about its own
// buffer: the sequence's size is the buffer's.
std::unique_ptr<uint8_t[]> rawSequence(Host& host, Script& script, uint32_t& size) {
  const std::vector<uint8_t> body = script.bytes(255);
  size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence) + body.size());
  std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
  LV2_Atom_Sequence head = {};
  head.atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body) + body.size());
  head.atom.type = host.id(LV2_ATOM__Sequence);
  std::memcpy(out.get(), &head, sizeof head);
  if (!body.empty()) std::memcpy(out.get() + sizeof head, body.data(), body.size());
  return out;
}

}  // namespace

// The resampler, in place of the library's: the sinc converter costs more than everything
// else of an input at another rate (the plugin measures it at every instantiation), and
// what the target checks is the plugin's bookkeeping around it. Same contract: frames in,
// about ratio times as many out, never more than the room given, a position carried
// across calls and cleared by a reset.
struct SRC_STATE_tag {
  int channels;
  double position;   // in input frames, from the start of the next call's input
};

extern "C" SRC_STATE* src_new(int, int channels, int* error) {
  if (error != nullptr) *error = 0;
  return new SRC_STATE{channels, 0.0};
}

extern "C" SRC_STATE* src_delete(SRC_STATE* state) {
  delete state;
  return nullptr;
}

extern "C" int src_reset(SRC_STATE* state) {
  state->position = 0.0;
  return 0;
}

extern "C" int src_process(SRC_STATE* state, SRC_DATA* data) {
  if (!(data->src_ratio > 0.0)) return 1;
  const double step = 1.0 / data->src_ratio;
  long made = 0;
  double at = state->position;
  while (made < data->output_frames && static_cast<long>(at) < data->input_frames) {
    const long from = static_cast<long>(at);
    for (int c = 0; c < state->channels; ++c)
      data->data_out[made * state->channels + c] = data->data_in[from * state->channels + c];
    ++made;
    at += step;
  }
  long used = static_cast<long>(at);
  if (used > data->input_frames) used = data->input_frames;
  data->input_frames_used = used;
  data->output_frames_gen = made;
  state->position = at - static_cast<double>(used);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  Host host;
  host.descriptor = lv2_descriptor(0);
  const double rate = RATES[script.byte() % (sizeof RATES / sizeof RATES[0])];
  const int32_t maxBlock = MAX_RUN_FRAMES;
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, host.id(LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock,
       host.id(LV2_ATOM__Int), &maxBlock},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  const LV2_Feature mapFeature = {LV2_URID__map, &host.map};
  const LV2_Feature scheduleFeature = {LV2_WORKER__schedule, &host.schedule};
  const LV2_Feature optionsFeature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature* features[] = {&mapFeature, &scheduleFeature, &optionsFeature, nullptr};
  host.instance = host.descriptor->instantiate(host.descriptor, rate, "", features);
  if (host.instance == nullptr) return 0;   // a rate out of range is refused
  host.worker = static_cast<const LV2_Worker_Interface*>(
      host.descriptor->extension_data(LV2_WORKER__interface));
  host.state = static_cast<const LV2_State_Interface*>(
      host.descriptor->extension_data(LV2_STATE__interface));
  for (uint32_t j = 0; j < USED_PARAM_COUNT; ++j) {
    host.params[j] = 50.0f;
    host.descriptor->connect_port(host.instance, PORT_FIRST_PARAM + j, &host.params[j]);
  }
  host.descriptor->connect_port(host.instance, PORT_EVENTS_OUT, host.eventsOut);
  host.descriptor->connect_port(host.instance, PORT_LEFT, host.left);
  host.descriptor->connect_port(host.instance, PORT_RIGHT, host.right);
  host.descriptor->connect_port(host.instance, PORT_LATENCY, &host.latency);
  host.descriptor->connect_port(host.instance, PORT_SEEDED, &host.seeded);
  host.descriptor->connect_port(host.instance, PORT_SEED, &host.seed);
  // The patch's ports start mid-range; the script moves them.
  host.descriptor->activate(host.instance);

  uint32_t framesLeft = MAX_INPUT_FRAMES;
  for (uint32_t action = 0; action < MAX_ACTIONS && !script.done(); ++action) {
    switch (script.byte() % 8) {
      case 0: {
        const uint32_t port = script.byte() % USED_PARAM_COUNT;
        host.params[port] = script.value();
        break;
      }
      case 1:
        host.seeded = script.value();
        host.seed = (script.byte() & 1) ? script.value() : static_cast<float>(script.u32() & 0xFFFFFF);
        break;
      case 2:
      case 3: {
        uint32_t frames = script.u16() % (MAX_RUN_FRAMES + 1);
        if (frames > framesLeft) frames = framesLeft;
        framesLeft -= frames;
        uint32_t bytes = 0;
        std::unique_ptr<uint8_t[]> sequence = (script.byte() & 3) != 0
            ? buildSequence(host, script, frames, bytes)
            : rawSequence(host, script, bytes);
        host.run(frames, sequence.get());
        break;
      }
      case 4:
        for (uint32_t n = 1 + script.byte() % 3; n > 0; --n) host.workOne();
        break;
      case 5:
        // Re-activation, as on a buffer-size change, whatever the worker still holds.
        host.descriptor->deactivate(host.instance);
        host.descriptor->activate(host.instance);
        break;
      case 6:
        host.saved.clear();
        host.state->save(host.instance, Host::store, &host, 0, nullptr);
        break;
      case 7:
        restoreFromInput(host, script);
        break;
    }
  }
  // Before cleanup the host lets the worker finish: every job, and the frees its answers
  // schedule.
  host.descriptor->deactivate(host.instance);
  for (uint32_t round = 0; round < MAX_DRAIN_ROUNDS && !(host.jobs.empty() && host.answers.empty());
       ++round) {
    while (!host.jobs.empty()) host.workOne();
    host.deliverAnswers();
  }
  host.descriptor->cleanup(host.instance);
  return 0;
}
