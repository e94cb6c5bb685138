// MIDI files in and out of songtool: files written by notation programs (abc2midi,
// LilyPond) imported, compiled and rendered with the notes of their scores; songs to
// MIDI and back to the same bytes; what the import reports; bad files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "player/moving_song_layout.h"
#include "player/song_clock.h"
#include "player/tempo_map.h"
#include "support/test_process.h"
#include "synth/params.h"
#include "tools/songtool/lv2_preset.h"
#include "tools/songtool/midi_file.h"
#include "tools/songtool/midi_song.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace {

using namespace test_process;

const std::string FIXTURES = BR_SOURCE_DIR "/tests/fixtures/midi/";
const std::string LUMENTIDE = BR_SOURCE_DIR "/song/lumentide.song";

// A program a test needs: with CI set its absence fails the test, elsewhere it skips.
#define REQUIRE_PROGRAM(name)                                                          \
  do {                                                                                 \
    if (std::system("command -v " name " >/dev/null 2>&1") != 0) {                     \
      if (std::getenv("CI") != nullptr) FAIL() << name " is not installed";           \
      GTEST_SKIP() << name " is not installed (.ci/install-deps installs it)";         \
    }                                                                                  \
  } while (0)

CompiledSong compileText(const std::string& text) {
  ParseOptions options;
  options.libraryFolders = {BR_SOURCE_DIR "/song/patches"};
  return compileSong(parseSong(text, options));
}

// A track's notes as "TICK NOTE LENGTH VELOCITY", sorted: a note-off ends every
// sounding note of its pitch.
std::vector<std::string> notesOf(const std::vector<SongEvent>& events) {
  std::map<int, std::vector<SongEvent>> held;
  std::vector<std::string> notes;
  for (const SongEvent& event : events) {
    if (event.velocity) {
      held[event.note].push_back(event);
      continue;
    }
    for (const SongEvent& on : held[event.note]) {
      notes.push_back(std::to_string(on.tick) + " " + noteName(on.note) + " " +
                      std::to_string(event.tick - on.tick) + " " + std::to_string(on.velocity));
    }
    held[event.note].clear();
  }
  std::sort(notes.begin(), notes.end());
  return notes;
}

std::vector<std::string> sorted(std::vector<std::string> notes) {
  std::sort(notes.begin(), notes.end());
  return notes;
}

// Notes of one length and velocity at the given ticks.
std::vector<std::string> hits(const std::string& note, std::vector<int> ticks, int length,
                              int velocity) {
  std::vector<std::string> notes;
  for (int tick : ticks)
    notes.push_back(std::to_string(tick) + " " + note + " " + std::to_string(length) + " " +
                    std::to_string(velocity));
  return notes;
}

struct Imported {
  RunResult run;
  std::string source;
};

Imported fromMidi(const ScratchDir& scratch, const fs::path& midi, const std::string& extra = "") {
  fs::path song = scratch / "imported.song";
  Imported imported;
  imported.run = runProgram(SONGTOOL_PATH,
                            "--from-midi " + quote(midi.string()) + " " + extra + " -o " +
                                quote(song.string()),
                            "", scratch.path());
  imported.source = readText(song);
  return imported;
}

// Renders the source with brrender and returns the WAV's samples.
std::vector<int16_t> render(const ScratchDir& scratch, const std::string& source) {
  fs::path song = scratch / "render.song", wav = scratch / "render.wav";
  writeBytes(song, std::vector<uint8_t>(source.begin(), source.end()));
  RunResult run = runProgram(BRRENDER_PATH,
                             quote(song.string()) + " --seed 1 --force -o " + quote(wav.string()),
                             "", scratch.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<uint8_t> bytes = readBytes(wav);
  std::vector<int16_t> samples;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2)
    samples.push_back(static_cast<int16_t>(u16At(bytes, at)));
  return samples;
}

// Sound in the first beat, and a level that is no mere noise.
void expectAudible(const std::vector<int16_t>& samples, int tempo, const std::string& what) {
  ASSERT_FALSE(samples.empty()) << what;
  size_t beat = static_cast<size_t>(44100 * 60 / tempo) * 2;
  int firstBeatPeak = 0, peak = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    int level = std::abs(static_cast<int>(samples[i]));
    peak = std::max(peak, level);
    if (i < beat) firstBeatPeak = std::max(firstBeatPeak, level);
  }
  EXPECT_GT(firstBeatPeak, 1000) << what << ": silent first beat";
  EXPECT_GT(peak, 3000) << what;
}

struct Tune {
  const char* file;
  int tempo;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> notes;  // per instrument, from the score
};

// The notes of the scores in tests/fixtures/midi, read by hand: sixteenths from the bar's
// start, the dynamics' velocities as abc2midi and LilyPond play them (abc2midi without its
// beat accents: !p! 50, !mf! 80, !f! 95, none 95; LilyPond: the flute's mf 60, the cello's
// p 67).
std::vector<Tune> tunes() {
  std::vector<Tune> list;
  // G major, eighths; a triplet (3ABA) that takes the song to six ticks a beat, a tie
  // d2-d, a rest.
  list.push_back({"reel.abc", 120, {"Lantern_Reel"},
                  {{"0 G4 3 80", "3 A4 3 80", "6 B4 3 80", "9 C5 3 80", "12 D5 3 80", "15 E5 3 80",
                    "18 D5 3 80", "21 B4 3 80", "24 A4 2 80", "26 B4 2 80", "28 A4 2 80",
                    "30 G4 3 80", "33 E4 3 80", "36 D4 6 80", "48 G5 6 95", "54 F#5 3 95",
                    "57 E5 3 95", "60 D5 9 95", "69 B4 3 95", "72 C5 6 95", "78 A4 6 95",
                    "84 G4 12 95"}}});
  // F major, two voices: a melody (the title names its track) and chords.
  list.push_back(
      {"duet.abc", 100, {"Two_Lamps", "channel2"},
       {{"0 F4 4 80", "4 A4 4 80", "8 C5 8 80", "16 Bb4 2 80", "18 A4 2 80", "20 G4 2 80",
         "22 F4 2 80", "24 G4 8 80", "32 A4 4 50", "36 F4 4 50", "40 G4 4 50", "44 E4 4 50",
         "48 F4 16 50"},
        {"0 F3 16 50", "0 A3 16 50", "0 C4 16 50", "16 G3 8 50", "16 Bb3 8 50", "16 D4 8 50",
         "24 G3 8 50", "24 Bb3 8 50", "24 C4 8 50", "32 F3 8 50", "32 A3 8 50", "32 C4 8 50",
         "40 C3 8 50", "40 E3 8 50", "40 G3 8 50", "48 F2 16 50", "48 C3 16 50",
         "48 F3 16 50"}}});
  // A bass and a drum voice on channel 10: kick, snare, hat and crash go to the library's
  // drum patches at their pitches, the low tom stays a note of its own.
  std::vector<std::string> hat = hits("F#5", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26}, 2, 95);
  list.push_back({"groove.abc", 125,
                  {"Drum_Groove", "channel10_kick", "channel10_snare", "channel10_hat", "channel10_crash",
                   "channel10_drums"},
                  {{"0 C3 4 95", "6 C3 2 95", "8 C3 4 95", "12 G2 4 95", "16 C3 4 95",
                    "22 C3 2 95", "24 Bb2 4 95", "28 G2 4 95"},
                   hits("C2", {0, 8, 10, 16, 24}, 2, 95),
                   hits("D3", {4, 12, 20, 28}, 2, 95),
                   hat,
                   {"0 C4 2 95"},
                   {"28 A2 2 95"}}});
  // Two staves in relative pitch, named by their MIDI instruments.
  list.push_back({"canon.ly", 90, {"flute", "cello"},
                  {{"0 C5 4 60", "4 D5 4 60", "8 E5 4 60", "12 C5 4 60", "16 E5 4 60",
                    "20 F5 4 60", "24 G5 8 60", "32 G5 2 60", "34 A5 2 60", "36 G5 2 60",
                    "38 F5 2 60", "40 E5 4 60", "44 C5 4 60", "48 C5 4 60", "52 G4 4 60",
                    "56 C5 8 60"},
                   {"0 C3 8 67", "8 G3 8 67", "16 C3 4 67", "20 D3 4 67", "24 E3 4 67",
                    "28 C3 4 67", "32 E3 4 67", "36 F3 4 67", "40 G3 8 67", "48 C3 16 67"}}});
  return list;
}

void checkTune(const Tune& tune) {
  ScratchDir scratch;
  std::string file = tune.file;
  fs::path midi = scratch / "tune.mid";
  RunResult made =
      file.substr(file.size() - 3) == ".ly"
          ? runProgram("lilypond", "-s -o tune " + quote(FIXTURES + file), "", scratch.path())
          : runProgram("abc2midi", quote(FIXTURES + file) + " -o tune.mid -silent", "", scratch.path());
  if (file.substr(file.size() - 3) == ".ly") fs::rename(scratch / "tune.midi", midi);
  ASSERT_EQ(made.exitCode, 0) << file << ": " << made.err << made.out;

  Imported imported = fromMidi(scratch, midi);
  ASSERT_EQ(imported.run.exitCode, 0) << file << ": " << imported.run.err;
  CompiledSong song = compileText(imported.source);
  EXPECT_EQ(song.tempo, tune.tempo) << file;
  ASSERT_EQ(song.names, tune.names) << file << "\n" << imported.source;
  for (size_t i = 0; i < tune.notes.size(); ++i)
    EXPECT_EQ(notesOf(song.tracks[i]), sorted(tune.notes[i])) << file << " instrument " << i;
  expectAudible(render(scratch, imported.source), tune.tempo, file);
}

TEST(MidiFromNotation, AbcTunesImportWithTheNotesOfTheirScores) {
  REQUIRE_PROGRAM("abc2midi");
  for (const Tune& tune : tunes()) {
    if (std::string(tune.file).find(".abc") != std::string::npos) checkTune(tune);
  }
}

