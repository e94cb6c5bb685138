// The oscillator's wave as the engine builds it for a note: the spectrum its partials
// make (bin k is k times the note's frequency) and the one period the transform gives,
// normalised as the voice plays it; unmodulated, from a new voice.
#pragma once
#include <cstdint>
#include <vector>

struct WavePicture {
  std::vector<float> spectrum;   // bins 1 .. WAVE_SIZE / 2 - 1, the magnitude of each
  std::vector<float> period;     // WAVE_SIZE samples in -1..1
};

// The note the panel draws the wave for (A3): the spectrum's width depends on the pitch.
constexpr float WAVE_PICTURE_HZ = 220.0f;
WavePicture wavePicture(const uint8_t* params, float hz = WAVE_PICTURE_HZ);
