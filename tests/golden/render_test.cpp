// Golden renders: short songs that each let one unit of sound be heard on its own, plus
// the embedded song in full, rendered at a fixed seed exactly as `brrender --seed` does
// and compared with the digests in golden_digests.txt. Any change of sound fails here,
// and the digests of every stretch of 64 blocks name the first stretch that changed.
// The embedded song is also checked through brrender itself, on one and more threads.
//
// A deliberate change of sound regenerates the digests:
//   make golden      (BR_UPDATE_GOLDEN=1 build/test_golden_render, one process)
// and the commit that carries the new digests says why the sound changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "support/test_process.h"
#include "player/player_fixture.h"
#include "app/song_player.h"
#include "runtime/memory.h"
#include "song/lumentide.h"
#include "support/song_builder.h"
#include "synth/instrument.h"
#include "synth/params.h"

namespace {

constexpr uint64_t SEED = 20261224;
constexpr int AUDIBLE_PEAK = 300;   // about -40 dBFS
const char* const DIGEST_FILE = BR_SOURCE_DIR "/tests/golden/golden_digests.txt";
constexpr uint32_t STRETCH_BLOCKS = 64;
constexpr uint32_t BLOCK_SAMPLES = 2 * BLOCK_FRAMES;   // 16-bit values of a stereo block
constexpr uint32_t STRETCH_SAMPLES = STRETCH_BLOCKS * BLOCK_SAMPLES;
constexpr char STRETCH_KEY[] = "stretch";
constexpr float SAMPLE_RATE = 44100.0f;

// Stored bytes that decode to a modulation source, target or effect kind.
uint8_t sourceByte(int source) { return uint8_t(source * 100 / 14.0 + 0.5); }
uint8_t targetByte(int target) { return uint8_t(target * 100 / 39.0 + 0.5); }
uint8_t effectByte(int kind) { return uint8_t(kind * 10); }

enum Source { LFO1 = 1, LFO2 = 2, ENV1 = 3, ENV2 = 4 };
enum Target {
  T_SPEC_WIDTH = 1, T_SPEC_ROLLOFF = 2, T_OSC_LEVEL = 5, T_PITCH = 6, T_PAN = 7,
  T_NOISE_LEVEL = 11, T_LOWPASS_CUTOFF = 12, T_SLOT1_SCALE = 22, T_LFO1_DEPTH = 30
};
enum Kind { DISTORTION = 1, DELAY = 2, CHORUS = 3, FLANGER = 4, REVERB = 5, FORMANT = 6, EQUALIZER = 7 };

// A plain voice: one oscillator at medium level, sixteen voices, everything else off.
TestTrack plainTrack() {
  TestTrack t = neutralTrack();
  for (int k = 0; k < 8; ++k) t.params[modSource(k)] = 0;
  for (int k = 0; k < 10; ++k) t.params[fxType(k)] = 0;
  for (int p : {LOWPASS_ON, HIGHPASS_ON, BANDPASS_ON, NOTCH_ON, NOISE_LEVEL, UNISON_COUNT,
                GLIDE_TIME, PITCH_JITTER, OSC_FIXED_FREQ, OSC_DETUNE, OSC_DRIVE}) {
    t.params[p] = 0;
  }
  t.params[VOICE_COUNT] = 100;
  return t;
}

void route(TestTrack& t, int slot, int source, uint8_t amount, int target) {
  t.params[modSource(slot)] = sourceByte(source);
  t.params[modAmount(slot)] = amount;
  t.params[modTarget(slot)] = targetByte(target);
}

// A short phrase: a held chord under a run of short notes, about two seconds at 125 bpm.
TestTrack withPhrase(TestTrack t) {
  addNote(t, 0, 24, 48, 100);
  addNote(t, 0, 24, 55, 90);
  const uint8_t run[] = {60, 63, 67, 70, 72, 67, 63, 60};
  for (int i = 0; i < 8; ++i) addNote(t, uint32_t(2 * i), 2, run[i], uint8_t(60 + 8 * i));
  return t;
}

using Settings = std::initializer_list<std::pair<int, uint8_t>>;

TestTrack with(TestTrack t, Settings settings) {
  for (auto [index, value] : settings) t.params[index] = value;
  return t;
}

TestTrack withEffect(int kind, Settings settings) {
  TestTrack t = with(plainTrack(), settings);
  t.params[FX1_TYPE] = effectByte(kind);
  return withPhrase(t);
}

struct GoldenSong {
  const char* name;
  std::function<std::vector<uint8_t>()> song;
  float seconds;                                   // 0: the song's own length
  std::function<void(Player&, uint32_t block)> perBlock;   // optional mid-render change
};

void PrintTo(const GoldenSong& song, std::ostream* out) { *out << song.name; }

std::vector<GoldenSong> goldenSongs() {
  std::vector<GoldenSong> songs;
  auto add = [&](const char* name, TestTrack t, float seconds = 3.0f) {
    songs.push_back({name, [t] { return buildSong(125, {t}); }, seconds, nullptr});
  };

  add("oscillator_spectrum",
      withPhrase(with(plainTrack(), {{SPEC_PARTIALS, 80}, {SPEC_WIDTH, 30}, {SPEC_ROLLOFF, 20},
                                     {SPEC_STRETCH, 25}, {SPEC_PHASE_DRIFT, 90}})));
  add("unison", withPhrase(with(plainTrack(), {{UNISON_COUNT, 100}, {UNISON_SPREAD, 60},
                                               {OSC_DETUNE, 30}, {OSC_DRIVE, 40}})));
  add("noise", withPhrase(with(plainTrack(), {{OSC_LEVEL, 0}, {NOISE_LEVEL, 70},
                                              {NOISE_FREQ, 60}, {NOISE_WIDTH, 30}})));

  struct FilterCase { const char* name; int on, cutoff, resonance; uint8_t c, r; };
  const FilterCase filters[] = {
      {"filter_lowpass", LOWPASS_ON, LOWPASS_CUTOFF, LOWPASS_RESO, 45, 80},
      {"filter_highpass", HIGHPASS_ON, HIGHPASS_CUTOFF, HIGHPASS_RESO, 40, 60},
      {"filter_bandpass", BANDPASS_ON, BANDPASS_CUTOFF, BANDPASS_Q, 50, 70},
      {"filter_notch", NOTCH_ON, NOTCH_CUTOFF, NOTCH_Q, 30, 50},
  };
  for (const FilterCase& f : filters) {
    TestTrack t = plainTrack();
    t.params[NOISE_LEVEL] = 40;
    t.params[f.on] = 100;
    t.params[f.cutoff] = f.c;
    t.params[f.resonance] = f.r;
    add(f.name, withPhrase(t));
  }

  TestTrack envelopes = plainTrack();
  envelopes.params[LOWPASS_ON] = 100;
  envelopes.params[LOWPASS_CUTOFF] = 70;
  for (int i = 0; i < 5; ++i) {
    envelopes.params[ENV1_ATTACK + i] = uint8_t(std::vector<int>{30, 50, 40, 60, 100}[i]);
    envelopes.params[ENV2_ATTACK + i] = uint8_t(std::vector<int>{10, 70, 20, 40, 50}[i]);
  }
  route(envelopes, 0, ENV1, 50, T_OSC_LEVEL);
  route(envelopes, 1, ENV2, 50, T_LOWPASS_CUTOFF);
  add("envelopes", withPhrase(envelopes));

  TestTrack lfos = plainTrack();
  lfos.params[LFO1_RATE] = 80;
  lfos.params[LFO1_DEPTH] = 60;
  lfos.params[LFO1_SHAPE] = 0;     // sine
  lfos.params[LFO2_RATE] = 60;
  lfos.params[LFO2_DEPTH] = 100;
  lfos.params[LFO2_SHAPE] = 75;    // square
  lfos.params[LFO1_RETRIGGER] = 100;
  route(lfos, 0, LFO1, 50, T_PITCH);
  route(lfos, 1, LFO2, 50, T_PAN);
  add("lfos", withPhrase(lfos));

  // Several slots on one target, a slot scaled by another, an LFO depth under an envelope.
  TestTrack modulation = plainTrack();
  modulation.params[ENV1_ATTACK] = 20;
  modulation.params[ENV1_DECAY] = 60;
  modulation.params[ENV1_SUSTAIN] = 50;
  modulation.params[LFO1_RATE] = 70;
  modulation.params[LFO1_DEPTH] = 80;
  modulation.params[LFO1_SHAPE] = 100;   // sample and hold
  route(modulation, 0, LFO1, 70, T_SPEC_WIDTH);
  route(modulation, 1, ENV1, 60, T_SLOT1_SCALE);
  route(modulation, 2, ENV1, 50, T_LFO1_DEPTH);
  route(modulation, 3, ENV1, 50, T_OSC_LEVEL);
  route(modulation, 4, LFO1, 40, T_OSC_LEVEL);
  route(modulation, 5, ENV1, 80, T_SPEC_ROLLOFF);
  add("modulation", withPhrase(modulation));

  // Two voices for many overlapping notes: each new note takes a sounding voice.
  TestTrack stealing = plainTrack();
  stealing.params[VOICE_COUNT] = 7;   // two voices
  stealing.params[ENV1_RELEASE] = 70;
  route(stealing, 0, ENV1, 50, T_OSC_LEVEL);
  for (int i = 0; i < 12; ++i) addNote(stealing, uint32_t(i), 6, uint8_t(48 + 3 * i));
  add("voice_stealing", stealing);

  add("effect_distortion", withEffect(DISTORTION, {{DIST_AMOUNT, 70}}));
  add("effect_delay", withEffect(DELAY, {{DELAY_LEFT, 62}, {DELAY_RIGHT, 75}, {DELAY_FEEDBACK, 60}}));
  add("effect_chorus", withEffect(CHORUS, {{CHORUS_RATE, 40}, {CHORUS_DEPTH, 60}, {CHORUS_GAIN, 70}}));
  add("effect_flanger", withEffect(FLANGER, {{FLANGER_SPEED, 1}, {FLANGER_SWEEP, 60},
                                              {FLANGER_DEPTH, 50}, {FLANGER_FEEDBACK, 60}}));
  add("effect_reverb", withEffect(REVERB, {{REVERB_SIZE, 80}, {REVERB_DAMP, 40},
                                            {REVERB_WET, 60}, {REVERB_WIDTH, 70}}));
  add("effect_formant", withEffect(FORMANT, {{FORMANT_VOWEL, 60}, {FORMANT_WET, 80}}));
  add("effect_equalizer", withEffect(EQUALIZER, {{EQ_LOW, 90}, {EQ_MID, 20}, {EQ_HIGH, 70}}));

  // A note, more than two seconds of silence that gates the chain off, another note.
  TestTrack gate = withEffect(REVERB, {{REVERB_SIZE, 90}, {REVERB_WET, 80}, {REVERB_WIDTH, 50}});
  addNote(gate, 48, 4, 67);
  add("silence_gate", gate, 5.0f);

  // The chain switching kinds mid-song: slot 1 steps through every kind, one per 16 blocks.
  TestTrack switching = withEffect(DISTORTION, {{DIST_AMOUNT, 50}, {DELAY_LEFT, 20},
                                                {DELAY_FEEDBACK, 50}, {REVERB_WET, 50},
                                                {FORMANT_WET, 60}, {EQ_LOW, 80}});
  songs.push_back({"chain_switching", [switching] { return buildSong(125, {switching}); }, 3.0f,
                   [](Player& player, uint32_t block) {
                     if (block % 16 == 0) {
                       player.instruments[0]->params[FX1_TYPE] = float((block / 16) % 8) * 0.1f;
                     }
                   }});

  songs.push_back({"lumentide", [] {
                     return std::vector<uint8_t>(LUMENTIDE_SONG, LUMENTIDE_SONG + LUMENTIDE_SONG_SIZE);
                   }, 0.0f, nullptr});
  return songs;
}

// FNV-1a over the little-endian bytes of the 16-bit samples: the WAV file's data chunk.
uint64_t digest(const int16_t* samples, uint32_t count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = uint16_t(samples[i]);
    for (uint8_t byte : {uint8_t(v & 0xff), uint8_t(v >> 8)}) {
      hash = (hash ^ byte) * 0x100000001b3ull;
    }
  }
  return hash;
}

