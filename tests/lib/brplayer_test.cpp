// The library through its C header, checked against what the engine does not report
// itself: brrender's files (its own solo by output gain), onsets and levels the test
// finds in that PCM, the song source's names, and ALSA's capture of a real-time play.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../include/brplayer.h"
#include "support/song_builder.h"
#include "support/test_process.h"

namespace {

using namespace test_process;

constexpr uint64_t SEED = 23;
constexpr size_t WAV_HEADER = 44;
constexpr uint32_t BLOCK = BR_BLOCK_FRAMES;
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// brrender's file of the embedded song with the seed (solo: slot, or -1 for the mix).
std::vector<int16_t> brrender(int solo) {
  ScratchDir dir;
  const fs::path out = dir / "song.wav";
  std::string command = std::string(BRRENDER_PATH) + " --seed " + std::to_string(SEED) +
                        " --threads 4 -o " + quote(out.string());
  if (solo >= 0) command += " --solo " + std::to_string(solo);
  command += " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> bytes = readBytes(out);
  std::vector<int16_t> samples(bytes.size() > WAV_HEADER ? (bytes.size() - WAV_HEADER) / 2 : 0);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + WAV_HEADER, samples.size() * 2);
  return samples;
}

struct Opened {
  br_player player = 0;
  explicit Opened(const void* song = nullptr, uint32_t size = 0) {
    EXPECT_EQ(br_open(song, size, BR_SEEDED, SEED, &player), BR_OK) << br_message(player);
  }
  ~Opened() { br_close(player); }
};

std::vector<br_event> eventsOf(br_player player) {
  uint32_t count = 0;
  br_events(player, nullptr, 0, &count);
  std::vector<br_event> events(count);
  EXPECT_EQ(br_events(player, events.data(), count, &count), BR_OK);
  return events;
}

// An onset in the PCM: where sound starts out of a stretch of near silence and goes on to
// be clearly audible, which no tail or echo does.
constexpr uint32_t SILENCE_BEFORE_ONSET = 1024;
constexpr int SILENCE_LEVEL = 16;
constexpr int ONSET_LEVEL = 1024;

std::vector<uint64_t> onsetsIn(const std::vector<int16_t>& pcm) {
  std::vector<uint64_t> onsets;
  uint64_t quiet = SILENCE_BEFORE_ONSET;
  bool armed = true;
  bool started = false;
  uint64_t start = 0;
  for (size_t frame = 0; frame * 2 + 1 < pcm.size(); ++frame) {
    const int level = std::max(std::abs(int{pcm[frame * 2]}), std::abs(int{pcm[frame * 2 + 1]}));
    if (level < SILENCE_LEVEL) {
      if (++quiet >= SILENCE_BEFORE_ONSET) {
        armed = true;
        started = false;
      }
      continue;
    }
    quiet = 0;
    if (armed && !started) {
      started = true;
      start = frame;
    }
    if (armed && level >= ONSET_LEVEL) {
      onsets.push_back(start);
      armed = false;
    }
  }
  return onsets;
}

