// Every song whose parameter bytes lie in 0..100 must stay finite everywhere: random
// instruments with random held and repeated notes, checked after every block at each
// stage of the signal path (modulation, filter states, the voice buffer, the
// instrument's output after its effects, the mix).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "player/player_fixture.h"
#include "support/song_builder.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/mod_matrix.h"

namespace {

constexpr int SHARDS = 10;
constexpr int SONGS_PER_SHARD = 30;
constexpr int BLOCKS = 400;   // about 4.6 s: geometric growth overflows well within it

bool finite(float x) { return std::isfinite(x); }

bool finiteLanes(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  for (float x : lanes) {
    if (!finite(x)) return false;
  }
  return true;
}

bool finiteBuffer(const float* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!finite(samples[i])) return false;
  }
  return true;
}

// The first non-finite stage of the instrument, or null.
const char* nonFiniteStage(const Instrument& instrument) {
  for (const Voice& voice : instrument.voices) {
    const ModMatrix& matrix = voice.modMatrix;
    for (const ModSlot& slot : matrix.slots) {
      if (!finite(slot.value)) return "modulation slot value";
    }
    for (float scale : matrix.slotScale) {
      if (!finite(scale)) return "modulation slot scale";
    }
    for (int source = 1; source <= 5; ++source) {
      if (!finite(matrix.sourceValue[source])) return "modulation source";
    }
    for (const Filter* filter : voice.filters) {
      for (__m128 state : {filter->oldX, filter->y1, filter->y2, filter->y3, filter->y4,
                           filter->notchIn, filter->bx1, filter->bx2, filter->by1,
                           filter->by2}) {
        if (!finiteLanes(state)) return "filter state";
      }
    }
    if (!finite(voice.frequency)) return "voice frequency";
  }
  for (const float* channel : instrument.voiceBuffer) {
    if (!finiteBuffer(channel, BLOCK_FRAMES)) return "voice buffer";
  }
  return nullptr;
}

// The decoded modulation routes, source>target, for the failure message.
std::string routes(const Instrument& instrument) {
  std::ostringstream text;
  for (const ModSlot& slot : instrument.voices[0].modMatrix.slots) {
    text << " " << slot.source << ">" << slot.target;
  }
  return text.str();
}

TestTrack randomTrack(std::mt19937& rng) {
  TestTrack track;
  for (uint8_t& byte : track.params) byte = uint8_t(rng() % 101);
  // Long held notes for the feedback paths, short repeated ones for the note starts.
  const int notes = 1 + int(rng() % 6);
  for (int n = 0; n < notes; ++n) {
    const uint32_t start = rng() % 24;
    const uint32_t length = 1 + rng() % 40;
    addNote(track, start, length, uint8_t(24 + rng() % 84), uint8_t(1 + rng() % 127));
  }
  return track;
}

class FiniteSound : public ::testing::TestWithParam<int> {};

TEST_P(FiniteSound, RandomValidSongsStayFiniteAtEveryStage) {
  std::mt19937 rng(1000 + GetParam());
  PlayerHolder holder(seededSource(99));
  for (int song = 0; song < SONGS_PER_SHARD; ++song) {
    const std::vector<uint8_t> bytes = buildSong(uint16_t(90 + rng() % 80), {randomTrack(rng)});
    holder.load(bytes);
    Player& player = *holder.player;
    startPlayback(player, 0.0f);
    for (int b = 0; b < BLOCKS; ++b) {
      const int16_t* block = nullptr;
      renderBlock(player, &block);
      const char* stage = nonFiniteStage(*player.instruments[0]);
      if (stage == nullptr && !finiteBuffer(player.instrumentOutput[0][0], 2 * BLOCK_FRAMES)) {
        stage = "instrument output";
      }
      if (stage == nullptr && !finiteBuffer(player.mix[0], 2 * BLOCK_FRAMES)) stage = "mix";
      if (stage != nullptr) {
        ADD_FAILURE() << "song " << song << " of shard " << GetParam() << ", block " << b
                      << ": " << stage << " (routes" << routes(*player.instruments[0]) << ")";
        break;
      }
    }
    stopPlayback(player);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, FiniteSound, ::testing::Range(0, SHARDS));

}  // namespace
