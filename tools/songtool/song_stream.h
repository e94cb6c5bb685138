// Turns a parsed song source into the player's song stream: note events per track in
// tick order, then the bytes of the format the loader reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "song_source.h"

struct SongEvent {
  uint32_t tick;  // absolute tick, 16 per bar
  uint8_t note;
  uint8_t velocity;  // 0 ends every held voice of the note
};

struct CompiledSong {
  int tempo = 0;
  int bars = 0;
  std::vector<std::vector<uint8_t>> params;    // 112 bytes per instrument
  std::vector<std::string> names;              // patch names
  std::vector<std::vector<SongEvent>> tracks;  // one per instrument
  std::vector<SongError> warnings;             // the source's, then the arrangement's
};

// Expands the arrangement into events; throws SongError on the first mistake. Warns
// about notes outside their track's "#: notes" declaration.
CompiledSong compileSong(const SongSource& source);
// The song stream: counts, "INST", parameters, "SONG", per-track runs, "ENDS".
std::vector<uint8_t> encodeSong(const CompiledSong& song);
// A C++ source defining the bytes as `symbol` and their count as `symbol`_SIZE.
std::string songAsCpp(const std::vector<uint8_t>& bytes, const std::string& symbol,
                      const std::string& header, const std::string& sourceName);
