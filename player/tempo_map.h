// A moving song's time: its tempo points (a step to a tempo, or a ramp to the next
// point's), its metre sections and its ticks per beat. Ticks become seconds and bar:beat:tick
// here, in double precision, for the loader, the player and every face.
#pragma once
#include <cstdint>
#include "player/song_clock.h"

struct TempoPoint {
  uint32_t tick;
  uint32_t centiBpm;   // beats per minute x 100, at least 1
  uint8_t shape;       // MOVING_STEP, or MOVING_RAMP to the next point's tempo
  double seconds;      // where the point falls, filled by tempo-map setup
};

struct MetreSection {
  uint32_t bar;        // the section's first bar, counted from 0
  uint32_t beats;      // beats per bar, at least 1
  uint32_t unit;       // the beat's note value (4: a quarter, 8: an eighth), for display
  uint64_t tick;       // the section's first tick, filled by tempo-map setup
};

struct TempoMap {
  const TempoPoint* points;     // ascending ticks, the first at tick 0
  uint32_t pointCount;
  const MetreSection* metres;   // ascending bars, the first at bar 0
  uint32_t metreCount;
  uint32_t ticksPerBeat;
};

// Fills the points' seconds and the sections' first ticks.
void setUpTempoMap(TempoPoint* points, uint32_t pointCount, MetreSection* metres,
                   uint32_t metreCount, uint32_t ticksPerBeat);

// The seconds at a (fractional) tick: a step holds its tempo, a ramp moves the tempo
// linearly in ticks to the next point's, so its time is a logarithm.
double secondsAtTick(const TempoMap& map, double tick);
// The (fractional) tick heard at a time: the inverse of secondsAtTick.
double tickAtSeconds(const TempoMap& map, double seconds);
// The frame a time falls on: the nearest one.
uint64_t frameOfSeconds(double seconds, uint32_t sampleRate);

// A tick's bar, beat (from 1) and tick within the beat (from 0), through the metres.
BarBeatTick barBeatTickInMap(const TempoMap& map, uint64_t tick);
// The tick of a position; false when it is no position in its bar's metre.
bool tickInMap(const TempoMap& map, const BarBeatTick& at, uint64_t* tick);
// The first tick of bar `bar` (from 0).
uint64_t barStartTick(const TempoMap& map, uint64_t bar);

// A track's swing: the second half of every beat starts late by `swing` thousandths of a
// half beat, the first half stretched to meet it.
double swungTick(uint32_t tick, uint32_t ticksPerBeat, uint32_t swing);