TEST(MidiFromNotation, LilyPondStavesImportWithTheNotesOfTheirScore) {
  REQUIRE_PROGRAM("lilypond");
  for (const Tune& tune : tunes()) {
    if (std::string(tune.file).find(".ly") != std::string::npos) checkTune(tune);
  }
}

// A note of a score in the notation program's own ticks (its file's division), as the
// song holds it: start and end to the nearest tick of the song's grid, halves up, through
// its metres (a song beat is the signature's unit).
struct ScoreNote {
  int tick;
  const char* note;
  int length;
  int velocity;
};

int toSongTick(int tick, int ticksPerQuarter, const CompiledSong& song) {
  std::vector<CompiledMetre> metres = song.metres;
  if (metres.empty()) metres.push_back({0, 4, 4});
  int64_t midiStart = 0, songStart = 0;
  size_t s = 0;
  for (; s + 1 < metres.size(); ++s) {
    const int64_t bars = metres[s + 1].bar - metres[s].bar;
    const int64_t midiEnd = midiStart + bars * metres[s].beats * 4 * ticksPerQuarter / metres[s].unit;
    if (tick < midiEnd) break;
    midiStart = midiEnd;
    songStart += bars * metres[s].beats * song.ticksPerBeat;
  }
  const int64_t num = (tick - midiStart) * int64_t{song.ticksPerBeat} * metres[s].unit;
  const int64_t den = 4 * int64_t{ticksPerQuarter};
  return static_cast<int>(songStart + (2 * num + den) / (2 * den));
}

std::vector<std::string> onGrid(const std::vector<ScoreNote>& score, int ticksPerQuarter, const CompiledSong& song) {
  std::vector<std::string> notes;
  for (const ScoreNote& n : score) {
    int start = toSongTick(n.tick, ticksPerQuarter, song), end = toSongTick(n.tick + n.length, ticksPerQuarter, song);
    notes.push_back(std::to_string(start) + " " + n.note + " " + std::to_string(end - start) + " " +
                    std::to_string(n.velocity));
  }
  std::sort(notes.begin(), notes.end());
  return notes;
}

// Chords of three notes at the given ticks.
void addChords(std::vector<ScoreNote>& score, std::initializer_list<const char*> chord,
               std::initializer_list<int> ticks, int length, int velocity) {
  for (int tick : ticks)
    for (const char* note : chord) score.push_back({tick, note, length, velocity});
}

struct ScoreTune {
  const char* file;
  int ticksPerQuarter;  // the division the program writes
  int tempo;
  std::vector<std::string> names;
  std::vector<std::vector<ScoreNote>> notes;  // per instrument
  std::vector<std::string> reports;           // what the import must say
  std::vector<std::string> lines;             // source lines: patches, tempo map, metres, grid
};

// Tunes in metres and tempos of their own, with triplets, grace notes, the pedal and
// programs: their notes land on the grid chosen for them, and what moved is said.
std::vector<ScoreTune> scoreTunes() {
  std::vector<ScoreTune> list;
  // 3/4 then 6/8 (whose beats are eighths: the tempo of 90 quarters is 180 of them), a
  // tempo change in bar 3, a triplet, a grace note that abc2midi takes from the note it
  // leads to, and gchord accompaniment (bass then chord, on one track: it needs voices
  // for its chords).
  std::vector<ScoreNote> chords = {{0, "D2", 480, 80},    {1440, "G2", 480, 80}, {2880, "A2", 480, 80},
                                   {4320, "D2", 480, 80}, {5760, "D2", 240, 80}, {6480, "D2", 240, 80},
                                   {7200, "A2", 240, 80}, {7920, "D2", 240, 80}};
  addChords(chords, {"D3", "F#3", "A3"}, {960, 5280}, 480, 75);
  addChords(chords, {"G3", "B3", "D4"}, {2400}, 480, 75);
  addChords(chords, {"A3", "C#4", "E4"}, {3840}, 480, 75);
  addChords(chords, {"D3", "F#3", "A3"}, {6240, 6960, 8400}, 240, 75);
  addChords(chords, {"A3", "C#4", "E4"}, {7680}, 240, 75);
  list.push_back({"waltz.abc", 480, 120, {"Turning_Waltz", "channel2"},
                  {{{0, "D4", 480, 95},    {480, "F#4", 480, 95},  {960, "A4", 480, 95},
                    {1440, "G4", 160, 95}, {1600, "B4", 160, 95},  {1760, "D5", 160, 95},
                    {1920, "C#5", 60, 95}, {1980, "B4", 900, 95},  {2880, "A4", 480, 95},
                    {3360, "C#5", 480, 95}, {3840, "E5", 480, 95}, {4320, "D5", 1440, 95},
                    {5760, "D5", 240, 95}, {6000, "C#5", 240, 95}, {6240, "B4", 240, 95},
                    {6480, "A4", 240, 95}, {6720, "F#4", 240, 95}, {6960, "D4", 240, 95},
                    {7200, "E4", 720, 95}, {7920, "D4", 720, 95}},
                   chords},
                  {// The triplet is kept; the grace note moved most, and is said first.
                   "'Turning_Waltz': 20 notes moved onto the grid of 6 ticks a beat (by up to 20 of 480 "
                   "ticks a quarter), the largest first: 2:2 C#5 by 20, 2:2.2 B4 by 19, 1:1 D4 by 1",
                   "'channel2': up to 3 notes at once, more than the 1 voice of library:lumentide_lead: it "
                   "plays library:keys (8 voices)"},
                  {"patch 1 channel2 from library:keys", "tempo 120\ntempo 90 at 3:1\ntempo 180 at 5:1\nticks 6\n"
                   "time 3/4\ntime 6/8 from 5\n"}});
  // A %%MIDI drum pattern under a melody: kick, hat, snare, hat on the beats.
  list.push_back({"beat.abc", 480, 120,
                  {"Drum_Pattern", "channel10_kick", "channel10_snare", "channel10_hat"},
                  {{{0, "C4", 480, 95}, {480, "E4", 480, 95}, {960, "G4", 480, 95}, {1440, "C5", 480, 95},
                    {1920, "C5", 480, 95}, {2400, "G4", 480, 95}, {2880, "E4", 480, 95}, {3360, "C4", 480, 95}},
                   {{0, "C2", 480, 100}, {1920, "C2", 480, 100}},
                   {{960, "D3", 480, 100}, {2880, "D3", 480, 100}},
                   {{480, "F#5", 480, 80}, {1440, "F#5", 480, 80}, {2400, "F#5", 480, 80}, {3360, "F#5", 480, 80}}},
                  {},
                  {"patch 1 channel10_kick from library:kick"}});
  // LilyPond: a piano (program 1) with the pedal down through four eighths, the E struck
  // again under it, a tempo change at bar 2 and a crescendo from p to f.
  list.push_back({"pedal.ly", 384, 100, {"acoustic_grand"},
                  {{{0, "C4", 768, 69}, {192, "E4", 384, 69}, {384, "G4", 384, 69}, {576, "E4", 192, 69},
                    {768, "C4", 384, 69}, {1536, "D4", 384, 69}, {1920, "E4", 384, 76},
                    {2304, "F4", 384, 82}, {2688, "G4", 384, 88}, {3072, "A4", 1536, 95}}},
                  {"track 2 'acoustic grand': 4 notes held by the sustain pedal past their note-off",
                   "instrument 0 'acoustic_grand' plays library:keys (General MIDI program 1)"},
                  {"patch 0 acoustic_grand from library:keys", "tempo 100\ntempo 140 at 2:1\nticks 4\n"}});
  // LilyPond: a ritardando as a tempo a beat, and a triplet: six ticks a beat.
  list.push_back({"ritardando.ly", 384, 120, {"flute"},
                  {{{0, "C5", 384, 62}, {384, "D5", 384, 62}, {768, "E5", 128, 62}, {896, "F5", 128, 62},
                    {1024, "E5", 128, 62}, {1152, "D5", 384, 62}, {1536, "C5", 384, 62}, {1920, "B4", 384, 62},
                    {2304, "A4", 384, 62}, {2688, "G4", 384, 62}}},
                  {},
                  {"tempo 120\ntempo 108 at 2:1\ntempo 96 at 2:2\ntempo 84 at 2:3\ntempo 72 at 2:4\nticks 6\n"}});
  // LilyPond: a tempo change on the second eighth of a beat stays on its tick.
  list.push_back({"push.ly", 384, 120, {"flute"},
                  {{{0, "C5", 384, 62}, {384, "D5", 192, 62}, {576, "E5", 192, 62}, {768, "F5", 384, 62},
                    {1152, "G5", 384, 62}, {1536, "A5", 1536, 62}}},
                  {},
                  {"tempo 120\ntempo 90 at 1:2:2\nticks 4\n"}});
  return list;
}

// The program's file for a score of tests/fixtures/midi, made in the scratch folder.
fs::path makeMidi(const ScratchDir& scratch, const std::string& file) {
  bool lily = file.substr(file.size() - 3) == ".ly";
  RunResult made = lily ? runProgram("lilypond", "-s -o tune " + quote(FIXTURES + file), "", scratch.path())
                        : runProgram("abc2midi", quote(FIXTURES + file) + " -o tune.mid -silent", "",
                                     scratch.path());
  EXPECT_EQ(made.exitCode, 0) << file << ": " << made.err << made.out;
  if (lily) fs::rename(scratch / "tune.midi", scratch / "tune.mid");
  return scratch / "tune.mid";
}

constexpr double MILLISECOND_FRAMES = 44.1;

// The frame where a hit starts: the first sample from 2 ms before `frame` that rises
// above what still sounds in the 10 ms before it (an earlier hit's tail) by a fiftieth
// of the render's peak.
size_t onsetNear(const std::vector<int16_t>& samples, size_t frame, int peak) {
  const size_t before = 441 * 2, early = 88 * 2;  // 10 ms and 2 ms of stereo samples
  size_t at = frame * 2 > before ? frame * 2 - before : 0;
  int tail = 0;
  for (; at < frame * 2 - std::min(frame * 2, early); ++at) tail = std::max(tail, std::abs(static_cast<int>(samples[at])));
  while (at < samples.size() && std::abs(static_cast<int>(samples[at])) <= tail + peak / 50) ++at;
  return at / 2;
}

