// Every way the road is cut gives the same samples: one call for the whole block, voice
// groups of any size rendered in any order (as threads take them), the low-pass fused
// into a lone voice's oscillator or not, several instruments' voices sharing filter
// passes, and the voices of the next block rendered before the chain of this one. Each
// variant is a call of renderInstrument with other parts, over a table of patches; the
// threaded export of the same patches as a song must give one thread's samples too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "player/player_fixture.h"
#include "support/song_builder.h"
#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/synth_tables.h"
#include "synth/voice_pipeline.h"

namespace {

constexpr uint64_t SEED = 777;
constexpr uint32_t FRAMES = 512;
constexpr uint32_t BLOCKS = 48;
constexpr uint8_t ON = 100;
constexpr uint8_t KIND_STEP = 10;   // effect-kind bytes 10, 20, ... pick kinds 1, 2, ...

struct NoteAt {
  uint32_t block;
  uint8_t note;
  bool on;
};

struct RoadCase {
  std::string name;
  std::vector<std::pair<int, uint8_t>> params;   // over a patch of bytes 50, no effects
  std::vector<NoteAt> notes;
};

std::vector<NoteAt> chord(uint32_t voices, uint32_t releaseAt) {
  std::vector<NoteAt> notes;
  for (uint32_t v = 0; v < voices; ++v) {
    notes.push_back({v, static_cast<uint8_t>(48 + 5 * v), true});
    notes.push_back({releaseAt + v, static_cast<uint8_t>(48 + 5 * v), false});
  }
  return notes;
}

std::vector<RoadCase> roadCases() {
  std::vector<RoadCase> cases;
  const uint8_t copies[] = {0, 33, 56, 100};   // 1, 4, 6 and 10 unison copies
  const std::pair<const char*, int> filters[] = {
      {"lowpass", LOWPASS_ON}, {"highpass", HIGHPASS_ON}, {"bandpass", BANDPASS_ON},
      {"notch", NOTCH_ON}};
  for (const auto& [filter, on] : filters) {
    for (uint8_t unison : copies) {
      const std::string name = std::string(filter) + "_unison" + std::to_string(unison);
      cases.push_back({name + "_alone", {{on, ON}, {UNISON_COUNT, unison}}, chord(1, 30)});
      cases.push_back({name + "_chord", {{on, ON}, {UNISON_COUNT, unison}, {VOICE_COUNT, ON}},
                       chord(11, 20)});
    }
  }
  cases.push_back({"every_filter_noise",
                   {{LOWPASS_ON, ON}, {HIGHPASS_ON, ON}, {BANDPASS_ON, ON}, {NOTCH_ON, ON},
                    {NOISE_LEVEL, 80}, {UNISON_COUNT, 56}, {VOICE_COUNT, ON}},
                   chord(9, 25)});
  // Two voices for six notes: later notes steal held ones.
  cases.push_back({"stealing", {{LOWPASS_ON, ON}, {VOICE_COUNT, 7}, {UNISON_COUNT, 56}},
                   chord(6, 24)});
  for (int kind = 1; kind <= 7; ++kind) {
    cases.push_back({"effect" + std::to_string(kind),
                     {{fxType(0), static_cast<uint8_t>(KIND_STEP * kind)}, {LOWPASS_ON, ON},
                      {UNISON_COUNT, 56}},
                     chord(2, 12)});
  }
  return cases;
}

uint8_t patchByte(const RoadCase& c, int index) {
  for (const auto& [param, byte] : c.params)
    if (param == index) return byte;
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot)
    if (index == fxType(slot)) return 0;
  return 50;
}

// How one block is rendered: the road called with its parts. A variant may take the
// companion instrument's block along (its voices then share the passes); it says so.
using Variant = std::function<bool(const SynthTables&, InstrumentBlock&, InstrumentBlock*)>;

// Every draw of a case's render, from its seed: the test plays the player's part.
RandomSource caseRandom = MACHINE_COUNTER;

void callRoad(const SynthTables& tables, InstrumentBlock* block, RoadPart part) {
  InstrumentBlock* const blocks[] = {block};
  renderInstrument(tables, blocks, 1, part, FRAMES);
}

