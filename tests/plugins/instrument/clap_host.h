// A small CLAP host for the instrument's checks, on the CLAP headers alone: it loads a
// .clap file, makes instances, feeds them events in process calls of any size and
// keeps everything they played.
#pragma once
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include <cstdint>
#include <string>
#include <vector>

// The loaded file and its entry; one per test binary is enough.
class ClapLibrary {
 public:
  explicit ClapLibrary(const std::string& path);
  ~ClapLibrary();
  const clap_plugin_entry_t* entry() const { return entry_; }
  const clap_plugin_factory_t* factory() const { return factory_; }

 private:
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

// One event of a coming call, in the core space: built by the helpers below.
struct ClapEvent {
  union {
    clap_event_header_t header;
    clap_event_note_t note;
    clap_event_note_expression_t expression;
    clap_event_param_value_t value;
    clap_event_param_mod_t mod;
    clap_event_param_gesture_t gesture;
    clap_event_midi_t midi;
    clap_event_transport_t transport;
  };
};
ClapEvent noteOn(uint32_t time, int16_t key, double velocity, int16_t channel = 0);
ClapEvent noteOff(uint32_t time, int16_t key, int16_t channel = 0);
// A note expression (a tuning in semitones unless `id` says otherwise) of a key on a
// channel, -1 for any.
ClapEvent noteExpression(uint32_t time, int16_t channel, int16_t key, double value,
                         clap_note_expression id = CLAP_NOTE_EXPRESSION_TUNING);
ClapEvent paramValue(uint32_t time, clap_id param, double value);
ClapEvent paramMod(uint32_t time, clap_id param, double amount);
ClapEvent gesture(uint32_t time, clap_id param, bool begin);
ClapEvent midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
ClapEvent transportEvent(uint32_t time);

class ClapInstance {
 public:
  // `setUp` reaches the plugin through its parameter flush before activation, as a
  // host's restored session does.
  ClapInstance(const ClapLibrary& library, double rate, const std::vector<ClapEvent>& setUp = {},
               uint32_t maxFrames = 8192);
  ~ClapInstance();
  const clap_plugin_t* plugin() const { return plugin_; }
  template <typename T>
  const T* extension(const char* id) const {
    return static_cast<const T*>(plugin_->get_extension(plugin_, id));
  }
  // One process call of `frames` frames with the events in the order given; the output
  // is appended to left and right.
  clap_process_status process(uint32_t frames, const std::vector<ClapEvent>& events);
  double param(clap_id id) const;
  std::string saveState() const;
  bool loadState(const std::string& bytes) const;
  uint32_t latency() const;
  // Called just before and after each process call (the realtime checks).
  static inline void (*aroundProcess)(bool start) = nullptr;
  // The host's extensions the plugin is offered (none when null): the panel's checks.
  static inline const void* (*hostExtensions)(const char* id) = nullptr;
  std::vector<float> left, right;

 private:
  const clap_plugin_t* plugin_ = nullptr;
  clap_host_t host_;
  int64_t steadyTime_ = 0;
  std::vector<float> bufferLeft_, bufferRight_;
};
