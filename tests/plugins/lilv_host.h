// A small LV2 host on lilv for the plugin's checks: it loads the instrument's LV2 bundle
// from the build, gives the features the plugin asks for (URID map, options, a worker
// that works at once and answers after the run, as an offline host's does, or that keeps
// its jobs queued until told, as a busy worker thread may) and drives instances through
// their ports, presets and state only. Ports go by the numbers of lv2_ports.h, each
// connected to the bundle's port of its symbol.
#pragma once
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugins/lv2_ports.h"

class LilvHost {
 public:
  explicit LilvHost(const std::string& bundle = BRSYNTH_BUNDLE);
  ~LilvHost();
  static constexpr uint32_t NO_PORT = 0xFFFFFFFFu;
  LilvWorld* world() const { return world_; }
  // The number of lv2_ports.h a port symbol of the bundle stands for, or NO_PORT.
  uint32_t portNumber(const std::string& symbol) const;
  const LilvPlugin* plugin() const { return plugin_; }
  LV2_URID map(const char* uri);
  const char* unmap(LV2_URID urid) const;
  LV2_URID_Map* mapFeature() { return &map_; }
  LV2_URID_Unmap* unmapFeature() { return &unmap_; }
  // Preset labels to their URIs, as the bundle lists them.
  std::map<std::string, std::string> presets() const;

 private:
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> uris_;
  LV2_URID_Map map_;
  LV2_URID_Unmap unmap_;
};

// One MIDI message or a transport position at a frame of the coming run.
struct HostEvent {
  uint32_t frame;
  std::vector<uint8_t> midi;   // empty: a position
  int64_t transportFrame = 0;
  float speed = 1.0f;
};

class PluginInstance {
 public:
  PluginInstance(LilvHost& host, double rate);
  ~PluginInstance();
  // A stored byte without a port of the bundle (an unused one) is set and read here only.
  void setControl(uint32_t port, float value) { controls_[port] = value; }
  float control(uint32_t port) const { return controls_[port]; }
  void setPatch(const uint8_t* bytes);
  void activate();
  void deactivate();
  // Runs one call of `frames` (at most 8192) with the events, appending the output.
  void run(uint32_t frames, const std::vector<HostEvent>& events);
  // Runs one call with the event port on these bytes as they are (an LV2_Atom_Sequence,
  // sizes and all), in a heap block of exactly their size, `offset` bytes into it (4: the
  // 4-byte alignment Ardour hands its sequences over with).
  void runSequence(uint32_t frames, const std::vector<uint8_t>& sequence, uint32_t offset = 0);
  // While held, scheduled jobs wait in the queue instead of running after each call;
  // runQueuedWork runs them (and hands their answers back) whenever the test says.
  void holdWork(bool hold) { holdWork_ = hold; }
  void runQueuedWork();
  float latency() const { return controls_[PORT_LATENCY]; }
  // The preset of this label, restored as a host restores one (its port values).
  void applyPreset(const std::string& uri);
  // The plugin's saved state as lilv keeps it, and a restore of such a state.
  std::string saveState();
  void restoreState(const std::string& text);
  LilvInstance* instance() const { return instance_; }
  // Called just before and just after each run of the plugin (for counting allocations).
  static inline void (*aroundRun)(bool start) = nullptr;
  std::vector<float> left, right;   // everything the runs played

 private:
  static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                    const void* data);
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                   const void* data);
  static void setPortValue(const char* symbol, void* user, const void* value, uint32_t size,
                           uint32_t type);

  LilvHost& host_;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<float> controls_;      // by the numbers of lv2_ports.h
  std::vector<uint32_t> portOf_;     // those numbers' ports in the bundle, or NO_PORT
  std::vector<float> otherControls_; // the bundle's controls that have no number here
  std::vector<float> audio_[2];
  std::vector<uint64_t> atoms_;      // the event sequence, 8-byte aligned
  std::vector<uint64_t> atomsOut_;   // the plugin's output sequence
  int32_t blockLength_ = 8192;
  LV2_Options_Option options_[3];
  std::vector<std::vector<uint8_t>> responses_;
  LV2_Worker_Schedule schedule_;
  LV2_Feature mapFeature_, unmapFeature_, optionsFeature_, scheduleFeature_;
  const LV2_Feature* features_[5];
  bool active_ = false;
  bool holdWork_ = false;
  void runInstance(uint32_t frames);
  // Jobs scheduled during a run, kept without allocating there.
  static constexpr uint32_t JOB_SLOTS = 16, JOB_BYTES = 4096;
  uint8_t pending_[JOB_SLOTS][JOB_BYTES];
  uint32_t pendingSize_[JOB_SLOTS] = {};
  uint32_t pendingCount_ = 0;
};