TEST(BrPlayerLibrary, BadSongsAndClosedHandlesGiveErrorsNeverACrash) {
  const std::vector<uint8_t> good = buildSong(120, {neutralTrack()});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"header cut", {1, 0}},
      {"parameters cut", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"end marker cut", std::vector<uint8_t>(good.begin(), good.end() - 2)},
      {"33 instruments", {33, 0, 120, 0}},
  };
  for (const Case& c : cases) {
    br_player player = 0;
    EXPECT_EQ(br_open(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0, 0, &player),
              BR_ERROR_BAD_SONG) << c.what;
    EXPECT_STRNE(br_message(player), "") << c.what;
    br_song_info info;
    int16_t pcm[8];
    br_sync sync;
    EXPECT_EQ(br_song_info_of(player, &info), BR_ERROR_FAILED) << c.what;
    EXPECT_EQ(br_render(player, pcm, 4), BR_ERROR_FAILED) << c.what;
    EXPECT_EQ(br_sync_at(player, 0, 0, &sync), BR_ERROR_FAILED) << c.what;
    EXPECT_EQ(br_close(player), BR_OK);
    EXPECT_EQ(br_render(player, pcm, 4), BR_ERROR_CLOSED) << c.what;
    EXPECT_EQ(br_close(player), BR_ERROR_CLOSED) << c.what;
  }
  br_player player = 0;
  EXPECT_EQ(br_open(good.data(), 0, 0, 0, &player), BR_ERROR_BAD_SONG);  // empty song
  br_close(player);
  br_song_info info;
  EXPECT_EQ(br_song_info_of(0, &info), BR_ERROR_CLOSED);
  EXPECT_EQ(br_song_info_of(0x7FFFFF01, &info), BR_ERROR_CLOSED);
  // A good song, then misuse of an open player.
  Opened opened(good.data(), static_cast<uint32_t>(good.size()));
  br_sync sync;
  EXPECT_EQ(br_sync_at(opened.player, 1, 0, &sync), BR_ERROR_ARGUMENT);
  EXPECT_EQ(br_sync_at(opened.player, 0, 0, nullptr), BR_ERROR_ARGUMENT);
  EXPECT_EQ(br_sync_by_name(opened.player, "kick", 0, &sync), BR_ERROR_NOT_FOUND);
  EXPECT_EQ(br_set_names_from_source(opened.player, "patch 0 x\nbogus\n", 16), BR_ERROR_BAD_SONG);
  EXPECT_STRNE(br_message(opened.player), "");
  // Names up to the bound are taken; a size past it (one whose terminator would wrap
  // among them) is refused and the names stay.
  std::vector<char> names(BR_MAX_NAMES_BYTES, 'n');
  names[1] = '\n';
  ASSERT_EQ(br_set_names(opened.player, names.data(), BR_MAX_NAMES_BYTES), BR_OK);
  for (uint32_t size : {BR_MAX_NAMES_BYTES + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(br_set_names(opened.player, names.data(), size), BR_ERROR_ARGUMENT) << size;
  }
  const char* name = nullptr;
  ASSERT_EQ(br_instrument_name(opened.player, 0, &name), BR_OK);
  EXPECT_STREQ(name, "n");
}

TEST(BrPlayerLibrary, TheEmbeddedSongsNamesAreThoseOfItsSource) {
  Opened embedded;
  const std::string source = readText(BR_SOURCE_DIR "/song/lumentide.song");
  Opened fromSource;
  ASSERT_EQ(br_set_names_from_source(fromSource.player, source.data(),
                                     static_cast<uint32_t>(source.size())), BR_OK);
  br_song_info info;
  ASSERT_EQ(br_song_info_of(embedded.player, &info), BR_OK);
  ASSERT_GT(info.instruments, 5u);
  for (uint32_t slot = 0; slot < info.instruments; ++slot) {
    const char* built = nullptr;
    const char* parsed = nullptr;
    ASSERT_EQ(br_instrument_name(embedded.player, slot, &built), BR_OK);
    ASSERT_EQ(br_instrument_name(fromSource.player, slot, &parsed), BR_OK);
    EXPECT_STREQ(built, parsed) << "slot " << slot;
    uint32_t found = 99;
    EXPECT_EQ(br_find_instrument(embedded.player, parsed, &found), BR_OK);
    EXPECT_EQ(found, slot);
  }
  const char names[] = "one\ntwo\0three";
  ASSERT_EQ(br_set_names(embedded.player, names, sizeof names - 1), BR_OK);
  uint32_t slot = 0;
  EXPECT_EQ(br_find_instrument(embedded.player, "three", &slot), BR_OK);
  EXPECT_EQ(slot, 2u);
}