Variant wholeRoad(VoiceFusion fusion) {
  return [fusion](const SynthTables& tables, InstrumentBlock& block, InstrumentBlock*) {
    callRoad(tables, &block, {ROAD_VOICES, ROAD_CHAIN, 0, ALL_GROUPS, fusion});
    return false;
  };
}

// Groups of size voices each, last group first, then the voices' mix and the chain.
Variant inGroups(uint32_t size) {
  return [size](const SynthTables& tables, InstrumentBlock& block, InstrumentBlock*) {
    block.voices.groupSize = size;
    for (uint32_t g = groupCount(block.voices); g-- > 0;)
      callRoad(tables, &block,
               {ROAD_VOICES, ROAD_VOICES, static_cast<uint8_t>(g), 1, FUSE_LONE_VOICE});
    callRoad(tables, &block, {ROAD_MIX_VOICES, ROAD_CHAIN, 0, ALL_GROUPS, FUSE_LONE_VOICE});
    return false;
  };
}

Variant besideAnother() {
  return [](const SynthTables& tables, InstrumentBlock& block, InstrumentBlock* companion) {
    InstrumentBlock* const blocks[] = {companion, &block};
    renderInstrument(tables, blocks, 2, WHOLE_ROAD, FRAMES);
    return true;
  };
}

struct Rendering {
  std::vector<float> samples;   // BLOCKS blocks, left then right
};

struct InstrumentHolder {
  Instrument* instrument = createInstrument(caseRandom);
  ~InstrumentHolder() { destroyInstrument(instrument); }
};

void setPatch(Instrument& instrument, const RoadCase& c) {
  resetInstrument(instrument);
  for (int k = 0; k < PARAM_COUNT; ++k)
    instrument.params[k] = static_cast<float>(patchByte(c, k)) * 0.01f;
}

void playNotes(Instrument& instrument, const RoadCase& c, uint32_t block) {
  for (const NoteAt& n : c.notes) {
    if (n.block != block) continue;
    if (n.on) {
      noteOn(instrument, n.note, 100);
    } else {
      noteOff(instrument, n.note);
    }
  }
}

// The case's blocks, rendered the variant's way, each into one of two outputs in turn;
// with voicesAhead the voices of a block are mixed before the chain of the one before
// runs, as the export's strands may do.
Rendering render(const SynthTables& tables, const RoadCase& c, const Variant& variant,
                 bool voicesAhead = false) {
  caseRandom = seededSource(SEED);
  InstrumentHolder held, companion;
  setPatch(*held.instrument, c);
  RoadCase other = {"companion", {{HIGHPASS_ON, ON}, {UNISON_COUNT, 33}}, chord(3, 10)};
  setPatch(*companion.instrument, other);
  std::vector<float> storage(4 * 2 * FRAMES);
  InstrumentOutput outputs[2], companionOutputs[2];
  for (int k = 0; k < 2; ++k) {
    float* own = storage.data() + 2 * FRAMES * k;
    float* theirs = storage.data() + 2 * FRAMES * (k + 2);
    outputs[k] = {{own, own + FRAMES}, false, false};
    companionOutputs[k] = {{theirs, theirs + FRAMES}, false, false};
  }
  Rendering result;
  auto keep = [&](const InstrumentOutput& output) {
    result.samples.insert(result.samples.end(), output.buffer.left, output.buffer.left + FRAMES);
    result.samples.insert(result.samples.end(), output.buffer.right, output.buffer.right + FRAMES);
  };
  InstrumentBlock pending;
  bool chainPending = false;
  for (uint32_t b = 0; b < BLOCKS; ++b) {
    playNotes(*held.instrument, c, b);
    playNotes(*companion.instrument, other, b);
    InstrumentBlock block{held.instrument, {}, &outputs[b % 2]};
    InstrumentBlock theirs{companion.instrument, {}, &companionOutputs[b % 2]};
    gatherVoices(*held.instrument, block.voices);
    gatherVoices(*companion.instrument, theirs.voices);
    bool companionDone = false;
    if (voicesAhead) {
      // The chain's states are made where a render on one thread makes them, before the
      // next block's notes read the counter, as the export settles them.
      if (b == 0) {
        EXPECT_TRUE(settleInstrumentEffects(*held.instrument));
      }
      callRoad(tables, &block, {ROAD_VOICES, ROAD_MIX_VOICES, 0, ALL_GROUPS, FUSE_LONE_VOICE});
      if (chainPending) {
        callRoad(tables, &pending, {ROAD_CHAIN, ROAD_CHAIN, 0, ALL_GROUPS, FUSE_LONE_VOICE});
        keep(*pending.output);
      }
      pending = block;
      chainPending = true;
    } else {
      companionDone = variant(tables, block, &theirs);
      keep(*block.output);
    }
    if (!companionDone) callRoad(tables, &theirs, WHOLE_ROAD);
  }
  if (chainPending) {
    callRoad(tables, &pending, {ROAD_CHAIN, ROAD_CHAIN, 0, ALL_GROUPS, FUSE_LONE_VOICE});
    keep(*pending.output);
  }
  return result;
}

