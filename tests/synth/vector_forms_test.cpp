// The lane kernels in their two forms, SSE2 and AVX2, against each other bit for bit on
// the same inputs: the voice filters across voices, the unison copies (alone and with
// the low-pass inside their loop), the reverb's combs and all-passes, the mix and the
// block level, and the embedded song through the player. A processor without AVX2 has
// one form only: the tests skip there, and fail under CI, which must run both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "effects/effect_chain.h"
#include "effects/reverb.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "player/stereo_buffer.h"
#include "runtime/memory.h"
#include "runtime/vector_form.h"
#include "support/synth_fixture.h"
#include "synth/filter.h"
#include "synth/oscillator_low_pass.h"
#include "synth/params.h"
#include "synth/unison_oscillator.h"

namespace {

// Runs make under each form and gives its bytes; the form in use is restored after.
std::vector<std::vector<uint8_t>> underBothForms(const std::function<std::vector<uint8_t>()>& make) {
  const VectorForm before = vectorForm();
  std::vector<std::vector<uint8_t>> results;
  for (VectorForm form : {VECTOR_SSE2, VECTOR_AVX2}) {
    EXPECT_TRUE(forceVectorForm(form));
    results.push_back(make());
  }
  forceVectorForm(before);
  return results;
}

template <typename T>
void append(std::vector<uint8_t>& bytes, const T* data, size_t count) {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + count * sizeof(T));
}

struct FilterDeleter {
  void operator()(Filter* f) const { destroyFilter(f); }
};

class VectorForms : public SynthFixture {
 protected:
  void SetUp() override {
    if (avx2Available()) return;
    if (std::getenv("CI")) FAIL() << "CI must run on a processor with AVX2 to compare both forms";
    GTEST_SKIP() << "no AVX2 here: one form only";
  }

  // Names the kernel and the case on a difference; the first differing byte too.
  static void expectSame(const std::vector<std::vector<uint8_t>>& results, const std::string& what) {
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[0].size(), results[1].size()) << what;
    if (results[0] == results[1]) return;
    size_t at = 0;
    while (results[0][at] == results[1][at]) ++at;
    ADD_FAILURE() << what << ": SSE2 and AVX2 differ from byte " << at;
  }
};

// A pass of up to sixteen records (the eight-lane form's batch, eight at a time in SSE2).
TEST_F(VectorForms, VoiceFilterBatches) {
  for (FilterMode mode : {FILTER_LOWPASS, FILTER_NOTCH}) {
    for (uint32_t count : {9u, 12u, 16u}) {
      auto results = underBothForms([&] {
        std::mt19937 rng(count);
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f), setting(0.0f, 1.0f);
        std::unique_ptr<Filter, FilterDeleter> owned[FILTER_BATCH_MAX];
        Filter* records[FILTER_BATCH_MAX] = {};
        StereoBuffer buffers[FILTER_BATCH_MAX] = {};
        std::vector<float> data[FILTER_BATCH_MAX][2];
        for (uint32_t k = 0; k < count; ++k) {
          owned[k].reset(createFilter());
          setFilterCoefficients(*tables, *owned[k], setting(rng), setting(rng), mode);
          if (k != 10) records[k] = owned[k].get();
          for (auto& channel : data[k]) {
            channel.resize(512);
            for (float& x : channel) x = signal(rng);
          }
          buffers[k] = {data[k][0].data(), data[k][1].data()};
        }
        processFilterBatch(records, mode, buffers, count, 512);
        std::vector<uint8_t> bytes;
        for (uint32_t k = 0; k < count; ++k) {
          for (auto& channel : data[k]) append(bytes, channel.data(), channel.size());
          append(bytes, owned[k].get(), 1);
        }
        return bytes;
      });
      expectSame(results, "voice filter batch, mode " + std::to_string(mode) + ", " +
                              std::to_string(count) + " voices");
    }
  }
}

