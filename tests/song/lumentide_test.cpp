// The embedded song: the committed bytes are what songtool makes of the committed
// source, the stream has the layout and contents the program relies on, and the player
// loads it.
#include "song/lumentide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/player.h"
#include "runtime/dyn_array.h"
#include "songtool_runner.h"
#include "support/lumentide_expected.h"

namespace {

constexpr uint32_t TRACKS = lumentide::INSTRUMENTS;
using lumentide::EVENT_COUNTS;
constexpr uint32_t SONG_END_TICK = 1920;  // 120 bars of 16 ticks

struct Event {
  uint32_t tick;
  uint8_t note;
  uint8_t velocity;
};

// The stream read field by field, independently of the player's loader.
struct ParsedSong {
  uint32_t instrumentCount = 0;
  uint32_t tempo = 0;
  std::vector<uint32_t> counts;
  // Byte offsets into the stream: where each four-byte marker starts, and the first byte past the
  // last marker.
  uint32_t instMarker = 0, songMarker = 0, endsMarker = 0, end = 0;
  std::vector<std::vector<uint8_t>> params;
  std::vector<std::vector<Event>> tracks;
};

// Low byte first: the bytes 0x2C 0x01 give 0x2C + 0x100 = 300.
uint32_t u16(const uint8_t* bytes, uint32_t at) { return bytes[at] | (bytes[at + 1] << 8); }

// Walks the stream with one running offset, so every section has to be stepped over in full before
// the next can be found. The track data carries no lengths of its own; the counts read at the
// start say where each track ends.
ParsedSong parse(const uint8_t* bytes, uint32_t size) {
  ParsedSong song;
  uint32_t at = 0;
  song.instrumentCount = u16(bytes, 0);
  song.tempo = u16(bytes, 2);
  at = 4;
  for (uint32_t i = 0; i < song.instrumentCount; ++i, at += 2)
    song.counts.push_back(u16(bytes, at));
  song.instMarker = at;
  at += 4;
  for (uint32_t i = 0; i < song.instrumentCount; ++i, at += 112) {
    song.params.emplace_back(bytes + at, bytes + at + 112);
  }
  song.songMarker = at;
  at += 4;
  // A track is stored by column: all tick steps, then all notes, then all velocities. That takes
  // three passes over the same events, at 2 + 1 + 1 = 4 bytes an event.
  for (uint32_t count : song.counts) {
    std::vector<Event> events(count);
    uint32_t tick = 0;
    for (Event& e : events) {
      // The stream holds the distance from the previous event, and the sum restarts with each
      // track: steps of 0, 2, 0, 2 become ticks 0, 2, 2, 4.
      tick += u16(bytes, at);
      e.tick = tick;
      at += 2;
    }
    for (Event& e : events) e.note = bytes[at++];
    for (Event& e : events) e.velocity = bytes[at++];
    song.tracks.push_back(events);
  }
  song.endsMarker = at;
  song.end = at + 4;
  // An EXPECT because gtest's ASSERT macros return without a value, which a function returning a
  // ParsedSong cannot do.
  EXPECT_LE(song.end, size);
  return song;
}

// Parsed at the first call and shared by the tests after it, so a failed size check in parse() is
// reported under whichever test called first.
const ParsedSong& embedded() {
  static const ParsedSong song = parse(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
  return song;
}

TEST(LumentideSong, CommittedBytesAreWhatSongtoolMakesOfTheSource) {
  SongtoolResult result = runSongtool(std::string(BR_SOURCE_DIR) + "/song/lumentide.song");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // Has to stop the test on a mismatch: memcmp below reads LUMENTIDE_SONG_SIZE bytes from both
  // sides.
  ASSERT_EQ(result.stream.size(), LUMENTIDE_SONG_SIZE);
  EXPECT_EQ(std::memcmp(result.stream.data(), LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE), 0)
      << "song/lumentide_data.cpp is stale: regenerate it with songtool";
}

TEST(LumentideSong, HeaderCountsAndMarkersSitWhereTheProgramExpectsThem) {
  const ParsedSong& song = embedded();
  EXPECT_EQ(LUMENTIDE_SONG_SIZE, lumentide::SONG_BYTES);
  EXPECT_EQ(song.instrumentCount, TRACKS);
  EXPECT_EQ(song.tempo, lumentide::TEMPO);
  ASSERT_EQ(song.counts.size(), TRACKS);
  uint32_t total = 0;
  for (uint32_t i = 0; i < TRACKS; ++i) {
    EXPECT_EQ(song.counts[i], EVENT_COUNTS[i]) << "track " << i;
    total += song.counts[i];
  }
  EXPECT_EQ(total, 5703u);
  // The offsets follow from the layout with 12 instruments: 4 + 12 * 2 = 28, then 28 + 4 + 12 *
  // 112 = 1376, then 1376 + 4 + 5703 * 4 = 24192. Adding or removing an event in the song moves
  // the last marker by 4.
  EXPECT_EQ(song.instMarker, 28u);
  EXPECT_EQ(song.songMarker, 1376u);
  EXPECT_EQ(song.endsMarker, 24192u);
  EXPECT_EQ(song.end, LUMENTIDE_SONG_SIZE);
  // parse() steps over the marker bytes without looking at them, so their text is checked here on
  // the raw stream.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LUMENTIDE_SONG) + 28, 4), "INST");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LUMENTIDE_SONG) + 1376, 4), "SONG");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LUMENTIDE_SONG) + 24192, 4), "ENDS");
  for (uint32_t i = 0; i < TRACKS; ++i) {
    // 100 is the highest parameter byte a song source can hold.
    for (int j = 0; j < 112; ++j)
      EXPECT_LE(song.params[i][j], 100) << "instrument " << i << " parameter " << j;
  }
}

TEST(LumentideSong, NotesVelocitiesAndTrackEnds) {
  const ParsedSong& song = embedded();
  // Sets are ordered, so the first and last elements below are the lowest and highest note of the
  // whole song. Note-offs are included, which is why 0 is among the expected velocities.
  std::set<int> notes, velocities;
  for (uint32_t i = 0; i < TRACKS; ++i) {
    for (const Event& e : song.tracks[i]) {
      notes.insert(e.note);
      velocities.insert(e.velocity);
    }
    bool endsAtLastTick = i == 0 || i == 2 || i == 3 || i == 9;
    // Tested first because back() must not be called on an empty track.
    if (song.tracks[i].empty()) {
      EXPECT_TRUE(i == 7 || i == 10) << "track " << i;
    } else if (endsAtLastTick) {
      EXPECT_EQ(song.tracks[i].back().tick, SONG_END_TICK) << "track " << i;
    } else {
      EXPECT_LT(song.tracks[i].back().tick, SONG_END_TICK) << "track " << i;
    }
  }
  EXPECT_EQ(*notes.begin(), 36);
  EXPECT_EQ(*notes.rbegin(), 80);
  EXPECT_EQ(velocities, (std::set<int>{0, 42, 66, 127}));

  // The opening: an octave arpeggio on C in eighths.
  const std::vector<Event>& arp = song.tracks[0];
  const uint32_t ticks[] = {0, 2, 2, 4, 4, 6};
  const uint8_t arpNotes[] = {48, 48, 60, 60, 72, 72};
  const uint8_t arpVelocities[] = {127, 0, 127, 0, 127, 0};
  // Each note-off shares its tick with the next strike and comes before it, so the order within a
  // tick is checked too.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(arp[k].tick, ticks[k]) << k;
    EXPECT_EQ(arp[k].note, arpNotes[k]) << k;
    EXPECT_EQ(arp[k].velocity, arpVelocities[k]) << k;
  }
}

// What a "#: notes" line before a track of the source allows: a scale between two
// notes, or a list of notes.
struct DeclaredNotes {
  // Holds -1 when a name could not be read; the test that uses the declaration refuses it.
  std::set<int> notes;
  std::string text;
};

// Returns -1 for anything but a letter, an optional accidental and a one-digit octave, which may
// be negative. F#5 gives (5 + 1) * 12 + 5 + 1 = 78.
int noteNumber(const std::string& name) {
  static const std::map<char, int> steps = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                            {'G', 7}, {'A', 9}, {'B', 11}};
  std::smatch m;
  static const std::regex pattern("([A-G])([#b]?)(-?[0-9])");
  if (!std::regex_match(name, m, pattern)) return -1;
  int accidental = m[2] == "#" ? 1 : (m[2] == "b" ? -1 : 0);
  return (std::stoi(m[3]) + 1) * 12 + steps.at(m[1].str()[0]) + accidental;  // C4 = 60
}