TEST(MidiFromNotation, MetresTempoChangesPedalAndDrumPatternsImportAsTheGridHoldsThem) {
  REQUIRE_PROGRAM("abc2midi");
  REQUIRE_PROGRAM("lilypond");
  for (const ScoreTune& tune : scoreTunes()) {
    ScratchDir scratch;
    fs::path midi = makeMidi(scratch, tune.file);
    ASSERT_EQ(readMidiFile(readBytes(midi)).ticksPerQuarter, tune.ticksPerQuarter) << tune.file;
    Imported imported = fromMidi(scratch, midi);
    ASSERT_EQ(imported.run.exitCode, 0) << tune.file << ": " << imported.run.err;
    CompiledSong song = compileText(imported.source);
    EXPECT_EQ(song.tempo, tune.tempo) << tune.file;
    ASSERT_EQ(song.names, tune.names) << tune.file << "\n" << imported.source;
    for (size_t i = 0; i < tune.notes.size(); ++i)
      EXPECT_EQ(notesOf(song.tracks[i]), onGrid(tune.notes[i], tune.ticksPerQuarter, song))
          << tune.file << " instrument " << i;
    for (const std::string& report : tune.reports)
      EXPECT_NE(imported.run.err.find(report), std::string::npos) << tune.file << ": " << report << "\n"
                                                                 << imported.run.err;
    for (const std::string& line : tune.lines)
      EXPECT_NE(imported.source.find(line), std::string::npos) << tune.file << ": " << line;
    expectAudible(render(scratch, imported.source), tune.tempo, tune.file);
  }
}

// The seconds of a song tick, through a second-version song's tempo map and metres.
double secondsOfTick(const CompiledSong& song, uint32_t tick) {
  std::vector<TempoPoint> points;
  for (const CompiledTempo& tempo : song.tempos)
    points.push_back({tempo.tick, tempo.centiBpm, static_cast<uint8_t>(tempo.ramp ? MOVING_RAMP : MOVING_STEP), 0});
  std::vector<MetreSection> metres;
  for (const CompiledMetre& metre : song.metres) metres.push_back({metre.bar, metre.beats, metre.unit, 0});
  if (metres.empty()) metres.push_back({0, 4, 4, 0});
  setUpTempoMap(points.data(), static_cast<uint32_t>(points.size()), metres.data(),
                static_cast<uint32_t>(metres.size()), song.ticksPerBeat);
  const TempoMap map{points.data(), static_cast<uint32_t>(points.size()), metres.data(),
                     static_cast<uint32_t>(metres.size()), song.ticksPerBeat};
  return secondsAtTick(map, tick);
}