// One digest per stretch of STRETCH_BLOCKS blocks, the last stretch what is left.
std::vector<uint64_t> stretchDigests(const int16_t* samples, uint32_t count) {
  std::vector<uint64_t> stretches;
  for (uint32_t at = 0; at < count; at += STRETCH_SAMPLES)
    stretches.push_back(digest(samples + at, std::min(STRETCH_SAMPLES, count - at)));
  return stretches;
}

struct Rendered {
  uint32_t count;
  uint64_t hash;
  std::vector<uint64_t> stretches;
  int peak = 0;   // largest sample magnitude: a golden song must be heard
};

Rendered digested(const int16_t* samples, uint32_t count) {
  return {count, digest(samples, count), stretchDigests(samples, count)};
}

std::string hexDigest(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Where a render departs from the stored one: the first stretch whose digest differs,
// as blocks and seconds.
std::string firstDifference(const Rendered& rendered, const Rendered& stored) {
  const size_t stretches = std::min(rendered.stretches.size(), stored.stretches.size());
  size_t first = 0;
  while (first < stretches && rendered.stretches[first] == stored.stretches[first]) ++first;
  if (first == stretches && rendered.stretches.size() == stored.stretches.size())
    return "every stretch of " + std::to_string(STRETCH_BLOCKS) + " blocks is as stored";
  const uint32_t firstBlock = uint32_t(first) * STRETCH_BLOCKS;
  const uint32_t blocks = (std::max(rendered.count, stored.count) + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES;
  const uint32_t lastBlock = std::min(firstBlock + STRETCH_BLOCKS, blocks) - 1;
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.2f s to %.2f s",
                double(firstBlock * BLOCK_FRAMES / SAMPLE_RATE),
                double((lastBlock + 1) * BLOCK_FRAMES / SAMPLE_RATE));
  return "first differing stretch: blocks " + std::to_string(firstBlock) + ".." +
         std::to_string(lastBlock) + " (" + seconds + ")";
}

int peakOf(const int16_t* samples, uint32_t count) {
  int peak = 0;
  for (uint32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int(samples[i])));
  return peak;
}

