/*
 * Computes the curves for the envelope, LFO and filter pictures by running the synth's own
 * functions offline. Each call turns the patch bytes into parameters, steps an envelope or LFO
 * block by block, or sends an impulse through the filters, and reduces the result to
 * PICTURE_POINTS values. The tables are filled once in createPanelPictures, while the scratch
 * arrays are overwritten by later calls, so two calls must not use one PanelPictures at the same
 * time.
 */
#include "plugins/instrument/ui/panel_pictures.h"

#include <cmath>
#include <new>

#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/lfo.h"
#include "synth/param_meanings.h"
#include "synth/random.h"
#include "synth/synth_tables.h"
#include "synth/voice_pipeline.h"

namespace {

// The engine's own rate and block: envelopes and LFOs step once per block.
constexpr uint32_t PICTURE_RATE = 44100;
constexpr uint32_t PICTURE_BLOCK = ROAD_FRAMES;
constexpr float BLOCK_MS = static_cast<float>(PICTURE_BLOCK) * 1000.0f / PICTURE_RATE;
// An envelope is followed this long at most (a slow release drawn to its end is flat).
constexpr float ENVELOPE_LONGEST_MS = 12000.0f;
constexpr float LFO_LONGEST_MS = 8000.0f;
constexpr int LFO_PERIODS = 2;
// The impulse is small enough that the ladder's saturation stays out of its response.
constexpr float IMPULSE = 0.001f;
constexpr uint32_t IMPULSE_FRAMES = 4096;
constexpr float SILENT_DB = -120.0f;
constexpr double TWO_PI = 6.283185307179586;
// The sample-and-hold shape draws from the tables; a fixed seed gives a fixed picture.
constexpr uint64_t PICTURE_SEED = 1;

// The voice's filters in the order it runs them, with their switches and parameters.
struct PictureFilter {
  int on, cutoff, resonance;
  FilterMode mode;
};
constexpr PictureFilter VOICE_FILTERS[] = {
    {LOWPASS_ON, LOWPASS_CUTOFF, LOWPASS_RESO, FILTER_LOWPASS},
    {HIGHPASS_ON, HIGHPASS_CUTOFF, HIGHPASS_RESO, FILTER_HIGHPASS},
    {BANDPASS_ON, BANDPASS_CUTOFF, BANDPASS_Q, FILTER_BANDPASS},
    {NOTCH_ON, NOTCH_CUTOFF, NOTCH_Q, FILTER_NOTCH},
};

InstrumentParams paramsOf(const uint8_t bytes[PARAM_COUNT]) {
  InstrumentParams params;
  for (int j = 0; j < PARAM_COUNT; ++j) params[j] = storedValue(bytes[j]);
  return params;
}

// Block values to evenly spaced picture points, each point the block it falls in.
void spread(const float* blocks, int count, PictureCurve& curve) {
  // The first point takes the first block and the last point the last: with 320 blocks, point 159
  // reads 159 * 319 / 159 = 319. Fewer blocks than points repeat values, and no blocks give a flat
  // zero.
  for (int i = 0; i < PICTURE_POINTS; ++i) {
    int block = count <= 1 ? 0 : static_cast<int>(static_cast<long>(i) * (count - 1) / (PICTURE_POINTS - 1));
    curve.y[i] = count > 0 ? blocks[block] : 0.0f;
  }
  curve.span = static_cast<float>(count) * BLOCK_MS;
}

// Sizes the scratch both envelopeCurve and lfoCurve write to. LFO_LONGEST_MS must stay within
// ENVELOPE_LONGEST_MS, or an LFO curve could overrun it.
constexpr int MOST_BLOCKS = static_cast<int>(ENVELOPE_LONGEST_MS / BLOCK_MS) + 1;

}  // namespace

struct PanelPictures {
  SynthTables tables;
  alignas(16) float left[IMPULSE_FRAMES];
  alignas(16) float right[IMPULSE_FRAMES];
  float blocks[MOST_BLOCKS];
};

// The caller owns the result and gives it back to destroyPanelPictures.
PanelPictures* createPanelPictures() {
  PanelPictures* pictures = new (std::nothrow) PanelPictures;
  if (pictures == nullptr) return nullptr;
  RandomSource source = seededSource(PICTURE_SEED);
  fillTables(pictures->tables, source);
  pictures->tables.sampleRate = PICTURE_RATE;
  return pictures;
}

void destroyPanelPictures(PanelPictures* pictures) { delete pictures; }

