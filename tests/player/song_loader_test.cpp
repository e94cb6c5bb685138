/*
 * Loads songs into a Player and checks what loadSong leaves there: instrument records, parameters,
 * tempo and the tracks of timed note events. Most tests build a byte stream from a small
 * three-track song, load it through a PlayerHolder and read the player's fields directly. Times
 * are compared exactly, because the float arithmetic itself is being pinned. Further tests cover a
 * refused heap, loading over an earlier song, and the embedded song against its table of expected
 * values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/player.h"
#include "player_fixture.h"
#include "song/lumentide.h"
#include "support/heap_counter.h"
#include "support/lumentide_expected.h"
#include "support/song_builder.h"

namespace {

// Copies the bytes instead of converting the value, so a time can be compared with an exact bit
// pattern.
uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Three instruments: a track with shared ticks, an empty one, and a single event.
std::vector<TestTrack> smallTracks() {
  TestTrack a = neutralTrack(), b = neutralTrack(), c = neutralTrack();
  a.params[0] = 50;
  a.params[1] = 100;
  a.params[2] = 0;
  a.params[3] = 1;
  a.params[111] = 37;
  // Event positions are absolute ticks here: two events fall on tick 1 and the last on tick 1920.
  // The stream stores distances between them, so the second event on tick 1 has distance 0.
  a.events = {{0, 48, 127}, {1, 48, 0}, {1, 60, 66}, {1920, 60, 0}};
  c.events = {{3, 72, 42}};
  return {a, b, c};
}

TEST(LoadSong, ReadsInstrumentsTracksAndEventTimes) {
  PlayerHolder h;
  const std::vector<uint8_t> song = buildSong(125, smallTracks());
  EXPECT_TRUE(loadSong(*h.player, song.data(), uint32_t(song.size()), 0.0f));
  Player& p = *h.player;
  EXPECT_EQ(p.instrumentCount, 3u);
  EXPECT_EQ(p.tempo, 125u);
  // The track without events still gets an instrument record, and the slots past the song's count
  // stay null.
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) EXPECT_EQ(p.instruments[i] != nullptr, i < 3) << i;

  const uint32_t counts[] = {4, 0, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p.tracks[i].count, counts[i]);
    EXPECT_EQ(p.tracks[i].capacity, counts[i]);   // sized exactly, never grown
    EXPECT_EQ(p.tracks[i].elementSize, sizeof(NoteEvent));
  }
  // A track with no events takes no storage at all.
  EXPECT_EQ(p.tracks[1].data, nullptr);

  const NoteEvent* a = h.events(0);
  EXPECT_EQ(a[0].time, 0.0f);
  EXPECT_EQ(bitsOf(a[1].time), 0x3DF5C28Eu);   // one tick at 125 bpm: 59.999996 / 500
  EXPECT_EQ(a[2].time, a[1].time);               // delta 0 shares the time, keeps the order
  // A tick is one float step below 0.12f. Over 1920 ticks that shortfall grows to about 0.00002 s,
  // enough to land on a different float than 230.4, so a mathematically equal formula with other
  // rounding would fail here.
  EXPECT_EQ(a[3].time, 230.39998f);
  EXPECT_NE(a[3].time, 230.4f);
  const uint8_t notes[] = {48, 48, 60, 60}, velocities[] = {127, 0, 66, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(a[k].note, notes[k]) << k;
    EXPECT_EQ(a[k].velocity, velocities[k]) << k;
  }
  const NoteEvent& c = h.events(2)[0];
  EXPECT_EQ(c.time, 3.0f * a[1].time);
  EXPECT_EQ(c.note, 72);
  EXPECT_EQ(c.velocity, 42);
}

// The loader has no error path, but it tells when the heap could not hold the song.
TEST(LoadSong, ReportsASongTheHeapCouldNotHold) {
  PlayerHolder h;
  const std::vector<uint8_t> song = buildSong(125, smallTracks());
  bool whole;
  {
    // The window lives only in this inner block and the song is built before it, so the refusal
    // covers the load alone and not the later load or the test's own reporting.
    heap_counter::Window refused(true);
    whole = loadSong(*h.player, song.data(), uint32_t(song.size()), 0.0f);
  }
  EXPECT_FALSE(whole);
  EXPECT_TRUE(loadSong(*h.player, nullptr, 0, 0.0f));   // the empty song needs no heap
}

TEST(LoadSong, ParameterBytesAreHundredths) {
  PlayerHolder h;
  h.load(buildSong(125, smallTracks()));
  const InstrumentParams& params = h.player->instruments[0]->params;
  EXPECT_EQ(params[0], 0.5f);
  EXPECT_EQ(params[1], 1.0f);
  EXPECT_EQ(params[2], 0.0f);
  EXPECT_EQ(params[3], 0.01f);
  // Written as a product because the comparison is exact, and the literal 0.37f need not round to
  // the same float.
  EXPECT_EQ(params[111], 37.0f * 0.01f);
  // The second instrument keeps the neutral 50 in its last parameter, so the 37 set in the first
  // has not spilled into the next 112-byte group.
  EXPECT_EQ(h.player->instruments[1]->params[111], 0.5f);
}

TEST(LoadSong, TimeOffsetShiftsEveryEvent) {
  PlayerHolder plain, shifted;
  plain.load(buildSong(125, smallTracks()));
  shifted.load(buildSong(125, smallTracks()), 1.5f);
  // Track 1 has no events to compare.
  for (uint32_t t : {0u, 2u}) {
    for (uint32_t k = 0; k < plain.player->tracks[t].count; ++k) {
      EXPECT_EQ(shifted.events(t)[k].time, plain.events(t)[k].time + 1.5f) << t << " " << k;
    }
  }
}

TEST(LoadSong, MarkersAreNotCompared) {
  std::vector<uint8_t> song = buildSong(125, smallTracks());
  std::vector<uint8_t> zeroed = song;
  // Three instruments put "INST" at 4 + 6 = 10 and "SONG" at 10 + 4 + 336 = 350. The two asserts
  // below confirm these offsets before anything is zeroed, as a wrong one would wipe real data.
  const size_t inst = 4 + 2 * 3, songMarker = inst + 4 + 3 * 112, ends = zeroed.size() - 4;
  ASSERT_EQ(std::memcmp(&song[inst], "INST", 4), 0);
  ASSERT_EQ(std::memcmp(&song[songMarker], "SONG", 4), 0);
  for (size_t at : {inst, songMarker, ends}) std::memset(&zeroed[at], 0, 4);

  PlayerHolder a, b;
  a.load(song);
  b.load(zeroed);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(&a.player->instruments[i]->params, &b.player->instruments[i]->params,
                          sizeof(InstrumentParams)), 0);
    ASSERT_EQ(a.player->tracks[i].count, b.player->tracks[i].count);
    for (uint32_t k = 0; k < a.player->tracks[i].count; ++k) {
      EXPECT_EQ(a.events(i)[k].time, b.events(i)[k].time);
      EXPECT_EQ(a.events(i)[k].note, b.events(i)[k].note);
      EXPECT_EQ(a.events(i)[k].velocity, b.events(i)[k].velocity);
    }
  }
}

TEST(LoadSong, ReloadingReplacesThePreviousSong) {
  PlayerHolder h;
  h.load(buildSong(125, smallTracks()));
  // Kept to show later that the empty song resets the count without releasing the array.
  void* storage = h.player->tracks[0].data;

  loadSong(*h.player, nullptr, 0, 0.0f);   // size 0: the empty song
  EXPECT_EQ(h.player->instrumentCount, 0u);
  EXPECT_EQ(songLength(*h.player), 0.0f);
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    EXPECT_EQ(h.player->instruments[i], nullptr);
    EXPECT_EQ(h.player->tracks[i].count, 0u);
  }
  EXPECT_EQ(h.player->tracks[0].data, storage);   // emptied, storage kept

  TestTrack one = neutralTrack();
  addNote(one, 8, 4, 50);
  h.load(buildSong(60, {one}));
  EXPECT_EQ(h.player->instrumentCount, 1u);
  EXPECT_EQ(h.player->tempo, 60u);
  EXPECT_NE(h.player->instruments[0], nullptr);
  EXPECT_EQ(h.player->instruments[1], nullptr);
  EXPECT_EQ(h.player->tracks[0].count, 2u);
  // The array held 4 events before, so the capacity follows the new song down as well as up.
  EXPECT_EQ(h.player->tracks[0].capacity, 2u);
  EXPECT_EQ(h.player->tracks[2].count, 0u);
}

TEST(LoadSong, EmbeddedSongMatchesItsHeader) {
  PlayerHolder h;
  loadSong(*h.player, LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE, 0.0f);
  const Player& p = *h.player;
  ASSERT_EQ(p.instrumentCount, lumentide::INSTRUMENTS);
  EXPECT_EQ(p.tempo, lumentide::TEMPO);
  for (uint32_t i = 0; i < lumentide::INSTRUMENTS; ++i) {
    EXPECT_EQ(p.tracks[i].count, lumentide::EVENT_COUNTS[i]) << i;
    EXPECT_NE(p.instruments[i], nullptr) << i;   // also the tracks without events
    for (int j = 0; j < PARAM_COUNT; ++j) {
      // Parameters are hundredths, so this range means that no byte of the song exceeds 100.
      EXPECT_GE(p.instruments[i]->params[j], 0.0f);
      EXPECT_LE(p.instruments[i]->params[j], 1.0f);
    }
  }
  EXPECT_EQ(songLength(p), lumentide::LENGTH_SECONDS);

  const NoteEvent* track0 = h.events(0);
  const uint8_t notes[] = {48, 48, 60, 60, 72, 72}, velocities[] = {127, 0, 127, 0, 127, 0};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(track0[k].note, notes[k]) << k;
    EXPECT_EQ(track0[k].velocity, velocities[k]) << k;
  }
  EXPECT_EQ(track0[0].time, 0.0f);
  EXPECT_EQ(track0[1].time, lumentide::EIGHTH_SECONDS);
  // The first note's end and the second note's start share this time, and the note-off must stay
  // in front.
  EXPECT_EQ(track0[2].time, lumentide::EIGHTH_SECONDS);
}

}  // namespace