// Text that does not fit the scale form is read as a list of note names. A misspelt scale line
// therefore yields -1 for words such as "in", and shows up as a bad declaration.
DeclaredNotes declaration(const std::string& text) {
  DeclaredNotes declared{{}, text};
  std::smatch m;
  static const std::regex scale("in ([A-G][#b]?) (major|minor) from (\\S+) to (\\S+)");
  if (std::regex_match(text, m, scale)) {
    static const int MAJOR[] = {0, 2, 4, 5, 7, 9, 11}, MINOR[] = {0, 2, 3, 5, 7, 8, 10};
    // The octave is added only so that noteNumber() accepts the name; the remainder drops it
    // again. Bb0 is 22, so the tonic is 10.
    int tonic = noteNumber(m[1].str() + "0") % 12;
    std::set<int> classes;
    // Both arrays need the same length, or the conditional would not give an array to loop over.
    // The remainder wraps past the octave: tonic 9 plus step 3 is class 0.
    for (int step : m[2] == "major" ? MAJOR : MINOR) classes.insert((tonic + step) % 12);
    for (int note = noteNumber(m[3]); note <= noteNumber(m[4]); ++note)
      if (classes.count(note % 12)) declared.notes.insert(note);
    return declared;
  }
  std::istringstream words(text);
  for (std::string word; words >> word;) declared.notes.insert(noteNumber(word));
  return declared;
}