// Each drum of a pattern rendered alone: every hit starts within a millisecond of the
// time its note was placed on, computed in double precision (through the tempo map in a
// second-version song, whose notes start on their frame); a first-version song starts a
// block's notes with the block, up to a block early.
TEST(MidiFromNotation, DrumHitsSoundOnTheGridTimesTheirNotesWerePlacedOn) {
  REQUIRE_PROGRAM("abc2midi");
  struct Case {
    const char* file;
    bool moving;   // a tempo map: notes on their frame
    int hits;
  };
  // A 4/4 pattern at one tempo, and a 3/4 one whose tempo drops from 120 to 90 in bar 3.
  for (const Case& test : {Case{"beat.abc", false, 8}, Case{"waltz_drums.abc", true, 12}}) {
    ScratchDir scratch;
    Imported imported = fromMidi(scratch, makeMidi(scratch, test.file));
    ASSERT_EQ(imported.run.exitCode, 0) << imported.run.err;
    const CompiledSong song = compileText(imported.source);
    ASSERT_EQ(song.moving, test.moving) << test.file;
    const double framesPerTick = 44100.0 * 60.0 / (song.tempo * 4.0);
    int measured = 0;
    for (size_t slot = 1; slot < song.tracks.size(); ++slot) {
      CompiledSong alone = song;
      for (size_t other = 0; other < alone.tracks.size(); ++other)
        if (other != slot) alone.tracks[other].clear();
      fs::path bin = scratch / "alone.bin", wav = scratch / "alone.wav";
      writeBytes(bin, encodeSong(alone));
      ASSERT_EQ(runProgram(BRRENDER_PATH, quote(bin.string()) + " --seed 1 --force -o " + quote(wav.string()), "",
                           scratch.path()).exitCode, 0);
      std::vector<uint8_t> bytes = readBytes(wav);
      std::vector<int16_t> samples;
      for (size_t at = 44; at + 1 < bytes.size(); at += 2) samples.push_back(static_cast<int16_t>(u16At(bytes, at)));
      int peak = 0;
      for (int16_t sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
      ASSERT_GT(peak, 1000) << song.names[slot];
      for (const SongEvent& event : song.tracks[slot]) {
        if (!event.velocity) continue;
        const double grid = test.moving ? secondsOfTick(song, event.tick) * 44100.0 : event.tick * framesPerTick;
        const double earliest = test.moving ? grid : std::floor(grid / BLOCK_FRAMES) * BLOCK_FRAMES;
        const double onset = static_cast<double>(onsetNear(samples, static_cast<size_t>(grid), peak));
        EXPECT_GE(onset, earliest - MILLISECOND_FRAMES) << test.file << " " << song.names[slot] << " at tick " << event.tick;
        EXPECT_LE(onset, grid + MILLISECOND_FRAMES) << test.file << " " << song.names[slot] << " at tick " << event.tick;
        ++measured;
      }
    }
    EXPECT_EQ(measured, test.hits) << test.file;
  }
}

TEST(MidiFromNotation, ReportsTheTripletMovedOntoTheGridAndTheDrumsLeftAtTheirPitch) {
  REQUIRE_PROGRAM("abc2midi");
  ScratchDir scratch;
  ASSERT_EQ(runProgram("abc2midi", quote(FIXTURES + "reel.abc") + " -o reel.mid -silent", "",
                       scratch.path()).exitCode, 0);
  ASSERT_EQ(runProgram("abc2midi", quote(FIXTURES + "groove.abc") + " -o groove.mid -silent", "",
                       scratch.path()).exitCode, 0);
  // abc2midi starts every note one tick late: all of them move by that tick, the
  // triplet's too, on the grid of six ticks a beat that holds it.
  std::string reel = fromMidi(scratch, scratch / "reel.mid").run.err;
  EXPECT_NE(reel.find("22 notes moved onto the grid of 6 ticks a beat (by up to 1 of 480 ticks a quarter)"),
            std::string::npos) << reel;
  std::string groove = fromMidi(scratch, scratch / "groove.mid").run.err;
  EXPECT_NE(groove.find("1 drum notes of channel 10 have no drum patch"), std::string::npos) << groove;
}

// songtool on a source: its song bytes.
std::vector<uint8_t> songBytes(const ScratchDir& scratch, const fs::path& source) {
  fs::path bin = scratch / "out.bin";
  fs::remove(bin);
  RunResult run = runProgram(SONGTOOL_PATH, quote(source.string()) + " --bin " + quote(bin.string()),
                             "", scratch.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return readBytes(bin);
}

struct RoundTrip {
  std::vector<uint8_t> before, after;
  std::string exportErrors;
  fs::path midi;
};

RoundTrip roundTrip(const ScratchDir& scratch, const fs::path& source) {
  RoundTrip trip;
  trip.midi = scratch / "song.mid";
  RunResult out = runProgram(SONGTOOL_PATH,
                             "--to-midi " + quote(source.string()) + " -o " + quote(trip.midi.string()),
                             "", scratch.path());
  EXPECT_EQ(out.exitCode, 0) << out.err;
  trip.exportErrors = out.err;
  Imported back = fromMidi(scratch, trip.midi, "--patches " + quote(source.string()));
  EXPECT_EQ(back.run.exitCode, 0) << back.run.err;
  trip.before = songBytes(scratch, source);
  trip.after = songBytes(scratch, scratch / "imported.song");
  return trip;
}

TEST(MidiRoundTrip, LumentideComesBackAsTheSameBytes) {
  ScratchDir scratch;
  RoundTrip trip = roundTrip(scratch, LUMENTIDE);
  EXPECT_EQ(trip.exportErrors, "");
  ASSERT_GT(trip.before.size(), 1000u);
  EXPECT_TRUE(trip.before == trip.after) << "the song changed on its way through MIDI";
  // Song bytes give the same file as their source.
  fs::path bin = scratch / "lumentide.bin", fromBytes = scratch / "bytes.mid";
  writeBytes(bin, trip.before);
  ASSERT_EQ(runProgram(SONGTOOL_PATH, "--to-midi " + quote(bin.string()) + " -o " + quote(fromBytes.string()),
                       "", scratch.path()).exitCode, 0);
  EXPECT_TRUE(readBytes(fromBytes) == readBytes(trip.midi));

  // What a host reads: a conductor with the tempo, then a named track per instrument,
  // none on the drum channel.
  MidiFile file = readMidiFile(readBytes(trip.midi));
  EXPECT_EQ(file.format, 1);
  ASSERT_EQ(file.tracks.size(), 13u);
  EXPECT_EQ(file.tracks[0].events[0].meta, META_TEMPO);
  EXPECT_EQ(file.tracks[0].payloadOf(file.tracks[0].events[0]),
            (std::vector<uint8_t>{0x07, 0x53, 0x00}));  // 480000 us
  EXPECT_EQ(file.tracks[0].endTick, 120u * 16 * MIDI_TICKS_PER_SONG_TICK);
  const char* const names[] = {"arp", "flute", "bass", "pad", "hat", "kick", "snare",
                               "choir", "pluck", "crash", "riser", "lead"};
  for (size_t t = 1; t < file.tracks.size(); ++t) {
    const MidiEvent& first = file.tracks[t].events[0];
    EXPECT_EQ(first.meta, META_TRACK_NAME);
    const std::vector<uint8_t>& name = file.tracks[t].payloadOf(first);
    EXPECT_EQ(std::string(name.begin(), name.end()), names[t - 1]);
    for (const MidiEvent& event : file.tracks[t].events)
      if (event.status != 0xFF) {
        ASSERT_NE(event.status & 0x0F, 9) << names[t - 1];
      }
  }
}

// Chords written from the top, notes of a bar written out of time order that end
// together, a note struck again while it sounds, a silent instrument between two
// playing ones: the event order of the compiled song survives, and so do its bytes.
TEST(MidiRoundTrip, EventOrderAndSilentInstrumentsSurvive) {
  ScratchDir scratch;
  fs::path source = scratch / "order.song";
  std::string text = R"(tempo 97
bars 3
patch 0 keys from library:pluck
end
patch 1 quiet
end
patch 2 low from library:bass
end
pattern p 2
  8  E4     8  90
  0  G4,C4  16 127
  4  G4     12 1
  16 C5,A4,E4 3 64
end
track 0 keys
  1-2 p
end
pattern q 1
  0  C2  16 100
end
track 2 low
  3 q
end
)";
  writeBytes(source, std::vector<uint8_t>(text.begin(), text.end()));
  RoundTrip trip = roundTrip(scratch, source);
  ASSERT_FALSE(trip.before.empty());
  EXPECT_TRUE(trip.before == trip.after);
}

TEST(MidiRoundTrip, ReportsWhatMidiCannotHold) {
  ScratchDir scratch;
  fs::path source = scratch / "loud.song";
  std::string text = "tempo 7\nbars 1\npatch 0 x\nend\npattern p 1\n  0 C4 4 200\nend\ntrack 0 x\n  1 p\nend\n";
  writeBytes(source, std::vector<uint8_t>(text.begin(), text.end()));
  RoundTrip trip = roundTrip(scratch, source);
  EXPECT_NE(trip.exportErrors.find("1 velocities above 127 are written as 127"), std::string::npos)
      << trip.exportErrors;
  EXPECT_FALSE(trip.before == trip.after);
}

// Builds a format-0 or format-1 file from event lists.
// An event with a meta event's data beside it, as a test writes it.
struct TestEvent {
  MidiEvent event;
  std::vector<uint8_t> data;
};

struct Built {
  int format = 1;
  int ticksPerQuarter = 96;
  std::vector<std::vector<TestEvent>> tracks;
};

TestEvent channel(uint32_t tick, uint8_t status, uint8_t a, uint8_t b) {
  return {{tick, status, a, b, 0, 0, 0}, {}};
}
TestEvent meta(uint32_t tick, uint8_t type, std::vector<uint8_t> data) {
  return {{tick, 0xFF, 0, 0, type, 0, 0}, data};
}
TestEvent named(const std::string& name) {
  return meta(0, META_TRACK_NAME, std::vector<uint8_t>(name.begin(), name.end()));
}

std::vector<uint8_t> build(const Built& built) {
  MidiFile file;
  file.format = built.format;
  file.ticksPerQuarter = built.ticksPerQuarter;
  for (const auto& events : built.tracks) {
    MidiTrack track;
    for (const TestEvent& test : events) {
      if (test.event.status == 0xFF)
        track.addMeta(test.event.tick, test.event.meta, test.data);
      else
        track.events.push_back(test.event);
    }
    track.endTick = events.empty() ? 0 : events.back().event.tick;
    file.tracks.push_back(track);
  }
  std::vector<uint8_t> bytes = writeMidiFile(file);
  // writeMidiFile always says format 1; a format-0 file differs only in the header.
  bytes[9] = static_cast<uint8_t>(built.format);
  return bytes;
}

MidiImportOptions library() {
  MidiImportOptions options;
  options.libraryFolders = {BR_SOURCE_DIR "/song/patches"};
  return options;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Off the grid, overlapping notes of one pitch, a tempo change, a note left sounding.
TEST(MidiImport, QuantizesEndsOverlapsTogetherAndReportsWhatItChanged) {
  Built built;
  built.tracks.push_back({meta(0, META_TEMPO, {0x09, 0x27, 0xC0}),  // 100 BPM
                          meta(384, META_TEMPO, {0x07, 0xA1, 0x20})});
  built.tracks.push_back({named("Lead Synth #1"),
                          channel(0, 0x90, 60, 100),
                          channel(30, 0x90, 60, 70),  // struck again while it sounds
                          channel(48, 0x80, 60, 0),
                          channel(96, 0x90, 60, 0),   // note-on at velocity 0 ends it
                          channel(100, 0x90, 64, 50),  // 100/24 = 4.17 sixteenths
                          channel(110, 0x80, 64, 0),
                          channel(192, 0x90, 67, 127)});  // never ended
  MidiImport imported = importMidi(build(built), library());
  ASSERT_TRUE(imported.ok) << imported.error;
  CompiledSong song = compileText(imported.source);
  EXPECT_EQ(song.tempo, 100);
  ASSERT_EQ(song.names, std::vector<std::string>{"Lead_Synth_1"});
  // Sixths of a beat hold the notes; the second C4 (at 30, 2.5 of them) moves, and ends
  // with the first, at the later end.
  EXPECT_EQ(notesOf(song.tracks[0]),
            sorted({"0 C4 6 100", "2 C4 4 70", "6 E4 1 50", "12 G4 1 127"}));
  std::string reports = joined(imported.reports);
  EXPECT_NE(reports.find("1 notes without a note-off end with the track"), std::string::npos) << reports;
  // The note left sounding ends where it starts, with its track: one sixteenth.
  // The largest moves first, by how many of the file's ticks: the note left sounding, the
  // E4's end, the struck-again C4's start.
  EXPECT_NE(reports.find("'Lead_Synth_1': 3 notes moved onto the grid of 6 ticks a beat (by up to 16 of 96 "
                         "ticks a quarter), the largest first: 1:3 G4 by 16, 1:2 E4 by 4, 1:1.3 C4 by 2"),
            std::string::npos)
      << reports;
  EXPECT_NE(reports.find("1 times notes of one pitch overlap and now end together (first C4 at bar 1:1)"),
            std::string::npos) << reports;
}

// A tempo event sits on its own tick of the song's grid: on a beat, within one, or moved
// to the nearest tick (said) when it falls between the grid's ticks.
TEST(MidiImport, ATempoChangeKeepsItsTickOnTheGrid) {
  const struct {
    uint32_t tick;  // of 96 a quarter, on a grid of sixteenths (24 each)
    const char* line;
    const char* report;
  } cases[] = {
      {192, "tempo 90 at 1:3\n", nullptr},
      {216, "tempo 90 at 1:3:1\n", nullptr},
      {260, "tempo 90 at 1:3:3\n", "1 tempo change off the song's grid moved to its nearest tick (the first to bar 1:3.4)"},
  };
  for (const auto& c : cases) {
    Built built;
    built.tracks.push_back({meta(0, META_TEMPO, {0x07, 0xA1, 0x20}),  // 120 BPM
                            meta(c.tick, META_TEMPO, {0x0A, 0x2C, 0x2A})});  // 90
    built.tracks.push_back({named("lead"), channel(0, 0x90, 60, 100), channel(384, 0x80, 60, 0)});
    MidiImport imported = importMidi(build(built), library());
    ASSERT_TRUE(imported.ok) << imported.error;
    EXPECT_NE(imported.source.find(std::string("tempo 120\n") + c.line), std::string::npos) << imported.source;
    const std::string reports = joined(imported.reports);
    EXPECT_EQ(reports.find(c.report ? c.report : "nearest tick") != std::string::npos, c.report != nullptr) << reports;
    CompiledSong song = compileText(imported.source);
    ASSERT_EQ(song.tempos.size(), 2u);
    EXPECT_EQ(song.tempos[1].tick * 24, (c.tick + 12) / 24 * 24);
  }
}

// A tempo of 0 microseconds a quarter note is said to be one, not taken for no tempo;
// the source's sections name the file's track each instrument comes from.
TEST(MidiImport, ReportsATempoOfNothingAndWhereEachInstrumentComesFrom) {
  Built built;
  built.tracks.push_back({meta(0, META_TEMPO, {0, 0, 0})});
  built.tracks.push_back({named("lead"), channel(0, 0x90, 60, 100), channel(96, 0x80, 60, 0)});
  MidiImport imported = importMidi(build(built), library());
  ASSERT_TRUE(imported.ok) << imported.error;
  std::string reports = joined(imported.reports);
  EXPECT_NE(reports.find("1 tempo of 0 microseconds a quarter note (the first at bar 1:1) left out"),
            std::string::npos) << reports;
  EXPECT_NE(reports.find("no other tempo in the file: 120 BPM"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("no tempo in the file"), std::string::npos) << reports;
  EXPECT_EQ(compileText(imported.source).tempo, 120);
  EXPECT_NE(imported.source.find("# Track 0: lead, 1 notes, from the file's track 2\n"), std::string::npos)
      << imported.source;
}

// The pedal of one channel holds that channel's released notes only, to its lifting or
// their next strike; at the track's end a held note ends with the track.
TEST(MidiImport, TheSustainPedalHoldsItsChannelsNotesUntilItLiftsOrTheyAreStruckAgain) {
  Built built;
  built.tracks.push_back({named("keys"),
                          channel(0, 0xB0, CC_SUSTAIN, 127),
                          channel(0, 0x90, 60, 100), channel(24, 0x80, 60, 0),   // held to 96
                          channel(24, 0x90, 64, 90), channel(48, 0x80, 64, 0),   // held to 72
                          channel(72, 0x90, 64, 80), channel(84, 0x80, 64, 0),   // struck again: held to 96
                          channel(24, 0x91, 67, 70), channel(48, 0x81, 67, 0),   // another channel: not held
                          channel(96, 0xB0, CC_SUSTAIN, 0),
                          channel(120, 0x90, 72, 60), channel(132, 0x80, 72, 0),  // pedal up: as written
                          channel(144, 0xB0, CC_SUSTAIN, 100),
                          channel(144, 0x90, 74, 50), channel(156, 0x80, 74, 0)}); // held to the end
  built.tracks[0].push_back(meta(192, META_TEXT, {}));
  std::stable_sort(built.tracks[0].begin(), built.tracks[0].end(),
                   [](const TestEvent& a, const TestEvent& b) { return a.event.tick < b.event.tick; });
  MidiImport imported = importMidi(build(built), library());
  ASSERT_TRUE(imported.ok) << imported.error;
  // The E4 struck again ends at 84, a thirty-second: the grid holds eight ticks a beat.
  EXPECT_EQ(notesOf(compileText(imported.source).tracks[0]),
            sorted({"0 C4 8 100", "2 E4 4 90", "6 E4 2 80", "2 G4 2 70", "10 C5 1 60", "12 D5 4 50"}));
  EXPECT_NE(joined(imported.reports).find("track 1 'keys': 4 notes held by the sustain pedal"), std::string::npos)
      << joined(imported.reports);
}

// Programs choose the patch and name a track that has none; notes that overlap get a
// patch with voices for them, unless --patches gave one; what has no place is counted.
TEST(MidiImport, ProgramsChoosePatchesAndChordsGetVoicesEnough) {
  Built built;
  built.tracks.push_back({meta(0, META_TEMPO, {0x07, 0xA1, 0x20})});
  // No name, General MIDI bass (program 34): a bass line.
  built.tracks.push_back({channel(0, 0xC0, 33, 0), channel(0, 0x90, 36, 100), channel(96, 0x80, 36, 0)});
  // No name, string ensemble (program 49), chords.
  built.tracks.push_back({channel(0, 0xC1, 48, 0), channel(0, 0x91, 60, 90), channel(0, 0x91, 64, 90),
                          channel(96, 0x81, 60, 0), channel(96, 0x81, 64, 0)});
  // No name, no program, chords on channel 3 with the modulation wheel, a bend range of 12
  // and bends, volume and aftertouch: a one-voice lead would glide through them.
  built.tracks.push_back({channel(0, 0xB2, CC_RPN_MSB, 0), channel(0, 0xB2, CC_RPN_LSB, 0),
                          channel(0, 0xB2, CC_DATA_ENTRY, 12), channel(0, 0xB2, 1, 30),
                          channel(0, 0xB2, 7, 100), channel(0, 0xB2, 7, 90),
                          channel(0, 0x92, 72, 90), channel(0, 0x92, 76, 90), channel(10, 0xE2, 0, 70),
                          channel(20, 0xE2, 0, 64), channel(30, 0xD2, 40, 0),
                          channel(96, 0x82, 72, 0), channel(96, 0x82, 76, 0)});
  MidiImport imported = importMidi(build(built), library());
  ASSERT_TRUE(imported.ok) << imported.error;
  EXPECT_EQ(compileText(imported.source).names, (std::vector<std::string>{"bass", "ensemble", "channel3"}));
  for (const char* line : {"patch 0 bass from library:bass", "patch 1 ensemble from library:strings",
                           "patch 2 channel3 from library:keys"})
    EXPECT_NE(imported.source.find(line), std::string::npos) << line << "\n" << imported.source;
  std::string reports = joined(imported.reports);
  for (const char* said :
       {"instrument 0 'bass' plays library:bass (General MIDI program 34)",
        "instrument 'channel3': up to 2 notes at once, more than the 1 voice of library:lumentide_lead: it "
        "plays library:keys (8 voices)",
        "track 4: left out, as a song has no place for them: 1 aftertouch",
        // The bend goes up and back during the chord: no slide.
        "instrument 'channel3': 2 pitch bends (range +-12 semitones) are left out: those of 2 notes make no slide"})
    EXPECT_NE(reports.find(said), std::string::npos) << said << "\n" << reports;
  // The modulation wheel and the volume drive the controller map's bytes.
  for (const char* line : {"auto LFO1_DEPTH        1:1:0     24\n", "auto OUT_GAIN          1:1:0     71\n"})
    EXPECT_NE(imported.source.find(line), std::string::npos) << line << "\n" << imported.source;

  // A one-voice patch the user chose stays.
  MidiImportOptions chosen = library();
  std::vector<uint8_t> oneVoice(112, 0);
  chosen.patches = {{"channel3", oneVoice}};
  MidiImport kept = importMidi(build(built), chosen);
  ASSERT_TRUE(kept.ok) << kept.error;
  EXPECT_EQ(compileText(kept.source).params[2], oneVoice);
  EXPECT_EQ(joined(kept.reports).find("notes at once"), std::string::npos);
}

// Controllers become lanes through the plugin's controller map: a host's dense ramp one
// ramp, a jump a step, an NRPN's byte with CC 38's hundredths; an unmapped controller is
// counted. A bend from the centre to a whole semitone is a slide; a vibrato is not.
TEST(MidiImport, ControllersBecomeLanesAndBendsSlides) {
  Built built;
  std::vector<TestEvent> track = {named("synth")};
  // A sixteenth apart (24 of 96 ticks), four controller steps each.
  for (int k = 0; k <= 8; ++k) track.push_back(channel(static_cast<uint32_t>(k * 24), 0xB0, 74, static_cast<uint8_t>(20 + 4 * k)));
  track.push_back(channel(384, 0xB0, 74, 127));
  for (uint8_t entry : {uint8_t{CC_NRPN_MSB}, uint8_t{CC_NRPN_LSB}, uint8_t{CC_DATA_ENTRY}, uint8_t{CC_DATA_ENTRY_FINE}})
    track.push_back(channel(192, 0xB0, entry,
                            entry == CC_NRPN_MSB ? 0 : entry == CC_NRPN_LSB ? ENV1_ATTACK : entry == CC_DATA_ENTRY ? 47 : 25));
  track.push_back(channel(200, 0xB0, 91, 40));
  track.push_back(channel(0, 0x90, 60, 100));
  for (int k = 1; k <= 4; ++k) track.push_back(channel(static_cast<uint32_t>(k * 12), 0xE0, 0, static_cast<uint8_t>(64 + 16 * k - (k == 4))));
  track.back().event.data1 = 127;  // 8191: two semitones up, at tick 48
  track.push_back(channel(96, 0x80, 60, 0));
  track.push_back(channel(96, 0xE0, 0, 64));
  track.push_back(channel(96, 0x90, 64, 100));
  track.push_back(channel(120, 0xE0, 0, 72));
  track.push_back(channel(144, 0xE0, 0, 56));
  track.push_back(channel(192, 0x80, 64, 0));
  track.push_back(channel(480, 0xE0, 0, 64));
  std::stable_sort(track.begin(), track.end(),
                   [](const TestEvent& a, const TestEvent& b) { return a.event.tick < b.event.tick; });
  built.tracks.push_back(track);
  built.format = 0;
  MidiImport imported = importMidi(build(built), library());
  ASSERT_TRUE(imported.ok) << imported.error;
  const CompiledSong song = compileText(imported.source);
  ASSERT_TRUE(song.moving);
  auto text = [](const CompiledPoint& point) {
    return std::to_string(point.tick) + " " + PARAM_NAMES[point.param] + " " + std::to_string(point.value) +
           (point.ramp ? " ramp" : "");
  };
  std::vector<std::string> points;
  for (const CompiledPoint& point : song.points[0]) points.push_back(text(point));
  // CC 74 from 20 to 52 over two beats (bytes 16 to 41), then 127 (byte 100) at bar 2.
  EXPECT_EQ(sorted(points), sorted({"0 LOWPASS_CUTOFF 1600 ramp", "8 LOWPASS_CUTOFF 4100", "8 ENV1_ATTACK 4725",
                                    "16 LOWPASS_CUTOFF 10000"}))
      << imported.source;
  std::vector<const SongEvent*> ons;
  for (const SongEvent& event : song.tracks[0])
    if (event.velocity) ons.push_back(&event);
  ASSERT_EQ(ons.size(), 2u);
  EXPECT_EQ(ons[0]->slideNote, 62);
  EXPECT_EQ(ons[0]->slideTicks, 2);
  EXPECT_EQ(ons[1]->slideNote, 0);
  const std::string reports = joined(imported.reports);
  for (const char* said : {"1 of controller 91 (reverb send)",
                           "8 pitch bends (range +-2 semitones) make slides of 1 notes; the bends of 1 notes are left out"})
    EXPECT_NE(reports.find(said), std::string::npos) << said << "\n" << reports;
}

// A song's slide starts with its note: a bend that starts later becomes a slide from the
// note's start, and is said with its bar:beat; one from the note's start is not.
TEST(MidiImport, ABendAfterItsNotesStartIsSaidToMove) {
  const struct {
    uint32_t delay;  // of 96 ticks a quarter: the bend's first step after the note's second tick
    const char* said;
  } cases[] = {
      {0, nullptr},
      {72, "instrument 'synth': 1 bend starts after its note, and a song's slide starts with its note: moved to "
           "the note's start (by up to 4 ticks), the largest first: 1:2 C4 by 4"},
  };
  for (const auto& c : cases) {
    std::vector<TestEvent> track = {named("synth"), channel(96, 0x90, 60, 100)};
    for (uint32_t k = 1; k <= 4; ++k)  // up two semitones in four steps
      track.push_back(channel(96 + c.delay + 12 * k, 0xE0, k == 4 ? 127 : 0, static_cast<uint8_t>(64 + 16 * k - (k == 4))));
    track.push_back(channel(384, 0x80, 60, 0));
    Built built;
    built.tracks.push_back(track);
    built.format = 0;
    MidiImport imported = importMidi(build(built), library());
    ASSERT_TRUE(imported.ok) << imported.error;
    const CompiledSong song = compileText(imported.source);
    ASSERT_EQ(song.tracks[0][0].slideNote, 62) << imported.source;
    const std::string reports = joined(imported.reports);
    EXPECT_EQ(reports.find(c.said ? c.said : "after its note") != std::string::npos, c.said != nullptr) << reports;
  }
}

TEST(MidiImport, FormatZeroGivesOneInstrumentPerChannelWhenAsked) {
  Built built;
  built.format = 0;
  built.tracks.push_back({named("Song"), channel(0, 0x90, 48, 90), channel(0, 0x91, 72, 80),
                          channel(96, 0x80, 48, 0), channel(96, 0x81, 72, 0),
                          channel(96, 0x99, 38, 100), channel(120, 0x89, 38, 0)});
  MidiImport whole = importMidi(build(built), library());
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(compileText(whole.source).names, (std::vector<std::string>{"Song", "Song_snare"}));
  MidiImportOptions options = library();
  options.byChannel = true;
  MidiImport split = importMidi(build(built), options);
  ASSERT_TRUE(split.ok) << split.error;
  CompiledSong song = compileText(split.source);
  ASSERT_EQ(song.names, (std::vector<std::string>{"Song_ch1", "Song_ch2", "Song_ch10_snare"}));
  EXPECT_EQ(notesOf(song.tracks[0]), std::vector<std::string>{"0 C3 4 90"});
  EXPECT_EQ(notesOf(song.tracks[2]), std::vector<std::string>{"4 D3 1 100"});
}

TEST(MidiImport, PatchesComeByNameThenBySlot) {
  Built built;
  built.tracks.push_back({meta(0, META_TEMPO, {0x07, 0xA1, 0x20})});
  built.tracks.push_back({named("bass"), channel(0, 0x90, 36, 100), channel(96, 0x80, 36, 0)});
  built.tracks.push_back({named("other"), channel(0, 0x91, 60, 100), channel(96, 0x81, 60, 0)});
  MidiImportOptions options = library();
  options.patches = {{"bass", std::vector<uint8_t>(112, 9)}, {"lead", std::vector<uint8_t>(112, 7)}};
  MidiImport imported = importMidi(build(built), options);
  ASSERT_TRUE(imported.ok) << imported.error;
  CompiledSong song = compileText(imported.source);
  EXPECT_EQ(song.params[0], std::vector<uint8_t>(112, 9));
  EXPECT_EQ(song.params[1], std::vector<uint8_t>(112, 7));
  EXPECT_NE(joined(imported.reports).find("instrument 1 'other' takes patch 1 'lead' of --patches by its slot"),
            std::string::npos);

  // A folder of patches: a track named like one of them plays it.
  ScratchDir folder;
  std::string organ = "from neutral\nOSC_LEVEL 77\n";
  writeBytes(folder / "organ.patch", std::vector<uint8_t>(organ.begin(), organ.end()));
  built.tracks[2][0] = named("Organ");
  MidiImportOptions withFolder = library();
  withFolder.libraryFolders.insert(withFolder.libraryFolders.begin(), folder.path().string());
  MidiImport fromFolder = importMidi(build(built), withFolder);
  ASSERT_TRUE(fromFolder.ok) << fromFolder.error;
  EXPECT_NE(fromFolder.source.find("patch 1 Organ from library:organ\n"), std::string::npos)
      << fromFolder.source;
  EXPECT_NE(fromFolder.source.find("patch 0 bass from library:bass\n"), std::string::npos);
}

// Patches saved from the plugin: its preset files give each preset's bytes by its label,
// and --patches takes such a file for the tracks named like its presets.
TEST(MidiImport, PatchesComeFromThePluginsPresetFiles) {
  const std::string presets = readText(BR_SOURCE_DIR "/tests/fixtures/plugins/brsynth_presets.ttl");
  std::vector<NamedPatch> patches;
  std::string problem;
  ASSERT_TRUE(readLv2Presets(presets, patches, problem)) << problem;
  CompiledSong lumentide = compileText(readText(LUMENTIDE));
  for (size_t i = 0; i < lumentide.names.size(); ++i) {
    const std::string label = "Lumentide " + lumentide.names[i];
    auto found = std::find_if(patches.begin(), patches.end(),
                              [&](const NamedPatch& p) { return p.name == label; });
    ASSERT_NE(found, patches.end()) << label;
    EXPECT_EQ(found->params, lumentide.params[i]) << label;
  }
  EXPECT_FALSE(readLv2Presets("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n", patches, problem));

  ScratchDir scratch;
  const std::string saved =
      "<urn:host:my-bass> a pset:Preset ;\n    rdfs:label \"bass\" ;\n"
      "    lv2:port [ lv2:symbol \"osc_level\" ; pset:value 77.0 ] , "
      "[ lv2:symbol \"out_gain\" ; pset:value 250 ] , [ lv2:symbol \"seed\" ; pset:value 3 ] .\n";
  writeBytes(scratch / "bass.ttl", std::vector<uint8_t>(saved.begin(), saved.end()));
  Built built;
  built.tracks.push_back({named("bass"), channel(0, 0x90, 36, 100), channel(96, 0x80, 36, 0)});
  writeBytes(scratch / "bass.mid", build(built));
  Imported imported = fromMidi(scratch, scratch / "bass.mid", "--patches " + quote((scratch / "bass.ttl").string()));
  ASSERT_EQ(imported.run.exitCode, 0) << imported.run.err;
  CompiledSong song = compileText(imported.source);
  std::vector<uint8_t> expected(112, 0);
  expected[OSC_LEVEL] = 77;
  expected[OUT_GAIN] = 100;   // clamped to the byte grid
  EXPECT_EQ(song.params[0], expected);
}

// A valid header, then `body` as the one track's chunk (its length as given).
std::vector<uint8_t> withTrack(std::vector<uint8_t> body, int declaredExtra = 0) {
  std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                'M', 'T', 'r', 'k'};
  uint32_t length = static_cast<uint32_t>(static_cast<int>(body.size()) + declaredExtra);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

std::vector<uint8_t> header(int format, int tracks, int division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0,
          static_cast<uint8_t>(tracks), static_cast<uint8_t>(division >> 8),
          static_cast<uint8_t>(division)};
}

TEST(MidiImport, RefusesBadFilesWithWhereAndWhy) {
  Built many;
  for (int t = 0; t < 34; ++t)
    many.tracks.push_back({named("t" + std::to_string(t)), channel(0, 0x90, 60, 100),
                           channel(96, 0x80, 60, 0)});
  // A conductor, then a track of one note more than an instrument of a song plays.
  Built crowded;
  crowded.tracks.push_back({meta(0, META_TEMPO, {0x07, 0xA1, 0x20})});
  crowded.tracks.push_back({named("busy")});
  for (uint32_t k = 0; k < 32768; ++k)
    crowded.tracks[1].insert(crowded.tracks[1].end(),
                             {channel(24 * k, 0x90, 60, 100), channel(24 * k + 12, 0x80, 60, 0)});
  // A tempo map that reaches 1,200,000 quarter notes a minute (50 us each).
  Built fast;
  fast.tracks.push_back({meta(0, META_TEMPO, {0x07, 0xA1, 0x20}), meta(96, META_TEMPO, {0, 0, 50})});
  fast.tracks.push_back({named("lead"), channel(0, 0x90, 60, 100), channel(192, 0x80, 60, 0)});
  // A controller that jumps every sixteenth, more points than a song's track holds.
  Built jumpy;
  jumpy.tracks.push_back({named("wobble"), channel(0, 0x90, 60, 100), channel(96, 0x80, 60, 0)});
  for (uint32_t k = 0; k <= 16384; ++k) jumpy.tracks[0].push_back(channel(24 * k, 0xB0, 74, k % 2 ? 127 : 0));
  std::stable_sort(jumpy.tracks[0].begin(), jumpy.tracks[0].end(),
                   [](const TestEvent& a, const TestEvent& b) { return a.event.tick < b.event.tick; });
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const std::vector<uint8_t> note = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  const Case cases[] = {
      {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "byte 0: not a MIDI file"},
      {"cut in the header", {'M', 'T', 'h', 'd', 0, 0}, "byte 0: the file ends inside its header"},
      {"format 2", header(2, 1, 96), "byte 8: format 2 (independent sequences) is not supported"},
      {"time-code timing", header(1, 1, 0xE728), "byte 12: time-code timing"},
      {"format 0, two tracks", header(0, 2, 96), "byte 10: format 0 with 2 tracks"},
      {"no track chunk", header(1, 1, 96), "byte 14: file ends after 0 of 1 tracks"},
      {"track chunk cut short", withTrack(note, 5), "byte 14: chunk of 17 bytes runs past the end of the file (track 1 truncated)"},
      {"event cut short", withTrack({0x00, 0x90, 60}), "byte 25: track 1 ends in the middle of an event"},
      {"running status first", withTrack({0x00, 60, 100}), "byte 23: track 1: data byte 0x3C before any status"},
      {"status byte as data", withTrack({0x00, 0x90, 0x90, 100}), "byte 24: track 1: byte 0x90 where message 0x90 needs a data byte"},
      {"five-byte delta", withTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}), "byte 22: track 1: a variable-length number runs past four bytes"},
      {"real-time status", withTrack({0x00, 0xF8}), "byte 23: track 1: status 0xF8 is not allowed"},
      {"meta data past the chunk", withTrack({0x00, 0xFF, 0x03, 0x10, 'a'}), "byte 22: track 1: an event's data runs past the chunk's end"},
      {"no notes", withTrack({0x00, 0xFF, 0x2F, 0x00}), "no notes in the file's 1 tracks"},
      {"time signature of 0 beats", withTrack({0x00, 0xFF, 0x58, 0x04, 0, 2, 24, 8}),
       "byte 22: track 1: a time signature of 0 beats a bar"},
      {"time signature of one byte", withTrack({0x00, 0xFF, 0x58, 0x01, 4}),
       "byte 22: track 1: a time signature of 1 bytes (2 needed)"},
      {"beat past 1/64", withTrack({0x00, 0xFF, 0x58, 0x04, 3, 9, 24, 8}),
       "byte 22: track 1: a time signature whose beat is 1/2^9 of a whole note (at most 1/64)"},
      {"bend range of 0", withTrack({0x00, 0xB0, 101, 0, 0x00, 100, 0, 0x00, 6, 0, 0x00, 0x90, 60, 100}),
       "byte 29: track 1: a pitch bend range of 0 semitones on channel 1 (1..48 allowed)"},
      // An NRPN select in between: the data entry of 0 is not the bend range's.
      {"bend range after an NRPN", withTrack({0x00, 0xB0, 101, 0, 0x00, 100, 0, 0x00, 99, 1, 0x00, 98, 2,
                                              0x00, 6, 0, 0x00, 101, 0, 0x00, 100, 0, 0x00, 6, 60}),
       "byte 44: track 1: a pitch bend range of 60 semitones"},
      {"bend range of 49", withTrack({0x00, 0xB4, 101, 0, 0x00, 100, 0, 0x00, 6, 49, 0x00, 0x94, 60, 100}),
       "byte 29: track 1: a pitch bend range of 49 semitones on channel 5 (1..48 allowed)"},
      {"a tempo past a song's", build(fast),
       "the tempo at bar 1:2, 1200000 quarter notes a minute (50 microseconds each), is outside a song's "
       "0.01..655.35 beats a minute"},
      {"more automation than a track holds", build(jumpy),
       "instrument 'wobble': 16385 automation points from its controllers, more than a song's track holds (16384)"},
      {"34 tracks", build(many), "34 instruments, more than a song's 32: the 33rd comes from track 33 't32'"},
      // Named as the user knows it, by its instrument and the file's track counted as the
      // reader counts, never by a line of a source that was not written.
      {"an instrument past a song's", build(crowded),
       "instrument 0 'busy', from the file's track 2: 32768 notes, more than an instrument of a song "
       "plays (32767: 65535 events)"},
  };
  for (const Case& test : cases) {
    MidiImport imported = importMidi(test.bytes, library());
    EXPECT_FALSE(imported.ok) << test.what;
    EXPECT_EQ(imported.error.rfind(test.error, 0), 0u) << test.what << ": " << imported.error;
    EXPECT_EQ(imported.source, "") << test.what;
  }
  // By channel, the channel's notes are one instrument: refused before they are copied.
  MidiImportOptions byChannel = library();
  byChannel.byChannel = true;
  MidiImport crowdedChannel = importMidi(build(crowded), byChannel);
  EXPECT_FALSE(crowdedChannel.ok);
  EXPECT_EQ(crowdedChannel.error, "channel 1 of the file: 32768 notes, more than an instrument of a song "
                                  "plays (32767: 65535 events)");
  // A system exclusive message is read past, and said.
  MidiImport sysex = importMidi(withTrack({0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}),
                                library());
  ASSERT_TRUE(sysex.ok) << sysex.error;
  EXPECT_NE(joined(sysex.reports).find("track 1: left out, as a song has no place for them: 1 system "
                                       "exclusive messages"),
            std::string::npos) << joined(sysex.reports);

  // Running status carries on after a complete message, and after meta events.
  MidiImport running = importMidi(
      withTrack({0x00, 0x90, 60, 100, 0x10, 62, 100, 0x00, 0xFF, 0x01, 0x00, 0x10, 60, 0, 0x00, 62, 0}),
      library());
  ASSERT_TRUE(running.ok) << running.error;
  // Sixths of a beat: the song's grid holds six ticks a beat.
  EXPECT_EQ(notesOf(compileText(running.source).tracks[0]),
            sorted({"0 C4 2 100", "1 D4 1 100"}));
}

