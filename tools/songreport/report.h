// The text of the song report and the per-bar levels the pictures show.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/songreport/pcm.h"

struct SongTiming {
  uint32_t tempo;
  uint32_t sampleRate;
  double barSeconds;
  double length;   // seconds, the last event
  uint32_t bars;
  // Where each bar starts, bars + 1 of them: through the tempo map of a moving song.
  std::vector<double> barStarts;
  bool tempoMap = false;   // a moving song's: its bars differ, the tempo is its first
};

struct ReportInput {
  std::string songName;
  uint64_t seed;
  SongTiming timing;
  uint32_t bodyFirst, bodyLast;   // 1-based bars, inclusive
  const std::vector<Pcm>* renders;  // the mix, then each slot soloed
  std::vector<std::vector<bool>> playing;            // per slot, per bar: a note is held
  std::vector<uint32_t> noteOns;                     // per slot
  std::vector<std::vector<double>> noteOnSeconds;    // per slot
  std::vector<std::pair<uint32_t, uint32_t>> maskingPairs;  // slots to check both ways
  std::vector<std::string> names;                    // per slot: the patch name, or ""
  double loudness;                                   // integrated, LUFS
};

struct InstrumentLevels {
  std::vector<double> barRms;  // dBFS per bar
  double playingRms;           // dBFS over the bars where it holds notes
};

struct Report {
  std::string text;
  std::vector<double> mixBarRms;  // dBFS per bar
  std::vector<InstrumentLevels> instruments;
};

// An instrument sounds in a bar whose RMS reaches this; a played instrument is audible
// when its RMS over its bars reaches AUDIBLE_DBFS.
constexpr double SOUNDING_DBFS = -60.0;
constexpr double AUDIBLE_DBFS = -45.0;

Report buildReport(const ReportInput& input);