// The song's facts and bar:beat:tick against the tempo the source states (125 beats a
// minute, 16 ticks a bar): a tick is heard from the block that starts its notes, so each
// note-on's tick (from its time) maps to its onset and back.
TEST(BrPlayerLibrary, BarsBeatsAndTicksAreHeardWithTheNotes) {
  Opened opened;
  br_song_info info;
  ASSERT_EQ(br_song_info_of(opened.player, &info), BR_OK);
  EXPECT_EQ(info.tempo, 125u);
  EXPECT_EQ(info.ticks_per_beat, 4u);
  EXPECT_EQ(info.frames, uint64_t{info.blocks} * BLOCK);
  const double secondsPerTick = 60.0 / (125.0 * 4.0);
  for (const br_bar_beat_tick at : {br_bar_beat_tick{1, 1, 0}, br_bar_beat_tick{2, 1, 0},
                                    br_bar_beat_tick{17, 3, 2}, br_bar_beat_tick{120, 4, 3}}) {
    uint64_t frame = 0;
    ASSERT_EQ(br_bar_beat_tick_to_frame(opened.player, &at, &frame), BR_OK);
    const double ticks = (at.bar - 1) * 16.0 + (at.beat - 1) * 4.0 + at.tick;
    if (at.bar < 20) {
      EXPECT_NEAR(static_cast<double>(frame), ticks * secondsPerTick * 44100.0, BLOCK);
    }
    br_bar_beat_tick back{};
    ASSERT_EQ(br_frame_to_bar_beat_tick(opened.player, frame, &back), BR_OK);
    EXPECT_EQ((back.bar - 1) * 16 + (back.beat - 1) * 4 + back.tick, ticks);
    if (frame > 0) {
      ASSERT_EQ(br_frame_to_bar_beat_tick(opened.player, frame - 1, &back), BR_OK);
      EXPECT_EQ((back.bar - 1) * 16 + (back.beat - 1) * 4 + back.tick, ticks - 1);
    }
  }
  br_bar_beat_tick bad{1, 5, 0};
  uint64_t frame = 0;
  EXPECT_EQ(br_bar_beat_tick_to_frame(opened.player, &bad, &frame), BR_ERROR_ARGUMENT);
  // Past the song the clock runs on, up to the longest render (2^30 frames, about bar 12,700
  // at this tempo): positions there map both ways and in order, and beyond are errors.
  uint64_t previous = 0;
  for (uint32_t bar : {200u, 1000u, 5000u, 11000u, 12000u}) {
    const br_bar_beat_tick at{bar, 2, 1};
    ASSERT_EQ(br_bar_beat_tick_to_frame(opened.player, &at, &frame), BR_OK) << bar;
    EXPECT_GT(frame, previous) << bar;
    previous = frame;
    br_bar_beat_tick back{};
    ASSERT_EQ(br_frame_to_bar_beat_tick(opened.player, frame, &back), BR_OK) << bar;
    EXPECT_EQ(back.bar, bar);
    EXPECT_EQ(back.beat, 2u);
    EXPECT_EQ(back.tick, 1u);
  }
  for (uint32_t bar : {13000u, 1u << 20, 1u << 26, 0xFFFFFFFFu}) {
    const br_bar_beat_tick at{bar, 1, 0};
    EXPECT_EQ(br_bar_beat_tick_to_frame(opened.player, &at, &frame), BR_ERROR_ARGUMENT) << bar;
  }
  for (uint64_t far : {uint64_t{1} << 30, uint64_t{1} << 40, UINT64_MAX}) {
    br_bar_beat_tick back{};
    EXPECT_EQ(br_frame_to_bar_beat_tick(opened.player, far, &back), BR_ERROR_ARGUMENT) << far;
  }
  for (const br_event& event : eventsOf(opened.player)) {
    const uint32_t tick = static_cast<uint32_t>(std::lround(event.time / secondsPerTick));
    const br_bar_beat_tick at{tick / 16 + 1, tick / 4 % 4 + 1, tick % 4};
    ASSERT_EQ(br_bar_beat_tick_to_frame(opened.player, &at, &frame), BR_OK);
    EXPECT_EQ(frame, event.onset_frame) << event.time;
    br_bar_beat_tick back{};
    ASSERT_EQ(br_frame_to_bar_beat_tick(opened.player, event.onset_frame + BLOCK - 1, &back), BR_OK);
    EXPECT_EQ((back.bar - 1) * 16 + (back.beat - 1) * 4 + back.tick, tick) << event.time;
  }
}