// The command: exit 2 with FILE: error: ..., and no output written, not even over an
// existing file.
TEST(MidiImport, TheCommandWritesNothingForABadFile) {
  ScratchDir scratch;
  fs::path midi = scratch / "bad.mid", song = scratch / "imported.song";
  writeBytes(midi, header(2, 1, 96));
  writeBytes(song, {'o', 'l', 'd'});
  Imported imported = fromMidi(scratch, midi);
  EXPECT_EQ(imported.run.exitCode, 2);
  EXPECT_EQ(imported.run.err, midi.string() + ": error: byte 8: format 2 (independent sequences) is "
                                              "not supported; formats 0 and 1 are\n");
  EXPECT_EQ(imported.source, "old");
  EXPECT_EQ(listDir(scratch.path()), (std::set<std::string>{"bad.mid", "imported.song"}));
}


// Song bytes may hold a parameter byte above 100, which the player plays and a source
// cannot hold: the import refuses such patches, writes nothing, and names the byte.
TEST(MidiImport, RefusesPatchesWithBytesASourceCannotHold) {
  ScratchDir scratch;
  Built built;
  built.tracks.push_back({meta(0, META_TEMPO, {0x07, 0xA1, 0x20})});
  built.tracks.push_back({named("lead"), channel(0, 0x90, 60, 100), channel(96, 0x80, 60, 0)});
  writeBytes(scratch / "song.mid", build(built));
  CompiledSong patches = compileText("tempo 120\nbars 1\npatch 0 lead\nend\n");
  patches.params[0][ENV1_ATTACK] = 150;
  writeBytes(scratch / "patches.song", encodeSong(patches));
  Imported imported =
      fromMidi(scratch, scratch / "song.mid", "--patches " + quote((scratch / "patches.song").string()));
  EXPECT_EQ(imported.run.exitCode, 2);
  EXPECT_NE(imported.run.err.find("patch 0: ENV1_ATTACK byte 150 is above 100, which a source cannot hold"),
            std::string::npos)
      << imported.run.err;
  EXPECT_FALSE(fs::exists(scratch / "imported.song"));
}

}  // namespace

