// What the panel shows of the plugin's output: the peak of each channel since the panel
// last looked, and the most recent frames for a scope. The audio thread writes, the
// panel's thread reads, neither waits: the samples and peaks are relaxed atomics (plain
// stores on x86), the count of frames written is published with release. A scope read
// while the audio thread writes may mix two calls' frames at its oldest end; it never
// reads a torn sample.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "DistrhoPlugin.hpp"

constexpr uint32_t METER_RING_FRAMES = 2048;   // a power of two
constexpr uint32_t METER_RING_MASK = METER_RING_FRAMES - 1;

struct OutputMeter {
  std::atomic<float> ring[2][METER_RING_FRAMES] = {};
  std::atomic<uint32_t> written{0};   // frames written, modulo 2^32
  // The largest |sample| as its bits: non-negative floats order as their bit patterns.
  std::atomic<uint32_t> peakBits[2] = {};

  // The audio thread, after each process call.
  void write(const float* const* outputs, uint32_t frames) {
    const uint32_t at = written.load(std::memory_order_relaxed);
    for (int c = 0; c < 2; ++c) {
      float peak = 0.0f;
      for (uint32_t i = 0; i < frames; ++i) {
        const float sample = outputs[c][i];
        ring[c][(at + i) & METER_RING_MASK].store(sample, std::memory_order_relaxed);
        const float magnitude = sample < 0.0f ? -sample : sample;
        peak = magnitude > peak ? magnitude : peak;   // a NaN is no peak
      }
      uint32_t bits;
      std::memcpy(&bits, &peak, sizeof bits);
      uint32_t old = peakBits[c].load(std::memory_order_relaxed);
      while (bits > old && !peakBits[c].compare_exchange_weak(old, bits, std::memory_order_relaxed)) {
      }
    }
    written.store(at + frames, std::memory_order_release);
  }

  // The panel: the peak of `channel` since its last call, as a linear magnitude.
  float takePeak(int channel) {
    const uint32_t bits = peakBits[channel].exchange(0, std::memory_order_relaxed);
    float peak;
    std::memcpy(&peak, &bits, sizeof peak);
    return peak;
  }

  // The panel: the last `count` frames (count <= METER_RING_FRAMES / 2) of both channels,
  // oldest first; the count of frames written when read, to tell a new stretch from an
  // old one.
  uint32_t readLatest(float* left, float* right, uint32_t count) const {
    const uint32_t end = written.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = (end - count + i) & METER_RING_MASK;
      left[i] = ring[0][at].load(std::memory_order_relaxed);
      right[i] = ring[1][at].load(std::memory_order_relaxed);
    }
    return end;
  }
};

// The plugin class the panel can find its meter in: the panel holds only the framework's
// Plugin pointer (direct access), and the LV2 panel is a module without the plugin's code.
class MeteredPlugin : public DISTRHO::Plugin {
 public:
  MeteredPlugin(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount)
      : DISTRHO::Plugin(parameterCount, programCount, stateCount) {}
  OutputMeter outputMeter;
};
