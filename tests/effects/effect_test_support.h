// Shared fixtures of the effect tests: a sample rate, a parameter set, stereo signals
// and states that free themselves.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "effects/effect_chain.h"
#include "player/stereo_buffer.h"
#include "synth/params.h"

namespace effect_test {

constexpr uint32_t RATE = 44100;
constexpr uint32_t BLOCK = 512;

// Every parameter 0 unless set.
struct Params : InstrumentParams {
  Params() {
    for (float& v : values) v = 0.0f;
  }
  Params& set(int index, float value) {
    values[index] = value;
    return *this;
  }
};

// A stored parameter byte as the loader turns it into a value.
inline float stored(int byte) { return static_cast<float>(byte) * 0.01f; }

struct StateDeleter {
  void operator()(void* state) const { destroyEffect(state); }
};
template <class State>
using StatePtr = std::unique_ptr<State, StateDeleter>;

template <class State>
StatePtr<State> create(void* (*createFunction)()) {
  return StatePtr<State>(static_cast<State*>(createFunction()));
}

struct Signal {
  std::vector<float> left;
  std::vector<float> right;
  explicit Signal(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
  size_t frames() const { return left.size(); }
  StereoBuffer at(size_t frame) { return {left.data() + frame, right.data() + frame}; }
};

inline Signal impulse(size_t frames, float left, float right) {
  Signal s(frames);
  s.left[0] = left;
  s.right[0] = right;
  return s;
}

inline Signal noise(size_t frames, float amplitude, uint32_t seed = 7) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-amplitude, amplitude);
  Signal s(frames);
  for (size_t i = 0; i < frames; ++i) {
    s.left[i] = value(generator);
    s.right[i] = value(generator);
  }
  return s;
}

// Runs a process function over the whole signal in blocks (the last one may be short).
inline void run(EffectProcess process, void* state, uint32_t sampleRate,
                const InstrumentParams& params, Signal& signal, uint32_t block = BLOCK) {
  for (size_t done = 0; done < signal.frames(); done += block) {
    const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(block, signal.frames() - done));
    process(state, sampleRate, params, signal.at(done), frames);
  }
}

inline uint32_t bitsOf(float x) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof x);
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

}  // namespace effect_test