// The player is set up in brrender's order (tables, sample rate, song, volume), so the
// seeded counter is read at the same moments.
Rendered render(const GoldenSong& golden) {
  PlayerHolder holder(seededSource(SEED));
  holder.load(golden.song());
  Player& player = *holder.player;
  player.masterVolume = OUTPUT_MASTER_VOLUME;
  const float length = golden.seconds > 0.0f ? golden.seconds : songLength(player);
  if (!golden.perBlock) {
    int16_t* samples = nullptr;
    const uint32_t count = renderSong(player, length, &samples);
    Rendered result = digested(samples, count);
    result.peak = peakOf(samples, count);
    heapFree(samples);
    return result;
  }
  const uint32_t blocks = songBlockCount(player, length);
  std::vector<int16_t> pcm;
  startPlayback(player, 0.0f);
  for (uint32_t b = 0; b < blocks; ++b) {
    golden.perBlock(player, b);
    const int16_t* block = nullptr;
    renderBlock(player, &block);
    pcm.insert(pcm.end(), block, block + 2 * BLOCK_FRAMES);
  }
  stopPlayback(player);
  Rendered result = digested(pcm.data(), uint32_t(pcm.size()));
  result.peak = peakOf(pcm.data(), result.count);
  return result;
}

// Lines "NAME COUNT HASH" for whole songs, then "stretch NAME FIRST-BLOCK HASH" for each
// stretch of each song in order.
std::map<std::string, Rendered> storedDigests() {
  std::map<std::string, Rendered> stored;
  std::ifstream in(DIGEST_FILE);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash;
    uint32_t count = 0;
    fields >> name;
    if (name == STRETCH_KEY) {
      uint32_t firstBlock = 0;
      fields >> name >> firstBlock >> hash;
      std::vector<uint64_t>& stretches = stored[name].stretches;
      // Stretches out of order would name the wrong blocks: such a file holds none.
      if (firstBlock != stretches.size() * STRETCH_BLOCKS) {
        ADD_FAILURE() << DIGEST_FILE << ": stretch of " << name << " at block " << firstBlock
                      << " out of order";
        stretches.clear();
        continue;
      }
      stretches.push_back(std::stoull(hash, nullptr, 16));
      continue;
    }
    fields >> count >> hash;
    stored[name].count = count;
    stored[name].hash = std::stoull(hash, nullptr, 16);
  }
  return stored;
}