// The first block whose samples differ, or BLOCKS.
uint32_t firstDifferentBlock(const Rendering& a, const Rendering& b) {
  for (uint32_t block = 0; block < BLOCKS; ++block) {
    const size_t at = static_cast<size_t>(block) * 2 * FRAMES;
    if (std::memcmp(a.samples.data() + at, b.samples.data() + at, 2 * FRAMES * sizeof(float)) != 0)
      return block;
  }
  return BLOCKS;
}

class VoiceRoad : public ::testing::TestWithParam<RoadCase> {
 protected:
  void SetUp() override {
    RandomSource random = MACHINE_COUNTER;
    fillTables(tables, random);
    tables.sampleRate = 44100;
  }
  SynthTables tables;
};

TEST_P(VoiceRoad, EveryCutOfTheRoadGivesTheSameSamples) {
  const RoadCase& c = GetParam();
  const Rendering reference = render(tables, c, wholeRoad(FUSE_NEVER));
  float peak = 0.0f;
  for (float x : reference.samples) peak = std::max(peak, std::abs(x));
  ASSERT_GT(peak, 0.01f) << "the case must sound";
  std::vector<std::pair<std::string, Rendering>> variants;
  variants.push_back({"fused when alone", render(tables, c, wholeRoad(FUSE_LONE_VOICE))});
  for (uint32_t size = 1; size <= VOICE_GROUP_SIZE; ++size)
    variants.push_back({"groups of " + std::to_string(size), render(tables, c, inGroups(size))});
  variants.push_back({"passes shared with another instrument", render(tables, c, besideAnother())});
  variants.push_back({"voices a block ahead of the chain", render(tables, c, {}, true)});
  for (const auto& [name, rendering] : variants)
    EXPECT_EQ(firstDifferentBlock(reference, rendering), BLOCKS) << name;
}

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Patches, VoiceRoad, ::testing::ValuesIn(roadCases()),
                         [](const auto& info) { return info.param.name; });

// The same patches as the instruments of one song, rendered by the export's threads.
TEST(VoiceRoadThreads, TheTableAsASongGivesOneThreadsSamplesOnAnyThreadCount) {
  std::vector<TestTrack> tracks;
  for (const RoadCase& c : roadCases()) {
    if (tracks.size() == MAX_INSTRUMENTS) break;
    TestTrack track = neutralTrack();
    for (int k = 0; k < PARAM_COUNT; ++k) track.params[k] = patchByte(c, k);
    for (const NoteAt& n : c.notes)
      if (n.on) addNote(track, n.block / 2, 6, n.note, 100);
    tracks.push_back(track);
  }
  const std::vector<uint8_t> song = buildSong(140, tracks);
  auto renderOn = [&](uint32_t threads) {
    PlayerHolder holder(seededSource(SEED));
    holder.load(song);
    int16_t* samples = nullptr;
    const uint32_t values =
        renderSong(*holder.player, songLength(*holder.player) + 0.5f, &samples, nullptr, threads);
    std::vector<int16_t> result(samples, samples + values);
    std::free(samples);
    return result;
  };
  const std::vector<int16_t> alone = renderOn(1);
  ASSERT_GT(alone.size(), 0u);
  for (uint32_t threads : {2u, 3u, 4u, 7u, 16u}) {
    const std::vector<int16_t> shared = renderOn(threads);
    ASSERT_EQ(shared.size(), alone.size()) << threads;
    size_t first = 0;
    while (first < alone.size() && shared[first] == alone[first]) ++first;
    EXPECT_EQ(first, alone.size()) << threads << " threads: first difference in block "
                                   << first / (2 * FRAMES);
  }
}

}  // namespace
