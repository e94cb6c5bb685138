// The voice's single-cycle wave, built from a parametric spectrum and transformed.
// Takes the spectrum parameters, the modulation and the pitch; gives the wave.
#pragma once
#include <cstdint>

struct SynthTables;
struct InstrumentParams;
struct ModMatrix;

constexpr uint32_t WAVE_SIZE = 512;
constexpr uint32_t UNISON_MAX = 10;

struct Complex {
  float re;
  float im;
};

// One per voice: the wavetable generator together with the unison oscillator's state,
// in one block (the oscillator reset covers driftPhase too).
struct WavetableGenerator {
  float driftPhase;
  float unisonPhases[UNISON_MAX][2];   // left, right, in cycles
  float phaseSteps[2];                 // left, right, cycles per frame
  Complex magnitudes[WAVE_SIZE];
  Complex phasedSpectrum[WAVE_SIZE];   // directly after magnitudes: one clear covers both
  Complex wave[WAVE_SIZE];             // real parts are the wave samples
  uint32_t cachedBinCount;
  uint32_t cachedPartialCount;         // 0 until the first build, a value no build gives
  float cachedStretch;
  float cachedRolloff;
  float cachedWidth;
  // What wave was last made from, beside the spectrum: a regeneration from the same
  // inputs would give the same bits, so it is left out.
  bool waveCurrent;                    // false until the first regeneration
  uint32_t waveDriftBits;              // of the drift before the phases moved it on
  uint32_t waveAmountBits;
};

void initWavetable(WavetableGenerator& generator);   // invalidates the spectrum and wave caches
// The spectrum's shape, decoded from its parameters and their modulation.
struct SpectrumShape {
  uint32_t partials;   // 1..65
  float width;         // growth of the partials' width per partial, 0..1
  float rolloff;       // 0..1: partial i has amplitude 1 / i^(1 + rolloff)
  float stretch;       // spacing of the partials, 0..4
};
SpectrumShape setSpectrum(const InstrumentParams& params, const ModMatrix& matrix);
inline float rolloffExponent(float rolloff) { return 1.0f + rolloff; }
// How far the partials' phases drift per regeneration at a SPEC_PHASE_DRIFT amount.
float driftStep(float amount);
// False when the cached spectrum still holds and was kept.
bool buildSpectrum(const SynthTables& tables, const InstrumentParams& params,
                   const ModMatrix& matrix, WavetableGenerator& generator, float bandwidthFactor);
bool applySpectralPhases(const SynthTables& tables, const InstrumentParams& params,
                         WavetableGenerator& generator);
// In-place unscaled radix-2 transform, e^(+2 pi i sign k t / n); n a power of two up to
// WAVE_SIZE.
void fft(int sign, uint32_t n, Complex* data);
// fft(+1, WAVE_SIZE, data) with the twiddle factors the tables keep: the same values.
void waveTransform(const SynthTables& tables, Complex* data);
void normalizeWave(Complex* data, uint32_t n);
// frequency: the voice's current pitch after glide, before octave and modulation.
void regenerateWave(const SynthTables& tables, const InstrumentParams& params,
                    const ModMatrix& matrix, WavetableGenerator& generator, float frequency);
