// Where an instrument's level hides it or clips: each instrument soloed from one render
// of the song (the solos are what the mix adds), its peak against full scale and its
// level against the mix's where it sounds. songtool --check warns with them.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/songtool/song_source.h"

struct InstrumentLevel {
  uint32_t slot;
  int32_t peak;        // the largest 16-bit magnitude of its solo
  bool sounds;         // false for an instrument that renders silence
  // Its RMS level against the mix's, over the blocks where it sounds, in dB.
  double belowMix;
};

// A block counts as sounding while the instrument's own level is within this of its
// loudest block: its release tails do not weigh its level down.
constexpr double SOUNDING_RANGE_DB = 30.0;
// An instrument this far below the mix where it plays is lost in it.
constexpr double BURIED_DB = 20.0;
constexpr int32_t FULL_SCALE = 32767;

// The levels of every instrument of the song bytes (songtool's stream); empty when the
// song cannot be loaded or rendered.
std::vector<InstrumentLevel> instrumentLevels(const std::vector<uint8_t>& song);

// Warnings on the patch lines of the instruments that reach full scale or are buried.
void addLevelWarnings(const SongSource& source, const std::vector<uint8_t>& song,
                      std::vector<SongError>& warnings);
