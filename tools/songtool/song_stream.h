// Turns a parsed song source into the player's song stream: note events per track in
// tick order, then the bytes of the format the loader reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "song_source.h"

struct SongEvent {
  uint32_t tick;  // absolute tick, 16 per bar in the first version
  uint8_t note;
  uint8_t velocity;  // 0 ends every held voice of the note
  uint8_t slideNote = 0;   // second version: a slide to this note, 0: none
  uint16_t slideTicks = 0;
};

// The second version's time and lanes, as the stream holds them.
struct CompiledTempo {
  uint32_t tick;
  uint32_t centiBpm;
  bool ramp;
};
struct CompiledMetre {
  uint32_t bar;   // from 0
  uint32_t beats;
  uint32_t unit;
};
struct CompiledPoint {
  uint32_t tick;
  uint8_t param;
  bool ramp;
  uint16_t value;   // hundredths of a byte
};

struct CompiledSong {
  int tempo = 0;
  int bars = 0;
  std::vector<std::vector<uint8_t>> params;    // 112 bytes per instrument
  std::vector<std::string> names;              // patch names
  std::vector<std::vector<SongEvent>> tracks;  // one per instrument
  std::vector<SongError> warnings;             // the source's, then the arrangement's
  // Set when the source uses anything only the second version holds.
  bool moving = false;
  uint32_t ticksPerBeat = 4;
  uint32_t gain = 1000;
  std::vector<CompiledTempo> tempos;
  std::vector<CompiledMetre> metres;
  std::vector<uint32_t> swing;                      // per instrument
  std::vector<std::vector<CompiledPoint>> points;   // per instrument
};

// Expands the arrangement into events; throws SongError on the first mistake. Warns
// about notes outside their track's "#: notes" declaration.
CompiledSong compileSong(const SongSource& source);
// The song stream: counts, "INST", parameters, "SONG", per-track runs, "ENDS"; or,
// for a song that moves, the second version (player/moving_song_layout.h).
std::vector<uint8_t> encodeSong(const CompiledSong& song);
// A C++ source defining the bytes as `symbol` and their count as `symbol`_SIZE.
std::string songAsCpp(const std::vector<uint8_t>& bytes, const std::string& symbol,
                      const std::string& header, const std::string& sourceName);