// Each track statement of the source with the "#: notes" line before it.
std::map<int, DeclaredNotes> declaredNotes() {
  // If the source cannot be opened the map stays empty, and the first track with events fails for
  // want of a declaration.
  std::ifstream source(BR_SOURCE_DIR "/song/lumentide.song");
  std::map<int, DeclaredNotes> tracks;
  std::optional<std::string> pending;
  std::smatch m;
  static const std::regex notesLine("#: notes (.*\\S)\\s*"), trackLine("track ([0-9]+).*");
  for (std::string line; std::getline(source, line);) {
    // Copied into a string of its own, since the match only points into the line, which the next
    // getline overwrites.
    if (std::regex_match(line, m, notesLine)) pending = m[1];
    if (std::regex_match(line, m, trackLine)) {
      EXPECT_TRUE(pending) << "no '#: notes' line before " << line;
      if (pending) tracks[std::stoi(m[1])] = declaration(*pending);
      // A declaration serves one track only; the next track must bring its own.
      pending.reset();
    }
  }
  return tracks;
}

TEST(LumentideSong, EveryTrackPlaysOnlyTheNotesItsSourceDeclares) {
  const ParsedSong& song = embedded();
  std::map<int, DeclaredNotes> declared = declaredNotes();
  for (uint32_t i = 0; i < TRACKS; ++i) {
    if (song.tracks[i].empty()) continue;
    // Checked before the lookup below, because operator[] would quietly insert an empty
    // declaration.
    ASSERT_TRUE(declared.count(int(i))) << "track " << i << " has no declaration";
    const DeclaredNotes& allowed = declared[int(i)];
    EXPECT_FALSE(allowed.notes.empty() || allowed.notes.count(-1)) << allowed.text;
    for (const Event& e : song.tracks[i])
      EXPECT_TRUE(allowed.notes.count(e.note))
          << "track " << i << " plays note " << int(e.note) << " at tick " << e.tick
          << ", outside '" << allowed.text << "'";
  }
  // The declarations themselves: the key's notes only, so a stray semitone shows.
  EXPECT_EQ(declaration("in C minor from C4 to C5").notes, (std::set<int>{60, 62, 63, 65, 67, 68, 70, 72}));
  EXPECT_EQ(declaration("F#5 C2").notes, (std::set<int>{78, 36}));
}

// A note-off releases every held voice of its note. Every note-off must release
// something and no note may be left held; the one odd count (track 8) comes from a note
// struck again while held, released by a single note-off.
TEST(LumentideSong, EveryNoteIsReleasedAndNoNoteOffIsStray) {
  const ParsedSong& song = embedded();
  for (uint32_t i = 0; i < TRACKS; ++i) {
    std::map<int, int> held;
    int sharedReleases = 0;
    for (const Event& e : song.tracks[i]) {
      if (e.velocity != 0) {
        ++held[e.note];
        continue;
      }
      EXPECT_GT(held[e.note], 0) << "track " << i << ": stray note-off of " << int(e.note)
                                 << " at tick " << e.tick;
      // Strike, strike, release leaves a count of 2 at the release: one shared release, and the
      // count drops straight to 0 instead of by one.
      if (held[e.note] > 1) ++sharedReleases;
      held[e.note] = 0;
    }
    for (const auto& [note, voices] : held)
      EXPECT_EQ(voices, 0) << "track " << i << ": note " << note << " never ends";
    EXPECT_EQ(sharedReleases, i == 8 ? 1 : 0) << "track " << i;
  }
}

TEST(LumentideSong, LoadsIntoThePlayer) {
  std::unique_ptr<Player> player(new Player);
  initPlayer(*player, MACHINE_COUNTER);
  setSampleRate(*player, 44100);
  loadSong(*player, LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE, 0.0f);

  EXPECT_EQ(player->instrumentCount, TRACKS);
  EXPECT_EQ(player->tempo, lumentide::TEMPO);
  for (uint32_t i = 0; i < TRACKS; ++i) {
    EXPECT_EQ(player->tracks[i].count, EVENT_COUNTS[i]) << "track " << i;
    EXPECT_NE(player->instruments[i], nullptr) << "track " << i;
  }
  // Float results are compared exactly here and below, so a change in how the player computes
  // times shows even in the last bit.
  EXPECT_EQ(songLength(*player), lumentide::LENGTH_SECONDS);
  const NoteEvent* arp = elements<NoteEvent>(player->tracks[0]);
  EXPECT_EQ(arp[0].time, 0.0f);
  EXPECT_EQ(arp[1].time, lumentide::EIGHTH_SECONDS);
  EXPECT_EQ(arp[2].time, lumentide::EIGHTH_SECONDS);
  EXPECT_EQ(arp[2].note, 60);

  destroyPlayer(*player);
}

}  // namespace