TEST_F(VectorForms, VoiceFiltersAcrossVoices) {
  const FilterMode modes[] = {FILTER_LOWPASS, FILTER_HIGHPASS, FILTER_BANDPASS, FILTER_NOTCH};
  for (FilterMode mode : modes) {
    for (uint32_t count : {1u, 3u, 4u, 5u, 8u}) {
      for (uint32_t frames : {512u, 13u, 7u}) {
        auto results = underBothForms([&] {
          std::mt19937 rng(count * 31 + frames);
          std::uniform_real_distribution<float> signal(-1.0f, 1.0f), setting(0.0f, 1.0f);
          std::unique_ptr<Filter, FilterDeleter> owned[FILTER_GROUP_MAX];
          Filter* records[FILTER_GROUP_MAX] = {};
          std::vector<float> data[FILTER_GROUP_MAX][2];
          for (uint32_t k = 0; k < count; ++k) {
            owned[k].reset(createFilter());
            setFilterCoefficients(*tables, *owned[k], setting(rng), setting(rng), mode);
            // Lane 1 stays off: it must stay untouched in both forms.
            if (k != 1) records[k] = owned[k].get();
            for (auto& channel : data[k]) {
              channel.resize(3 * frames);
              for (float& x : channel) x = signal(rng);
            }
          }
          for (uint32_t block = 0; block < 3; ++block) {
            StereoBuffer buffers[FILTER_GROUP_MAX] = {};
            for (uint32_t k = 0; k < count; ++k)
              buffers[k] = {data[k][0].data() + block * frames, data[k][1].data() + block * frames};
            processFilterLanes(records, mode, buffers, frames);
          }
          std::vector<uint8_t> bytes;
          for (uint32_t k = 0; k < count; ++k) {
            for (auto& channel : data[k]) append(bytes, channel.data(), channel.size());
            append(bytes, owned[k].get(), 1);
          }
          return bytes;
        });
        expectSame(results, "voice filters, mode " + std::to_string(mode) + ", " +
                                std::to_string(count) + " voices, " + std::to_string(frames) +
                                " frames");
      }
    }
  }
}

// A block of the oscillator made by hand: random wave, phases and steps, so that the
// copies' phases wrap at every rate, and steps above 1 for the rare second wrap.
OscillatorBlock handBlock(std::mt19937& rng, WavetableGenerator& generator, uint32_t copies,
                          float stepScale) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), signal(-1.0f, 1.0f);
  for (auto& sample : generator.wave) sample.re = signal(rng);
  for (auto& phases : generator.unisonPhases) {
    phases[0] = unit(rng);
    phases[1] = unit(rng) * 1.1f;
  }
  OscillatorBlock block = {};
  block.audible = true;
  block.copies = copies;
  block.drive = 1.0f + 3.0f * unit(rng);
  for (uint32_t u = 0; u < copies; ++u) {
    block.steps[u][0] = stepScale * unit(rng);
    block.steps[u][1] = stepScale * unit(rng);
  }
  block.targetGain[0] = unit(rng);
  block.targetGain[1] = unit(rng);
  block.gainDelta[0] = (block.targetGain[0] - 0.5f) / 512.0f;
  block.gainDelta[1] = (block.targetGain[1] - 0.25f) / 512.0f;
  return block;
}

TEST_F(VectorForms, UnisonCopies) {
  for (bool withLowPass : {false, true}) {
    for (uint32_t copies = 1; copies <= UNISON_MAX; ++copies) {
      for (float stepScale : {0.05f, 1.0f, 2.5f}) {
        for (uint32_t frames : {512u, 300u, 7u}) {
          auto results = underBothForms([&] {
            std::mt19937 rng(copies * 7 + frames);
            auto generator = std::make_unique<WavetableGenerator>();
            const OscillatorBlock block = handBlock(rng, *generator, copies, stepScale);
            std::unique_ptr<Filter, FilterDeleter> lowPass(createFilter());
            setFilterCoefficients(*tables, *lowPass, 0.4f, 0.6f, FILTER_LOWPASS);
            std::vector<float> left(frames, 0.25f), right(frames, -0.125f);
            float gains[2] = {0.5f, 0.25f};
            if (withLowPass) {
              renderOscillatorWithLowPass(block, *generator, gains, *lowPass,
                                          {left.data(), right.data()}, frames);
            } else {
              renderOscillator(block, *generator, gains, {left.data(), right.data()}, frames);
            }
            std::vector<uint8_t> bytes;
            append(bytes, left.data(), frames);
            append(bytes, right.data(), frames);
            append(bytes, generator.get(), 1);
            append(bytes, gains, 2);
            append(bytes, lowPass.get(), 1);
            return bytes;
          });
          expectSame(results, std::string("unison copies") + (withLowPass ? " with low-pass, " : ", ") +
                                  std::to_string(copies) + " copies, step scale " +
                                  std::to_string(stepScale) + ", " + std::to_string(frames) +
                                  " frames");
        }
      }
    }
  }
}

