// The readable song source: tempo, length, patches by parameter name, note patterns and
// one arrangement per track. The format is described at the top of song/lumentide.song.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/song_clock.h"   // TICKS_PER_BAR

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

struct TrackSource {
  bool defined = false;
  int line = 0;
  std::string name;
  std::vector<Placement> placements;
  NotesDeclaration notes;
};

struct SongSource {
  int tempo = 0;
  int tempoLine = 0;
  int bars = 0;
  int barsLine = 0;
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