bool updating() {
  const char* flag = std::getenv("BR_UPDATE_GOLDEN");
  return flag != nullptr && std::string(flag) == "1";
}

// Rewrites the one line of the song in the digest file, keeping the others.
void store(const std::string& name, const Rendered& rendered) {
  std::map<std::string, Rendered> all = storedDigests();
  all[name] = rendered;
  std::ofstream out(DIGEST_FILE);
  out << "# name, 16-bit sample count, FNV-1a 64 of the samples' bytes (seed " << SEED << ")\n";
  for (const auto& [song, r] : all) out << song << " " << r.count << " " << hexDigest(r.hash) << "\n";
  out << "# " << STRETCH_KEY << ", name, first block of " << STRETCH_BLOCKS
      << " (the last stretch: the blocks left), FNV-1a 64 of their samples' bytes\n";
  for (const auto& [song, r] : all) {
    for (size_t i = 0; i < r.stretches.size(); ++i)
      out << STRETCH_KEY << " " << song << " " << i * STRETCH_BLOCKS << " "
          << hexDigest(r.stretches[i]) << "\n";
  }
}

class GoldenRender : public ::testing::TestWithParam<GoldenSong> {};

TEST_P(GoldenRender, MatchesTheStoredDigest) {
  const GoldenSong& golden = GetParam();
  const Rendered rendered = render(golden);
  ASSERT_GT(rendered.count, 0u);
  EXPECT_GT(rendered.peak, AUDIBLE_PEAK) << golden.name << " is (nearly) silent";
  EXPECT_LT(rendered.peak, 32767) << golden.name << " clips";
  if (updating()) {
    store(golden.name, rendered);
    GTEST_SKIP() << "stored the digest of " << golden.name;
  }
  const auto stored = storedDigests();
  const auto it = stored.find(golden.name);
  ASSERT_NE(it, stored.end()) << golden.name << " has no stored digest (BR_UPDATE_GOLDEN=1)";
  EXPECT_EQ(rendered.count, it->second.count) << golden.name;
  if (rendered.hash != it->second.hash) {
    ADD_FAILURE() << golden.name << ": the sound changed; " << firstDifference(rendered, it->second);
    return;
  }
  // The same song with other stretches: the file was edited by hand or half rewritten.
  EXPECT_TRUE(rendered.stretches == it->second.stretches)
      << golden.name << ": the stored stretches do not fit its digest; "
      << firstDifference(rendered, it->second);
}

