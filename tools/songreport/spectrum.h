// Power spectra of the mono sum of 16-bit stereo PCM: Hann-windowed transforms of a
// fixed size, scaled so that a full-scale sine reads 1 (0 dB) in its bin.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/songreport/pcm.h"

constexpr uint32_t SPECTRUM_WINDOW = 4096;  // 10.8 Hz a bin at 44.1 kHz: bass notes stay apart
constexpr uint32_t SPECTRUM_BINS = SPECTRUM_WINDOW / 2;

// Adds the power spectrum of the window starting at firstFrame (zeros past the end)
// to power, which holds SPECTRUM_BINS values.
void addPowerSpectrum(const Pcm& pcm, size_t firstFrame, std::vector<double>& power);

// Energy share of each octave band (centres 31.5 Hz .. 16 kHz) in the average spectrum
// of the whole signal, in dB relative to the signal's total; -infinity for silence.
constexpr int OCTAVE_BANDS = 10;
constexpr double OCTAVE_CENTRES_HZ[OCTAVE_BANDS] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
std::vector<double> octaveBandShares(const Pcm& pcm, uint32_t sampleRate);
