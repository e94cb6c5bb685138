// The instrument's LV2 build in a lilv host: the features the framework asks for (URID
// map, options, a worker schedule), every port connected by its symbol, states restored
// as lilv restores a session's.
#pragma once
#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugins/lilv_host.h"

class Lv2Instance {
 public:
  Lv2Instance(LilvHost& host, double rate);
  ~Lv2Instance();
  // Sessions are restored before activation, as hosts open them.
  void activate();
  void deactivate();
  // One run of `frames` (at most 8192) with MIDI note messages at frames; the output is
  // appended to left and right.
  void run(uint32_t frames, const std::vector<HostEvent>& events);
  void setControl(const std::string& symbol, float value) { controls_[index(symbol)] = value; }
  float control(const std::string& symbol) const { return controls_[index(symbol)]; }
  void restoreState(const std::string& text);
  // The state's values as the plugin stores them, by key URI (strings).
  std::map<std::string, std::string> savedState();
  // Called just before and after each run (the realtime checks).
  static inline void (*aroundRun)(bool start) = nullptr;
  std::vector<float> left, right;

 private:
  uint32_t index(const std::string& symbol) const;
  static void setPortValue(const char* symbol, void* user, const void* value, uint32_t size,
                           uint32_t type);
  static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle, uint32_t, const void*);

  LilvHost& host_;
  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_;
  std::vector<uint32_t> audioPorts_, atomInputs_;
  std::vector<float> audio_[2];
  std::vector<uint64_t> atomsIn_, atomsOut_;
  int32_t blockLength_ = 8192;
  LV2_Options_Option options_[3];
  LV2_Worker_Schedule schedule_;
  LV2_Feature mapFeature_, unmapFeature_, optionsFeature_, scheduleFeature_;
  const LV2_Feature* features_[5];
};