// The live steps' table (tests/fixtures/live_steps.txt), up to its first seek or swap,
// which the library has no call for: br_render and br_set_render_mask give the bytes of
// the live song that brlive and the page's module play.
TEST(BrPlayerLibrary, TheLiveStepsRenderAsTheLiveSongPlaysThem) {
  const std::string table = BR_SOURCE_DIR "/tests/fixtures/live_steps.txt";
  ScratchDir dir;
  const fs::path played = dir / "played.pcm";
  const std::string command = std::string(LIVE_STEPS_PATH) + " " + quote(table) + " > " +
                              quote(played.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> live = readBytes(played);
  std::ifstream steps(table);
  std::string line;
  br_player player = 0;
  std::vector<uint8_t> rendered;
  while (std::getline(steps, line)) {
    std::istringstream words(line);
    std::string step, song;
    if (!(words >> step) || step[0] == '#') continue;
    if (step == "open") {
      uint64_t seed = 0;
      words >> song >> seed;
      ASSERT_EQ(song, "song/lumentide.song") << "the library opens the embedded song";
      ASSERT_EQ(br_open(nullptr, 0, BR_SEEDED, seed, &player), BR_OK);
    } else if (step == "render") {
      uint32_t blocks = 0;
      words >> blocks;
      std::vector<int16_t> pcm(blocks * BLOCK * 2);
      ASSERT_EQ(br_render(player, pcm.data(), blocks * BLOCK), BR_OK);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
      rendered.insert(rendered.end(), bytes, bytes + pcm.size() * 2);
    } else if (step == "heard") {
      uint32_t mask = 0;
      words >> mask;
      ASSERT_EQ(br_set_render_mask(player, mask), BR_OK);
    } else {
      break;
    }
  }
  br_close(player);
  ASSERT_GT(rendered.size(), 100u * BLOCK * 4);
  ASSERT_GE(live.size(), rendered.size());
  EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), live.begin()));
}

// The three ways to render give brrender's file with the same seed, the masked one
// brrender's solo; the position maps the caller's clock.
TEST(BrPlayerLibrary, EveryRenderIsBrrendersWithTheSameSeed) {
  const std::vector<int16_t> mix = brrender(-1);
  Opened opened;
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  uint32_t lastDone = 0;
  auto progress = [](void* context, uint32_t done, uint32_t) { *static_cast<uint32_t*>(context) = done; };
  ASSERT_EQ(br_prerender(opened.player, 0, progress, &lastDone, &pcm, &frames), BR_OK);
  br_song_info info;
  br_song_info_of(opened.player, &info);
  EXPECT_EQ(lastDone, info.blocks);
  ASSERT_EQ(frames * 2, mix.size());
  EXPECT_EQ(std::memcmp(pcm, mix.data(), mix.size() * 2), 0);

  // The caller's buffer in uneven pieces.
  std::vector<int16_t> pieces(mix.size());
  uint64_t done = 0;
  for (uint32_t piece = 1; done < frames; piece = piece * 7 % 3001 + 1) {
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(piece, frames - done));
    ASSERT_EQ(br_render(opened.player, pieces.data() + done * 2, take), BR_OK);
    done += take;
  }
  EXPECT_EQ(pieces, mix);
  uint64_t position = 0;
  ASSERT_EQ(br_position(opened.player, &position), BR_OK);
  EXPECT_EQ(position, frames);
  ASSERT_EQ(br_position_from_clock(opened.player, 2.0, 0.5, &position), BR_OK);
  EXPECT_EQ(position, 66150u);
  ASSERT_EQ(br_position_from_clock(opened.player, 0.1, 0.5, &position), BR_OK);
  EXPECT_EQ(position, 0u);
  ASSERT_EQ(br_position_from_clock(opened.player, 1e9, 0.0, &position), BR_OK);
  EXPECT_EQ(position, info.frames);

  uint32_t kick = 0;
  ASSERT_EQ(br_find_instrument(opened.player, "kick", &kick), BR_OK);
  const std::vector<int16_t> solo = brrender(static_cast<int>(kick));
  Opened masked;
  ASSERT_EQ(br_set_render_mask(masked.player, 1u << kick), BR_OK);
  std::vector<int16_t> rendered(solo.size());
  ASSERT_EQ(br_render(masked.player, rendered.data(), static_cast<uint32_t>(solo.size() / 2)), BR_OK);
  EXPECT_EQ(rendered, solo);
}

