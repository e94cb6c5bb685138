// The readable song source: tempo, length, patches by parameter name, note patterns and
// one arrangement per track. The format is described at the top of song/lumentide.song.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/song_clock.h"   // TICKS_PER_BAR, barBeatTickOf

constexpr int MAX_SONG_INSTRUMENTS = 32;
constexpr int PATCH_PARAM_COUNT = 112;
constexpr int MAX_PARAM_BYTE = 100;

// A mistake in the source, with the 1-based line it was found on (0: no line).
struct SongError {
  int line;
  std::string message;
};

struct Patch {
  bool defined = false;
  int line = 0;
  std::string name;
  uint8_t params[PATCH_PARAM_COUNT] = {};
};

// One note of a pattern, relative to the pattern's start.
struct PatternNote {
  int tick;
  int note;
  int length;
  int velocity;
  int line;
  int slideNote = 0;    // a slide to this note (second version), 0: none
  int slideTicks = 0;
};

// A reference to a pattern inside a chain: name, transposition, repeat count. An empty
// name is a one-bar rest.
struct PatternRef {
  std::string name;
  int transpose = 0;
  int repeat = 1;
};

struct Pattern {
  int line = 0;
  int bars = 0;  // for note patterns; chains get theirs when resolved
  int beatsPerBar = 0;  // 'in BEATS/UNIT': the metre its bars have; 0: the song's first
  bool isChain = false;
  std::vector<PatternNote> notes;  // note patterns
  std::vector<PatternRef> chain;   // chains: patterns laid end to end
};

// One arrangement line: the chain is laid from bar `firstBar` and cycled until it ends
// exactly after bar `lastBar` (bars are 1-based).
struct Placement {
  int firstBar;
  int lastBar;
  std::vector<PatternRef> chain;
  int line;
};

// The "#: notes" comment before a track: the notes it may play.
struct NotesDeclaration {
  int line = 0;  // 0: the track has none
  std::string text;
  std::vector<bool> allowed = std::vector<bool>(128, false);
};

// 'auto PARAMETER BAR[:BEAT[:TICK]] VALUE [ramp]' in a track: an automation point.
struct AutomationSource {
  int param;
  int bar;        // from 1
  int beat;       // from 1
  int tick;       // from 0
  int value;      // hundredths of a byte, 0..10000
  bool ramp;      // moves evenly to the lane's next point
  int line;
};

struct TrackSource {
  bool defined = false;
  int line = 0;
  std::string name;
  std::vector<Placement> placements;
  NotesDeclaration notes;
  int swing = 0;  // 'swing AMOUNT': thousandths of a half beat, second version
  int swingLine = 0;
  std::vector<AutomationSource> automation;
};

// 'tempo BPM [at BAR[:BEAT[:TICK]]] [ramp]': the first without 'at' is the song's start.
struct TempoSource {
  int bar;          // from 1
  int beat;         // from 1
  int tick;         // from 0, within the beat
  int centiBpm;
  bool ramp;
  int line;
};

// 'time BEATS/UNIT [from BAR]'.
struct MetreSource {
  int bar;          // from 1
  int beats;
  int unit;
  int line;
};

struct SongSource {
  int tempo = 0;
  int tempoLine = 0;
  int bars = 0;
  int barsLine = 0;
  // What only the second version holds; a source that uses none of it compiles to the
  // first version's bytes.
  int ticksPerBeat = 4;
  int ticksLine = 0;
  int gain = 1000;        // thousandths
  int gainLine = 0;
  std::vector<TempoSource> tempos;   // the first at bar 1 beat 1
  std::vector<MetreSource> metres;
  int noteSourcesLine = 0;   // a patch names VELOCITY or KEY, sources of the second version
  Patch patches[MAX_SONG_INSTRUMENTS];
  TrackSource tracks[MAX_SONG_INSTRUMENTS];
  std::map<std::string, Pattern> patterns;
  std::vector<SongError> warnings;  // in the order found
};

// Where `patch N NAME from library:BASE` looks for BASE.patch, in order.
struct ParseOptions {
  std::vector<std::string> libraryFolders;
};

// Parses the source text; throws SongError on the first mistake.
SongSource parseSong(const std::string& text, const ParseOptions& options = {});

// "bar:beat" of a tick, counted from 1 ("12:3"; "12:3.2" for the second sixteenth of
// the beat).
std::string barBeat(uint32_t tick);
// A note's name with its octave, C4 = 60 ("Eb3" for 51).
std::string noteName(int note);