TEST_F(VectorForms, ReverbCombsAndAllPasses) {
  // Block sizes that put the lines' wraps at every offset, a run longer than the
  // shortest comb, and a few frames.
  const uint32_t blocks[] = {512, 300, 1117, 7, 512, 2048, 13};
  for (float size : {0.2f, 0.9f}) {
    for (float damp : {0.0f, 0.6f}) {
      auto results = underBothForms([&] {
        std::mt19937 rng(static_cast<uint32_t>(size * 100 + damp * 10));
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
        InstrumentParams params = {};
        params[REVERB_SIZE] = size;
        params[REVERB_DAMP] = damp;
        params[REVERB_WET] = 0.7f;
        params[REVERB_WIDTH] = 0.3f;
        void* state = createReverb();
        std::vector<uint8_t> bytes;
        for (uint32_t frames : blocks) {
          std::vector<float> left(frames), right(frames);
          for (float& x : left) x = signal(rng);
          for (float& x : right) x = signal(rng);
          processReverb(state, 44100, params, {left.data(), right.data()}, frames);
          append(bytes, left.data(), frames);
          append(bytes, right.data(), frames);
        }
        append(bytes, static_cast<const Reverb*>(state), 1);
        destroyEffect(state);
        return bytes;
      });
      expectSame(results, "reverb, size " + std::to_string(size) + " damp " + std::to_string(damp));
    }
  }
}

TEST_F(VectorForms, MixAndBlockLevel) {
  // Amplitudes whose absolute sums fall far from, near and on each side of the flag's
  // threshold of 1, so that both the quick and the exact sum decide it.
  for (uint32_t count : {512u, 511u, 9u, 3u, 0u}) {
    for (float amplitude : {0.0f, 1e-4f, 0.95f / 1024.0f, 1.0f / 1024.0f, 1.05f / 1024.0f, 0.5f}) {
      for (bool ontoCleared : {false, true}) {
        auto results = underBothForms([&] {
          std::mt19937 rng(count + static_cast<uint32_t>(amplitude * 1e6f));
          std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
          std::vector<float> srcL(count), srcR(count), dstL(count), dstR(count);
          for (float& x : srcL) x = amplitude * (1.0f + 0.01f * signal(rng));
          for (float& x : srcR) x = -amplitude * (1.0f + 0.01f * signal(rng));
          for (float& x : dstL) x = signal(rng);
          for (float& x : dstR) x = signal(rng);
          const bool sounds =
              mixInto({dstL.data(), dstR.data()}, {srcL.data(), srcR.data()}, count, 0.7f, ontoCleared);
          float levels[2] = {};
          if (count > 0) blockLevel({dstL.data(), dstR.data()}, &levels[0], &levels[1], count);
          float sourceLevels[2] = {};
          if (count > 0) blockLevel({srcL.data(), srcR.data()}, &sourceLevels[0], &sourceLevels[1], count);
          std::vector<uint8_t> bytes;
          append(bytes, dstL.data(), count);
          append(bytes, dstR.data(), count);
          append(bytes, &sounds, 1);
          append(bytes, levels, 2);
          append(bytes, sourceLevels, 2);
          return bytes;
        });
        expectSame(results, "mix and block level, " + std::to_string(count) + " frames, amplitude " +
                                std::to_string(amplitude));
      }
    }
  }
}

// Every kernel as the song uses them: the embedded song's first 20 seconds through the
// player on one thread and on four.
TEST_F(VectorForms, EmbeddedSongThroughThePlayer) {
  for (uint32_t threads : {1u, 4u}) {
    auto results = underBothForms([&] {
      Player* player = createEmbeddedSongPlayer(seededSource(20261224));
      int16_t* samples = nullptr;
      const uint32_t count = renderSong(*player, 20.0f, &samples, nullptr, threads);
      EXPECT_GT(count, 20u * 44100u);
      std::vector<uint8_t> bytes;
      append(bytes, samples, count);
      // Everything goes back, so that a leak checker sees only real leaks.
      heapFree(samples);
      destroyPlayer(*player);
      heapFree(player);
      return bytes;
    });
    expectSame(results, "the embedded song on " + std::to_string(threads) + " threads");
  }
}

}  // namespace