// Each player draws from a sequence of its own: two seeded players rendering in turn,
// a piece of one then a piece of the other, each give the bytes they give alone.
TEST(BrPlayerLibrary, TwoSeededPlayersRenderingInTurnEachGiveTheirRenderAlone) {
  constexpr uint32_t FRAMES = 20 * BR_SAMPLE_RATE;
  constexpr uint32_t PIECE = 3000;   // not a whole number of blocks
  const uint64_t seeds[2] = {SEED, SEED + 1};
  std::vector<int16_t> alone[2];
  for (int k = 0; k < 2; ++k) {
    br_player player = 0;
    ASSERT_EQ(br_open(nullptr, 0, BR_SEEDED, seeds[k], &player), BR_OK);
    alone[k].resize(FRAMES * 2);
    ASSERT_EQ(br_render(player, alone[k].data(), FRAMES), BR_OK);
    br_close(player);
  }
  ASSERT_NE(alone[0], alone[1]);
  br_player players[2] = {0, 0};
  std::vector<int16_t> inTurn[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(br_open(nullptr, 0, BR_SEEDED, seeds[k], &players[k]), BR_OK);
    inTurn[k].resize(FRAMES * 2);
  }
  for (uint32_t done = 0; done < FRAMES; done += PIECE) {
    const uint32_t take = std::min(PIECE, FRAMES - done);
    for (int k = 0; k < 2; ++k)
      ASSERT_EQ(br_render(players[k], inTurn[k].data() + done * 2, take), BR_OK);
  }
  for (int k = 0; k < 2; ++k) {
    br_close(players[k]);
    EXPECT_TRUE(inTurn[k] == alone[k]) << "seed " << seeds[k];
  }
}