namespace {

// Random sources the compiler takes: patterns of random notes in random line order (chords
// too), laid by placement lines in random order that may overlap, and notes of one pitch
// that overlap end together.
std::string randomSong(uint32_t& state) {
  auto next = [&](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  int bars = 2 + static_cast<int>(next(7));
  int instruments = 1 + static_cast<int>(next(3));
  std::string text = "tempo " + std::to_string(60 + next(120)) + "\nbars " + std::to_string(bars) + "\n";
  for (int i = 0; i < instruments; ++i) text += "patch " + std::to_string(i) + " i" + std::to_string(i) + "\nend\n";
  for (int i = 0; i < instruments; ++i) {
    int patterns = 1 + static_cast<int>(next(3));
    for (int p = 0; p < patterns; ++p) {
      text += "pattern p" + std::to_string(i) + "_" + std::to_string(p) + " 1\n";
      int lines = 1 + static_cast<int>(next(6));
      std::set<int> pitches;
      for (int l = 0; l < lines; ++l) {
        // One pitch once per pattern keeps its notes from overlapping with different ends.
        int pitch = 48 + static_cast<int>(next(12));
        if (!pitches.insert(pitch).second) continue;
        std::string notes = std::to_string(pitch);
        if (next(3) == 0 && pitches.insert(pitch + 7).second) notes += "," + std::to_string(pitch + 7);
        text += "  " + std::to_string(next(16)) + " " + notes + " " + std::to_string(1 + next(4)) + " " +
                std::to_string(1 + next(127)) + "\n";
      }
      text += "end\n";
    }
    text += "track " + std::to_string(i) + "\n";
    int placements = 1 + static_cast<int>(next(3));
    for (int k = 0; k < placements; ++k) {
      int bar = 1 + static_cast<int>(next(static_cast<uint32_t>(bars - 1)));
      text += "  " + std::to_string(bar) + " p" + std::to_string(i) + "_" + std::to_string(next(static_cast<uint32_t>(patterns))) + "\n";
    }
    text += "end\n";
  }
  return text;
}

TEST(MidiRoundTrip, RandomSongsComeBackAsTheSameBytes) {
  uint32_t state = 12345;
  int compared = 0, inOrder = 0;
  for (int n = 0; n < 400; ++n) {
    std::string text = randomSong(state);
    CompiledSong song;
    try {
      song = compileText(text);
    } catch (const SongError&) {
      continue;  // overlapping notes of one pitch with different ends
    }
    MidiExport exported = exportMidi(song);
    MidiImportOptions options = library();
    for (size_t i = 0; i < song.params.size(); ++i) options.patches.push_back({song.names[i], song.params[i]});
    MidiImport imported = importMidi(exported.bytes, options);
    ASSERT_TRUE(imported.ok) << imported.error << "\n" << text;
    ASSERT_EQ(encodeSong(compileText(imported.source)), encodeSong(song)) << text << "\n---\n" << imported.source;
    ++compared;
    if (joined(imported.reports).find("places them in the file's order") != std::string::npos) ++inOrder;
  }
  EXPECT_GT(compared, 200);
  // Both layouts were needed: bars in time, and placements in the file's order.
  EXPECT_GT(inOrder, 0);
  EXPECT_LT(inOrder, compared / 2);
}

}  // namespace

namespace {

// A second-version song whose every value MIDI carries: tempo steps, a bar of 7/8, lanes
// of steps on mapped and NRPN bytes (a fraction of a byte too), a ramp, and slides that
// end inside their notes, on six ticks a beat. What MIDI cannot carry (a tempo ramp, the
// gain, swing) is said on the way out.
TEST(MidiRoundTrip, ASecondVersionSongComesBackAsTheSameBytes) {
  ScratchDir scratch;
  const std::string text = R"(tempo 100
tempo 130 at 2:3
tempo 65 at 3:1
ticks 6
time 4/4
time 7/8 from 3
time 4/4 from 4
bars 4

patch 0 lead from library:lead
end

pattern a 1
  0 C4 6 100
  8 E4 4 90 slide G4 2
  16 G4 8 80
end
pattern b 1 in 7/8
  0 C5 6 100 slide Bb4 4
  10 A4 3 90
  28 D5 8 70
end
track 0 lead
  1-2 a
  3 b
  4 a
  auto LOWPASS_CUTOFF 1 20 ramp
  auto LOWPASS_CUTOFF 2 80
  auto FX1_TYPE 2:2 DELAY
  auto LFO1_DEPTH 3:5:3 47.25
end
)";
  writeBytes(scratch / "moving.song", std::vector<uint8_t>(text.begin(), text.end()));
  RoundTrip trip = roundTrip(scratch, scratch / "moving.song");
  EXPECT_EQ(trip.exportErrors, "");
  ASSERT_FALSE(trip.before.empty());
  EXPECT_EQ(trip.before[0], 'v');
  EXPECT_TRUE(trip.before == trip.after) << readText(scratch / "imported.song");
  // Its song bytes too (they carry no names: the patches come by slot).
  writeBytes(scratch / "moving.bin", trip.before);
  ASSERT_EQ(runProgram(SONGTOOL_PATH, "--to-midi " + quote((scratch / "moving.bin").string()) + " -o " +
                                          quote((scratch / "bytes.mid").string()), "", scratch.path()).exitCode, 0);
  Imported back = fromMidi(scratch, scratch / "bytes.mid", "--patches " + quote((scratch / "moving.bin").string()));
  ASSERT_EQ(back.run.exitCode, 0) << back.run.err;
  EXPECT_TRUE(songBytes(scratch, scratch / "imported.song") == trip.before);