void envelopeCurve(PanelPictures& pictures, const uint8_t bytes[PARAM_COUNT], int base,
                   PictureCurve& curve) {
  const InstrumentParams params = paramsOf(bytes);
  Envelope envelope;
  resetEnvelope(envelope);
  int count = 0;
  float heldMs = 0.0f;
  bool released = false;
  while (count < MOST_BLOCKS && !envelopeFinished(envelope)) {
    // The hold time counts from the first block that finds the envelope in sustain, so a long
    // attack or decay is drawn whole. With blocks of 10 ms the release would begin at the 40th
    // such block. The released flag keeps the release from being started twice.
    if (!released && envelope.stage == ENV_SUSTAIN) {
      heldMs += BLOCK_MS;
      if (heldMs >= ENVELOPE_HOLD_MS) {
        releaseEnvelope(envelope);
        released = true;
      }
    }
    pictures.blocks[count++] = updateEnvelope(pictures.tables, params, envelope, 1.0f, base, PICTURE_BLOCK);
  }
  spread(pictures.blocks, count, curve);
}

void lfoCurve(PanelPictures& pictures, const uint8_t bytes[PARAM_COUNT], int base, PictureCurve& curve) {
  const InstrumentParams params = paramsOf(bytes);
  const LfoSettings settings = setLfo(PICTURE_RATE, params, 1.0f, base, PICTURE_BLOCK);
  const float longest = LFO_LONGEST_MS / BLOCK_MS;
  // The step is the phase advance per block in radians, so a step of 0.0628 gives about 100 blocks
  // a period and 200 for the picture. A step of zero has no period and falls back to the longest
  // span.
  float periodBlocks = settings.step > 0.0f ? static_cast<float>(TWO_PI) / settings.step : longest;
  int count = static_cast<int>(std::ceil(LFO_PERIODS * periodBlocks));
  if (!(count <= longest)) count = static_cast<int>(longest);
  if (count < 2) count = 2;
  Lfo lfo = {0.0f};
  for (int b = 0; b < count; ++b) pictures.blocks[b] = updateLfo(pictures.tables, params, lfo, 1.0f, base, PICTURE_BLOCK);
  spread(pictures.blocks, count, curve);
}

// Runs the impulse in place through each switched-on filter, so one filter's output is the next
// one's input, then measures the left channel's spectrum. Both channels get the same impulse.
void filterResponse(PanelPictures& pictures, const uint8_t bytes[PARAM_COUNT], PictureCurve& curve) {
  const InstrumentParams params = paramsOf(bytes);
  for (uint32_t i = 0; i < IMPULSE_FRAMES; ++i) pictures.left[i] = pictures.right[i] = 0.0f;
  pictures.left[0] = pictures.right[0] = IMPULSE;
  StereoBuffer buffer = {pictures.left, pictures.right};
  for (const PictureFilter& stage : VOICE_FILTERS) {
    if (!switchOn(params[stage.on])) continue;
    // A fresh record: the picture is the response from silence.
    Filter* filter = createFilter();
    // Without memory for its record, a filter is left out of the curve.
    if (filter == nullptr) continue;
    setFilterCoefficients(pictures.tables, *filter, params[stage.cutoff], params[stage.resonance], stage.mode);
    processFilter(*filter, stage.mode, buffer, IMPULSE_FRAMES);
    destroyFilter(filter);
  }
  const double ratio = std::log(FILTER_PICTURE_HIGH_HZ / FILTER_PICTURE_LOW_HZ);
  for (int i = 0; i < PICTURE_POINTS; ++i) {
    // Equal steps in i are equal frequency ratios: i = 0 is 20 Hz, 53 is 200 Hz, 106 is 2000 Hz
    // and 159 is 20000 Hz.
    const double hz = FILTER_PICTURE_LOW_HZ * std::exp(ratio * i / (PICTURE_POINTS - 1));
    const double w = TWO_PI * hz / PICTURE_RATE;
    double re = 0.0, im = 0.0;
    // A direct Fourier sum at this one frequency, since the log-spaced points do not fall on the
    // even grid of an FFT. It costs 4096 sine and cosine pairs per point.
    for (uint32_t n = 0; n < IMPULSE_FRAMES; ++n) {
      re += pictures.left[n] * std::cos(w * n);
      im -= pictures.left[n] * std::sin(w * n);
    }
    // Dividing by the impulse's height makes an untouched impulse gain 1, which is 0 dB.
    const double gain = std::sqrt(re * re + im * im) / IMPULSE;
    // Zero gain has no logarithm, so it takes the floor value directly.
    const float db = gain > 0.0 ? static_cast<float>(20.0 * std::log10(gain)) : SILENT_DB;
    curve.y[i] = db < SILENT_DB ? SILENT_DB : db;
  }
  curve.span = 0.0f;
}