// Each instrument's note-ons and levels against its solo file from brrender: every onset
// the test finds in the PCM lies in the block of a reported onset (the largest distance is
// printed), every reported one after silence is found, levels match those computed from
// the PCM per block, and a block of silence has no sounding voice.
TEST(BrPlayerLibrary, SyncMatchesTheSoloRendersPcm) {
  Opened opened;
  br_song_info info;
  ASSERT_EQ(br_song_info_of(opened.player, &info), BR_OK);
  EXPECT_EQ(br_sync_table(opened.player, nullptr, 0, nullptr), BR_ERROR_ARGUMENT);
  ASSERT_EQ(br_prepare_levels(opened.player, nullptr, nullptr), BR_OK);
  uint32_t rows = 0;
  EXPECT_EQ(br_sync_table(opened.player, nullptr, 0, &rows), BR_ERROR_ARGUMENT);
  ASSERT_EQ(rows, info.blocks * info.instruments);
  std::vector<br_sync> table(rows);
  ASSERT_EQ(br_sync_table(opened.player, table.data(), rows, &rows), BR_OK);
  const std::vector<br_event> events = eventsOf(opened.player);
  ASSERT_EQ(events.size(), info.note_ons);

  uint64_t largestOnsetDistance = 0;
  uint64_t firstSoundDistance = 0;
  size_t onsetsChecked = 0;
  for (uint32_t slot = 0; slot < info.instruments; ++slot) {
    std::vector<uint64_t> reported;
    for (const br_event& event : events) {
      if (event.slot != slot) continue;
      EXPECT_EQ(event.onset_frame % BLOCK, 0u);
      reported.push_back(event.onset_frame);
    }
    if (reported.empty()) continue;
    const std::vector<int16_t> pcm = brrender(static_cast<int>(slot));
    ASSERT_EQ(pcm.size(), info.frames * 2);
    // Every rise in the PCM comes within a block of a reported onset...
    for (uint64_t onset : onsetsIn(pcm)) {
      auto after = std::upper_bound(reported.begin(), reported.end(), onset);
      ASSERT_NE(after, reported.begin()) << "slot " << slot << ": sound at " << onset << " before any note";
      const uint64_t distance = onset - *(after - 1);
      EXPECT_LT(distance, BLOCK) << "slot " << slot << ": onset at frame " << onset;
      largestOnsetDistance = std::max(largestOnsetDistance, distance);
      ++onsetsChecked;
      br_sync sync;
      ASSERT_EQ(br_sync_at(opened.player, slot, onset, &sync), BR_OK);
      EXPECT_NEAR(sync.since_note, distance / 44100.0, 1e-6);
      EXPECT_EQ(sync.notes, static_cast<uint32_t>(after - reported.begin()));
    }
    // ...and after true silence nothing sounds before a reported onset.
    for (uint64_t onset : reported) {
      if (onset < SILENCE_BEFORE_ONSET) continue;
      bool silent = true;
      for (uint64_t f = onset - SILENCE_BEFORE_ONSET; f < onset && silent; ++f)
        silent = pcm[f * 2] == 0 && pcm[f * 2 + 1] == 0;
      if (!silent) continue;
      uint64_t first = onset;
      while (first < onset + BLOCK && pcm[first * 2] == 0 && pcm[first * 2 + 1] == 0) ++first;
      if (first < onset + BLOCK) firstSoundDistance = std::max(firstSoundDistance, first - onset);
    }
    for (uint32_t b = 0; b < info.blocks; ++b) {
      double squares = 0.0;
      int peak = 0;
      for (uint32_t i = 0; i < BLOCK * 2; ++i) {
        const int value = pcm[b * BLOCK * 2 + i];
        squares += double(value) * value;
        peak = std::max(peak, std::abs(value));
      }
      const br_sync& row = table[b * info.instruments + slot];
      ASSERT_EQ(row.has_levels, 1u);
      if (peak >= 32767) continue;  // clipped: the PCM no longer tells the level
      const double rms = std::sqrt(squares / (BLOCK * 2)) / 32767.0;
      ASSERT_NEAR(row.rms, rms, 0.6 / 32767.0 + 1e-4 * rms) << "slot " << slot << " block " << b;
      ASSERT_NEAR(row.peak, peak / 32767.0, 0.6 / 32767.0 + 1e-4 * peak / 32767.0)
          << "slot " << slot << " block " << b;
      if (peak == 0) {
        EXPECT_EQ(row.envelope, 0.0f) << "slot " << slot << " block " << b;
      }
    }
  }
  EXPECT_GT(onsetsChecked, 100u);
  std::printf("onsets found in the solo PCM: %zu; largest distance from a reported audible "
              "onset: %llu samples; first sample after silence at most %llu samples after it\n",
              onsetsChecked, static_cast<unsigned long long>(largestOnsetDistance),
              static_cast<unsigned long long>(firstSoundDistance));
  // br_render records the levels of what it plays: those of the twin.
  Opened frames;
  std::vector<int16_t> some(BLOCK * 2 * 40);
  ASSERT_EQ(br_render(frames.player, some.data(), BLOCK * 40), BR_OK);
  for (uint32_t b = 0; b < 40; ++b) {
    for (uint32_t slot = 0; slot < info.instruments; ++slot) {
      br_sync sync;
      ASSERT_EQ(br_sync_at(frames.player, slot, uint64_t{b} * BLOCK + 100, &sync), BR_OK);
      const br_sync& row = table[b * info.instruments + slot];
      EXPECT_EQ(sync.rms, row.rms);
      EXPECT_EQ(sync.envelope, row.envelope);
    }
  }
}