  // The example song: its ramp of tempo, its gain and its swing are said.
  RoundTrip example = roundTrip(scratch, BR_SOURCE_DIR "/song/examples/moving.song");
  for (const char* said : {"1 tempo ramp is written as a tempo a beat", "the song's gain of 1.2 has no place",
                           "instrument 1 'hat': its swing is written into 126 notes' times"})
    EXPECT_NE(example.exportErrors.find(said), std::string::npos) << said << "\n" << example.exportErrors;
}

}  // namespace

namespace {

// Random second-version sources whose values MIDI carries: six ticks a beat (a note on
// the second tick needs them), a tempo step or ramp to a tick within a beat, a run of 3/4 bars, lanes of steps on mapped
// and NRPN bytes (hundredths on the NRPN's), one pattern a bar of the bar's metre.
std::string randomMovingSong(uint32_t& state) {
  auto next = [&](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  const int bars = 2 + static_cast<int>(next(5));
  const int waltzFrom = 2 + static_cast<int>(next(static_cast<uint32_t>(bars)));  // past the end: none
  const uint32_t tempo = next(120);
  const bool step = next(2), ramp = next(2);
  std::string text = "tempo " + std::to_string(60 + tempo) + (step && ramp ? " ramp\n" : "\n");
  // A point of the same tempo is no change: MIDI holds none.
  if (step)
    text += "tempo " + std::to_string(60 + (tempo + 1 + next(119)) % 120) + " at " + std::to_string(2 + next(static_cast<uint32_t>(bars - 1))) +
            ":2:" + std::to_string(next(6)) + "\n";
  text += "ticks 6\ntime 4/4\n";
  if (waltzFrom <= bars) text += "time 3/4 from " + std::to_string(waltzFrom) + "\n";
  text += "bars " + std::to_string(bars + 1) + "\n";  // a last bar for the last notes to ring into
  const int instruments = 1 + static_cast<int>(next(2));
  for (int i = 0; i < instruments; ++i) text += "patch " + std::to_string(i) + " i" + std::to_string(i) + "\nend\n";
  for (int i = 0; i < instruments; ++i) {
    for (int beats : {4, 3}) {
      text += "pattern p" + std::to_string(i) + "_" + std::to_string(beats) + " 1" + (beats == 3 ? " in 3/4" : "") + "\n";
      text += "  1 " + std::to_string(40 + next(8)) + " 2 " + std::to_string(1 + next(127)) + "\n";
      std::set<int> pitches;
      for (int l = 0; l < 4; ++l) {
        const int pitch = 48 + static_cast<int>(next(12));
        if (!pitches.insert(pitch).second) continue;
        text += "  " + std::to_string(next(static_cast<uint32_t>(beats * 6))) + " " + std::to_string(pitch) + " " +
                std::to_string(1 + next(6)) + " " + std::to_string(1 + next(127)) + "\n";
      }
      text += "end\n";
    }
    text += "track " + std::to_string(i) + "\n";
    for (int bar = 1; bar <= bars; ++bar)
      text += "  " + std::to_string(bar) + " p" + std::to_string(i) + (bar >= waltzFrom ? "_3" : "_4") + "\n";
    int bar = 1, beat = 1, tick = 0;
    const char* params[] = {"LOWPASS_CUTOFF", "OSC_PAN", "ENV1_DECAY"};
    for (int p = 0, points = static_cast<int>(next(4)); p < points; ++p) {
      bar += static_cast<int>(next(2));
      if (bar > bars) break;
      beat = 1 + static_cast<int>(next(3));
      tick = static_cast<int>(next(6));
      const char* param = params[next(3)];
      std::string value = std::to_string(10 * next(11));
      if (std::string(param) == "ENV1_DECAY" && value != "100") value += ".25";
      text += "  auto " + std::string(param) + " " + std::to_string(bar) + ":" + std::to_string(beat) + ":" +
              std::to_string(tick) + " " + value + "\n";
      ++bar;
    }
    text += "end\n";
  }
  return text;
}

TEST(MidiRoundTrip, RandomSecondVersionSongsComeBackAsTheSameBytes) {
  uint32_t state = 2027;
  int compared = 0;
  for (int n = 0; n < 200; ++n) {
    const std::string text = randomMovingSong(state);
    CompiledSong song;
    try {
      song = compileText(text);
    } catch (const SongError&) {
      continue;  // overlapping notes of one pitch with different ends
    }
    ASSERT_TRUE(song.moving) << text;
    MidiExport exported = exportMidi(song);
    ASSERT_EQ(exported.error, "") << text;
    MidiImportOptions options = library();
    for (size_t i = 0; i < song.params.size(); ++i) options.patches.push_back({song.names[i], song.params[i]});
    MidiImport imported = importMidi(exported.bytes, options);
    ASSERT_TRUE(imported.ok) << imported.error << "\n" << text;
    ASSERT_EQ(encodeSong(compileText(imported.source)), encodeSong(song)) << text << "\n---\n" << imported.source;
    ++compared;
  }
  EXPECT_GT(compared, 150);
}

}  // namespace

namespace {

// A ramp of tempo goes out as a tempo a beat and comes back as the ramp: ritardando and
// accelerando, from the start or from a tick within a beat, ending within a beat, in
// 6/8 (beats of an eighth), and one a step follows a beat later.
TEST(MidiRoundTrip, ATempoRampComesBackAsTheRamp) {
  const struct {
    const char* time;  // tempo map, grid and metre
    const char* notes;
  } cases[] = {
      {"tempo 118\ntempo 118 at 2 ramp\ntempo 92 at 4\n", "  0 C4 4 100\n"},
      {"tempo 80\ntempo 80 at 2 ramp\ntempo 140 at 3:2:3\nticks 6\n", "  0 C4 6 100\n  1 E4 1 90\n"},
      {"tempo 100\ntempo 130 at 2:1:3 ramp\ntempo 70 at 4\nticks 6\n", "  0 C4 6 100\n  1 E4 1 90\n"},
      {"tempo 60 ramp\ntempo 90 at 2\n", "  0 C4 4 100\n"},
      {"tempo 180\ntempo 180 at 2 ramp\ntempo 120 at 3\ntime 6/8\n", "  0 C4 4 100\n"},
      {"tempo 100\ntempo 100 at 2 ramp\ntempo 120 at 3\ntempo 125 at 3:2\n", "  0 C4 4 100\n"},
      // Across a bar of 3/4 (beats of the same value), from a tick within a beat.
      {"tempo 100\ntempo 90 at 1:4:2 ramp\ntempo 120 at 3:2\ntime 4/4\ntime 3/4 from 2\ntime 4/4 from 3\n", nullptr},
  };
  for (const auto& c : cases) {
    const bool eighths = std::string(c.time).find("6/8") != std::string::npos;
    const std::string text =
        std::string(c.time) + "bars 4\npatch 0 lead\nend\npattern p 1" + (eighths ? " in 6/8" : "") + "\n" +
        (c.notes ? c.notes : "  0 C4 4 100\nend\npattern w 1 in 3/4\n  0 C4 4 100\n") + "end\ntrack 0 lead\n" +
        (c.notes ? "  1-4 p\n" : "  1 p\n  2 w\n  3-4 p\n") + "end\n";
    const CompiledSong song = compileText(text);
    const MidiExport exported = exportMidi(song);
    ASSERT_EQ(exported.error, "") << text;
    MidiImportOptions options = library();
    options.patches.push_back({song.names[0], song.params[0]});
    const MidiImport imported = importMidi(exported.bytes, options);
    ASSERT_TRUE(imported.ok) << imported.error << "\n" << text;
    EXPECT_EQ(encodeSong(compileText(imported.source)), encodeSong(song)) << text << "\n---\n" << imported.source;
    EXPECT_NE(joined(imported.reports).find("1 run of a tempo a beat that a tempo ramp gives to the microsecond became a ramp"),
              std::string::npos) << joined(imported.reports);
  }
}

// Only a ramp that gives every event of its run is one: with the third beat's event a
// microsecond off, the beats up to it stay the file's steps, and from the next beat on
// the rest of the ramp (the same line) gives the rest.
TEST(MidiImport, ARunOfTemposARampDoesNotGiveStaysSteps) {
  const CompiledSong song = compileText("tempo 118\ntempo 118 at 2 ramp\ntempo 92 at 4\nbars 4\npatch 0 lead\nend\n"
                                        "pattern p 1\n  0 C4 4 100\nend\ntrack 0 lead\n  1-4 p\nend\n");
  MidiFile file = readMidiFile(exportMidi(song).bytes);
  int tempos = 0;
  for (MidiEvent& event : file.tracks[0].events) {
    if (event.status != 0xFF || event.meta != META_TEMPO || ++tempos != 4) continue;
    std::vector<uint8_t>& payload = file.tracks[0].payloads[event.payload];
    ++payload[2];  // the third beat of the ramp (no carry: the exported value ends below 255)
    ASSERT_NE(payload[2], 0);
  }
  ASSERT_GT(tempos, 6);
  const MidiImport imported = importMidi(writeMidiFile(file), library());
  ASSERT_TRUE(imported.ok) << imported.error;
  EXPECT_NE(imported.source.find("tempo 118\ntempo 116.37 at 2:1\ntempo 113.12 at 2:2\ntempo 109.87 at 2:3\n"
                                 "tempo 108.25 at 2:4 ramp\ntempo 92 at 4:1\n"),
            std::string::npos) << imported.source;
}

}  // namespace