INSTANTIATE_TEST_SUITE_P(Songs, GoldenRender, ::testing::ValuesIn(goldenSongs()),
                         [](const auto& info) { return std::string(info.param.name); });

// The export as shipped: brrender's file of the embedded song at the golden seed holds
// exactly the stored samples whatever the number of threads that render it (one, two,
// one per processor by default).
TEST(GoldenExport, BrrenderGivesTheEmbeddedSongsDigestOnEveryThreadCount) {
  if (updating()) GTEST_SKIP() << "checked against the stored digests only";
  const auto stored = storedDigests();
  const auto it = stored.find("lumentide");
  ASSERT_NE(it, stored.end()) << "lumentide has no stored digest (BR_UPDATE_GOLDEN=1)";
  for (const char* threads : {"--threads 1", "--threads 2", ""}) {
    test_process::ScratchDir dir;
    const std::string arguments = std::string("--seed ") + std::to_string(SEED) + " " + threads;
    const test_process::RunResult run = test_process::runProgram(BRRENDER_PATH, arguments, "", dir.path());
    ASSERT_EQ(run.exitCode, 0) << "brrender " << arguments << ": " << run.err;
    const std::vector<uint8_t> wav = test_process::readBytes(dir / "lumentide.wav");
    ASSERT_GE(wav.size(), 44u) << arguments;
    ASSERT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data") << arguments;
    const uint32_t dataBytes = test_process::u32At(wav, 40);
    ASSERT_EQ(wav.size(), 44u + dataBytes) << arguments;
    std::vector<int16_t> samples(dataBytes / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = int16_t(test_process::u16At(wav, 44 + 2 * i));
    const Rendered rendered = digested(samples.data(), uint32_t(samples.size()));
    EXPECT_EQ(rendered.count, it->second.count) << "brrender " << arguments;
    EXPECT_EQ(hexDigest(rendered.hash), hexDigest(it->second.hash))
        << "brrender " << arguments << ": " << firstDifference(rendered, it->second);
  }
}

}  // namespace