// Real time through ALSA into the capture file of tests/fixtures: the position never
// decreases, and at the stop it is at most what the capture holds of the song, and not
// far behind; the capture is the seed's render.
TEST(BrPlayerLibrary, ThePositionHeardIsNeverAheadOfTheAlsaCapture) {
  ScratchDir dir;
  const fs::path capture = dir / "capture.wav";
  setenv("ALSA_CONFIG_PATH", BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf", 1);
  setenv("BR_ALSA_CAPTURE", capture.c_str(), 1);
  const std::vector<int16_t> mix = brrender(-1);
  Opened opened;
  int16_t pcm[4];
  ASSERT_EQ(br_play(opened.player, nullptr), BR_OK) << br_message(opened.player);
  EXPECT_EQ(br_render(opened.player, pcm, 2), BR_ERROR_STATE);
  EXPECT_EQ(br_prepare_levels(opened.player, nullptr, nullptr), BR_ERROR_STATE);
  // Two seconds of the song heard, the position read often on the way.
  constexpr uint64_t HEARD_FRAMES = 2 * 44100;
  uint64_t last = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (last < HEARD_FRAMES && std::chrono::steady_clock::now() < end) {
    uint64_t position = 0;
    ASSERT_EQ(br_position(opened.player, &position), BR_OK);
    ASSERT_GE(position, last);
    last = position;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // The capture's size before the position: what was captured when the position was
  // read is at least that, whatever a busy machine does in between.
  std::error_code missing;
  const uint64_t capturedBefore = (fs::file_size(capture, missing) - WAV_HEADER) / 4;
  ASSERT_FALSE(missing);
  uint64_t atStop = 0;
  ASSERT_EQ(br_position(opened.player, &atStop), BR_OK);
  ASSERT_EQ(br_stop(opened.player), BR_OK);
  const std::vector<uint8_t> bytes = readBytes(capture);
  ASSERT_GT(bytes.size(), WAV_HEADER);
  const uint64_t captured = (bytes.size() - WAV_HEADER) / 4;
  const int16_t* samples = reinterpret_cast<const int16_t*>(bytes.data() + WAV_HEADER);
  // Where the song starts in the capture: after the output's half second of silence.
  uint64_t start = 0;
  while (start < captured && samples[start * 2] == 0 && samples[start * 2 + 1] == 0) ++start;
  // The song's own first sound: brrender's first nonzero frame.
  uint64_t firstSound = 0;
  while (mix[firstSound * 2] == 0 && mix[firstSound * 2 + 1] == 0) ++firstSound;
  ASSERT_GE(start, firstSound);
  const uint64_t songStart = start - firstSound;
  EXPECT_GE(songStart, 22050u);
  const uint64_t songCaptured = captured - songStart;
  EXPECT_EQ(std::memcmp(samples + songStart * 2, mix.data(), songCaptured * 4), 0);
  EXPECT_LE(atStop, songCaptured);
  ASSERT_GE(capturedBefore, songStart);
  EXPECT_GE(atStop + 4410, capturedBefore - songStart) << "the position lags the capture by over 100 ms";
  EXPECT_GE(atStop, HEARD_FRAMES);
  std::printf("capture holds %llu frames of the song; position at the stop: %llu\n",
              static_cast<unsigned long long>(songCaptured), static_cast<unsigned long long>(atStop));
}

}  // namespace
