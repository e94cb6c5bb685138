// Throughput of the units that cost the most per block: the unison oscillator, each
// filter mode, each effect kind, the spectrum build and the transform.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "effects/effect_chain.h"
#include "runtime/vector_form.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"
#include "synth/oscillator_low_pass.h"
#include "synth/random.h"
#include "synth/unison_oscillator.h"
#include "synth/wavetable.h"

namespace bench {

namespace {

constexpr float PARAM_MIDDLE = 0.5f;
constexpr float VOICE_FREQUENCY = 220.0f;

InstrumentParams middleParams() {
  InstrumentParams params;
  for (float& value : params.values) value = PARAM_MIDDLE;
  return params;
}

// A voice at 220 Hz with unmodulated slots and a wave of real content.
std::unique_ptr<Voice> makeVoice(const SynthTables& tables, const InstrumentParams& params) {
  auto voice = std::make_unique<Voice>();
  initModMatrix(voice->modMatrix);
  initWavetable(voice->oscillator);
  RandomSource random = seededSource(1);
  resetOscillator(voice->oscillator, random);
  voice->frequency = VOICE_FREQUENCY;
  regenerateWave(tables, params, voice->modMatrix, voice->oscillator, voice->frequency);
  return voice;
}

// Items are frames × unison voices.
void BM_UnisonOscillator(benchmark::State& state) {
  auto player = makePlayer();
  InstrumentParams params = middleParams();
  params[UNISON_COUNT] = 1.0f;   // all ten copies
  auto voice = makeVoice(player->tables, params);
  TestBlock out;
  for (auto _ : state) {
    const OscillatorBlock block = setOscillator(player->tables, params, voice->modMatrix,
                                                voice->frequency, voice->channelGain, 1.0f,
                                                BLOCK_FRAMES);
    renderOscillator(block, voice->oscillator, voice->channelGain, out.buffer(), BLOCK_FRAMES);
    benchmark::DoNotOptimize(out.left.data());
  }
  state.SetItemsProcessed(state.iterations() * BLOCK_FRAMES * UNISON_MAX);
}
BENCHMARK(BM_UnisonOscillator);

// A voice rendered alone, six copies and its low-pass: the ladder after the oscillator,
// or inside its frame loop as the export's single-voice jobs run it. Items are frames.
void BM_OscillatorAndLowPass(benchmark::State& state, bool inside) {
  constexpr float SIX_COPIES = 5.0f / 9.0f;
  auto player = makePlayer();
  InstrumentParams params = middleParams();
  params[UNISON_COUNT] = SIX_COPIES;
  auto voice = makeVoice(player->tables, params);
  Filter* lowPass = createFilter();
  TestBlock out;
  for (auto _ : state) {
    setFilterCoefficients(player->tables, *lowPass, PARAM_MIDDLE, 0.3f, FILTER_LOWPASS);
    const OscillatorBlock block = setOscillator(player->tables, params, voice->modMatrix,
                                                voice->frequency, voice->channelGain, 1.0f,
                                                BLOCK_FRAMES);
    if (inside) {
      renderOscillatorWithLowPass(block, voice->oscillator, voice->channelGain, *lowPass,
                                  out.buffer(), BLOCK_FRAMES);
    } else {
      renderOscillator(block, voice->oscillator, voice->channelGain, out.buffer(), BLOCK_FRAMES);
      processFilter(*lowPass, FILTER_LOWPASS, out.buffer(), BLOCK_FRAMES);
    }
    benchmark::DoNotOptimize(out.left.data());
  }
  destroyFilter(lowPass);
  state.SetItemsProcessed(state.iterations() * BLOCK_FRAMES);
}
BENCHMARK_CAPTURE(BM_OscillatorAndLowPass, apart, false);
BENCHMARK_CAPTURE(BM_OscillatorAndLowPass, inside, true);

// Items are stereo frames; coefficients are set once per block, as the voice does.
void BM_Filter(benchmark::State& state, FilterMode mode) {
  auto player = makePlayer();
  Filter* filter = createFilter();
  TestBlock block;
  for (auto _ : state) {
    setFilterCoefficients(player->tables, *filter, PARAM_MIDDLE, 0.3f, mode);
    processFilter(*filter, mode, block.buffer(), BLOCK_FRAMES);
    benchmark::DoNotOptimize(block.left.data());
  }
  destroyFilter(filter);
  state.SetItemsProcessed(state.iterations() * BLOCK_FRAMES);
}
BENCHMARK_CAPTURE(BM_Filter, lowpass, FILTER_LOWPASS);
BENCHMARK_CAPTURE(BM_Filter, highpass, FILTER_HIGHPASS);
BENCHMARK_CAPTURE(BM_Filter, bandpass, FILTER_BANDPASS);
BENCHMARK_CAPTURE(BM_Filter, notch, FILTER_NOTCH);

// A fresh input for every block (the 4 KB copy is timed with the effect): processing
// the same block again and again would feed an effect its own output.
void copySignal(const TestBlock& from, TestBlock& to) {
  std::copy(from.left.begin(), from.left.end(), to.left.begin());
  std::copy(from.right.begin(), from.right.end(), to.right.begin());
}

// The lane kernels in each form, side by side: a row per kernel and form, the SSE2 row
// first. The AVX2 rows report an error on a processor without AVX2.
enum LaneKernel { VOICE_LOWPASS, VOICE_LOWPASS_16, VOICE_HIGHPASS, VOICE_NOTCH, UNISON_COPIES, REVERB, MIX, LEVEL };

void BM_LaneKernel(benchmark::State& state, LaneKernel kernel, VectorForm form) {
  const VectorForm before = vectorForm();
  if (!forceVectorForm(form)) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  auto player = makePlayer();
  InstrumentParams params = middleParams();
  params[UNISON_COUNT] = 1.0f;   // all ten copies
  auto voice = makeVoice(player->tables, params);
  Filter* filters[FILTER_BATCH_MAX];
  std::vector<TestBlock> blocks(FILTER_BATCH_MAX);
  StereoBuffer buffers[FILTER_BATCH_MAX];
  const FilterMode mode = kernel == VOICE_HIGHPASS ? FILTER_HIGHPASS
                          : kernel == VOICE_NOTCH  ? FILTER_NOTCH
                                                   : FILTER_LOWPASS;
  for (uint32_t k = 0; k < FILTER_BATCH_MAX; ++k) {
    filters[k] = createFilter();
    setFilterCoefficients(player->tables, *filters[k], 0.2f + 0.04f * float(k), 0.3f, mode);
    buffers[k] = blocks[k].buffer();
  }
  void* reverb = effectCreate[EFFECT_REVERB]();
  TestBlock source, out;
  float left = 0.0f, right = 0.0f;
  for (auto _ : state) {
    switch (kernel) {
      case VOICE_LOWPASS:
      case VOICE_HIGHPASS:
      case VOICE_NOTCH: processFilterLanes(filters, mode, buffers, BLOCK_FRAMES); break;
      case VOICE_LOWPASS_16:
        processFilterBatch(filters, mode, buffers, FILTER_BATCH_MAX, BLOCK_FRAMES);
        break;
      case UNISON_COPIES: {
        const OscillatorBlock block = setOscillator(player->tables, params, voice->modMatrix,
                                                    voice->frequency, voice->channelGain, 1.0f,
                                                    BLOCK_FRAMES);
        renderOscillator(block, voice->oscillator, voice->channelGain, out.buffer(), BLOCK_FRAMES);
        break;
      }
      case REVERB:
        copySignal(source, out);
        effectProcess[EFFECT_REVERB](reverb, player->tables.sampleRate, params, out.buffer(),
                                     BLOCK_FRAMES);
        break;
      case MIX: mixInto(out.buffer(), source.buffer(), BLOCK_FRAMES, 0.3f); break;
      case LEVEL: blockLevel(source.buffer(), &left, &right, BLOCK_FRAMES); break;
    }
    benchmark::DoNotOptimize(out.left.data());
    benchmark::DoNotOptimize(blocks[0].left.data());
    benchmark::DoNotOptimize(left);
  }
  destroyEffect(reverb);
  for (Filter* filter : filters) destroyFilter(filter);
  forceVectorForm(before);
  // Items: voice frames for the filters, frames for the others.
  const bool filtersRow = kernel == VOICE_LOWPASS || kernel == VOICE_HIGHPASS || kernel == VOICE_NOTCH;
  const uint32_t voices = kernel == VOICE_LOWPASS_16 ? FILTER_BATCH_MAX : filtersRow ? FILTER_GROUP_MAX : 1;
  state.SetItemsProcessed(state.iterations() * BLOCK_FRAMES * voices);
}
BENCHMARK_CAPTURE(BM_LaneKernel, voice_lowpass_x8/sse2, VOICE_LOWPASS, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, voice_lowpass_x8/avx2, VOICE_LOWPASS, VECTOR_AVX2);
BENCHMARK_CAPTURE(BM_LaneKernel, voice_lowpass_x16/sse2, VOICE_LOWPASS_16, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, voice_lowpass_x16/avx2, VOICE_LOWPASS_16, VECTOR_AVX2);
BENCHMARK_CAPTURE(BM_LaneKernel, voice_highpass_x8/sse2, VOICE_HIGHPASS, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, voice_highpass_x8/avx2, VOICE_HIGHPASS, VECTOR_AVX2);
BENCHMARK_CAPTURE(BM_LaneKernel, voice_notch_x8/sse2, VOICE_NOTCH, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, voice_notch_x8/avx2, VOICE_NOTCH, VECTOR_AVX2);
BENCHMARK_CAPTURE(BM_LaneKernel, unison_copies_x10/sse2, UNISON_COPIES, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, unison_copies_x10/avx2, UNISON_COPIES, VECTOR_AVX2);
BENCHMARK_CAPTURE(BM_LaneKernel, reverb/sse2, REVERB, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, reverb/avx2, REVERB, VECTOR_AVX2);
BENCHMARK_CAPTURE(BM_LaneKernel, mix/sse2, MIX, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, mix/avx2, MIX, VECTOR_AVX2);
BENCHMARK_CAPTURE(BM_LaneKernel, block_level/sse2, LEVEL, VECTOR_SSE2);
BENCHMARK_CAPTURE(BM_LaneKernel, block_level/avx2, LEVEL, VECTOR_AVX2);

// Items are stereo frames of one effect kind with every parameter at its middle.
void BM_Effect(benchmark::State& state, EffectType kind) {
  auto player = makePlayer();
  const InstrumentParams params = middleParams();
  void* effect = effectCreate[kind]();
  TestBlock source;
  TestBlock block;
  for (auto _ : state) {
    copySignal(source, block);
    effectProcess[kind](effect, player->tables.sampleRate, params, block.buffer(), BLOCK_FRAMES);
    benchmark::DoNotOptimize(block.left.data());
  }
  destroyEffect(effect);
  state.SetItemsProcessed(state.iterations() * BLOCK_FRAMES);
}
BENCHMARK_CAPTURE(BM_Effect, distortion, EFFECT_DISTORTION);
BENCHMARK_CAPTURE(BM_Effect, delay, EFFECT_DELAY);
BENCHMARK_CAPTURE(BM_Effect, chorus, EFFECT_CHORUS);
BENCHMARK_CAPTURE(BM_Effect, flanger, EFFECT_FLANGER);
BENCHMARK_CAPTURE(BM_Effect, reverb, EFFECT_REVERB);
BENCHMARK_CAPTURE(BM_Effect, formant, EFFECT_FORMANT);
BENCHMARK_CAPTURE(BM_Effect, equalizer, EFFECT_EQUALIZER);

// Items are spectrum builds with every partial, the cache cleared before each.
void BM_SpectrumBuild(benchmark::State& state) {
  auto player = makePlayer();
  InstrumentParams params = middleParams();
  params[SPEC_PARTIALS] = 1.0f;
  auto voice = makeVoice(player->tables, params);
  for (auto _ : state) {
    initWavetable(voice->oscillator);
    buildSpectrum(player->tables, params, voice->modMatrix, voice->oscillator, 1.0f);
    benchmark::DoNotOptimize(voice->oscillator.magnitudes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpectrumBuild);

// Items are 512-point transforms, as the wave's regeneration makes them.
void BM_Fft(benchmark::State& state) {
  auto player = makePlayer();
  auto voice = makeVoice(player->tables, middleParams());
  const std::vector<Complex> wave(voice->oscillator.wave, voice->oscillator.wave + WAVE_SIZE);
  Complex* data = voice->oscillator.wave;
  for (auto _ : state) {
    std::copy(wave.begin(), wave.end(), data);   // unscaled, repeated transforms overflow
    waveTransform(player->tables, data);
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fft);

}  // namespace

}  // namespace bench
