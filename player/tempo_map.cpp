/*
 * Converts between ticks, seconds and bar:beat:tick positions over a song's tempo points and metre
 * sections. setUpTempoMap has to run first: it accumulates each point's seconds and each section's
 * first tick. A lookup then finds the segment or section holding its input and works from that
 * entry's stored start. The scans run linearly from index 0, so they need ascending entries and at
 * least one of each kind.
 */
#include "player/tempo_map.h"

#include "player/moving_song_layout.h"
#include "runtime/numeric.h"

namespace {

constexpr double SECONDS_PER_MINUTE = 60.0;
constexpr double CENTI = 100.0;
constexpr double LN_10 = 2.302585092994045684;

double naturalLog(double x) { return log10Double(x) * LN_10; }
double expOf(double x) { return expDouble(x); }

double bpmOf(const TempoPoint& point) { return static_cast<double>(point.centiBpm) / CENTI; }

// The last point and a ramp to an equal tempo count as steps: the first has no next tempo to read,
// the second would give a zero slope that both ramp formulas divide by.
bool ramps(const TempoMap& map, uint32_t i) {
  return map.points[i].shape == MOVING_RAMP && i + 1 < map.pointCount &&
         map.points[i + 1].centiBpm != map.points[i].centiBpm;
}

// Seconds from point i to ticks x after it, within its segment.
double segmentSeconds(const TempoMap& map, uint32_t i, double x) {
  const double beatSeconds = SECONDS_PER_MINUTE / static_cast<double>(map.ticksPerBeat);
  const double b0 = bpmOf(map.points[i]);
  if (!ramps(map, i)) return x * beatSeconds / b0;
  const double b1 = bpmOf(map.points[i + 1]);
  const double length = static_cast<double>(map.points[i + 1].tick - map.points[i].tick);
  const double slope = (b1 - b0) / length;
  // The integral of beatSeconds / tempo over the ticks. From 120 to 240 BPM across 960 ticks at
  // 480 per beat, beatSeconds and slope are both 0.125, so the ramp lasts ln 2, about 0.693 s,
  // against 1 s at a steady 120.
  return beatSeconds / slope * naturalLog((b0 + slope * x) / b0);
}

// Ticks after point i that take `seconds` within its segment: segmentSeconds inverted.
double segmentTicks(const TempoMap& map, uint32_t i, double seconds) {
  const double beatSeconds = SECONDS_PER_MINUTE / static_cast<double>(map.ticksPerBeat);
  const double b0 = bpmOf(map.points[i]);
  if (!ramps(map, i)) return seconds * b0 / beatSeconds;
  const double b1 = bpmOf(map.points[i + 1]);
  const double length = static_cast<double>(map.points[i + 1].tick - map.points[i].tick);
  const double slope = (b1 - b0) / length;
  return b0 * (expOf(seconds * slope / beatSeconds) - 1.0) / slope;
}

uint32_t pointAtTick(const TempoMap& map, double tick) {
  uint32_t i = 0;
  while (i + 1 < map.pointCount && static_cast<double>(map.points[i + 1].tick) <= tick) ++i;
  return i;
}

uint32_t sectionAtTick(const TempoMap& map, uint64_t tick) {
  uint32_t s = 0;
  while (s + 1 < map.metreCount && map.metres[s + 1].tick <= tick) ++s;
  return s;
}

uint64_t barTicks(const TempoMap& map, const MetreSection& section) {
  return static_cast<uint64_t>(section.beats) * map.ticksPerBeat;
}

}  // namespace

void setUpTempoMap(TempoPoint* points, uint32_t pointCount, MetreSection* metres,
                   uint32_t metreCount, uint32_t ticksPerBeat) {
  const TempoMap map = {points, pointCount, metres, metreCount, ticksPerBeat};
  double seconds = 0.0;
  for (uint32_t i = 0; i < pointCount; ++i) {
    if (i > 0) seconds += segmentSeconds(map, i - 1, static_cast<double>(points[i].tick - points[i - 1].tick));
    points[i].seconds = seconds;
  }
  uint64_t tick = 0;
  for (uint32_t s = 0; s < metreCount; ++s) {
    // Two bars of 4 beats at 480 ticks per beat put the next section at tick 3840.
    if (s > 0) tick += (metres[s].bar - metres[s - 1].bar) * barTicks(map, metres[s - 1]);
    metres[s].tick = tick;
  }
}

double secondsAtTick(const TempoMap& map, double tick) {
  const uint32_t i = pointAtTick(map, tick);
  return map.points[i].seconds + segmentSeconds(map, i, tick - map.points[i].tick);
}

double tickAtSeconds(const TempoMap& map, double seconds) {
  uint32_t i = 0;
  while (i + 1 < map.pointCount && map.points[i + 1].seconds <= seconds) ++i;
  return map.points[i].tick + segmentTicks(map, i, seconds - map.points[i].seconds);
}

uint64_t frameOfSeconds(double seconds, uint32_t sampleRate) {
  const double frame = seconds * static_cast<double>(sampleRate) + 0.5;
  // Zero or less becomes frame 0, since converting a negative double to an unsigned integer is
  // undefined.
  return frame > 0.0 ? static_cast<uint64_t>(frame) : 0;
}

BarBeatTick barBeatTickInMap(const TempoMap& map, uint64_t tick) {
  // In 32 bits, which the 32-bit program divides without a helper: song ticks stay below
  // 2^31, and a tick past them counts as the last.
  if (tick >= MOVING_TICKS_MAX) tick = MOVING_TICKS_MAX - 1;
  const MetreSection& section = map.metres[sectionAtTick(map, tick)];
  const uint32_t into = static_cast<uint32_t>(tick - section.tick);
  const uint32_t bar = section.beats * map.ticksPerBeat;
  // With 480 ticks per beat and a 3-beat section from bar 2 (tick 3840), tick 4400 lies 560 in,
  // within the first 1440-tick bar: 3:2:80.
  return {section.bar + into / bar + 1, into % bar / map.ticksPerBeat + 1, into % map.ticksPerBeat};
}

uint64_t barStartTick(const TempoMap& map, uint64_t bar) {
  uint32_t s = 0;
  while (s + 1 < map.metreCount && map.metres[s + 1].bar <= bar) ++s;
  const MetreSection& section = map.metres[s];
  return section.tick + (bar - section.bar) * barTicks(map, section);
}

bool tickInMap(const TempoMap& map, const BarBeatTick& at, uint64_t* tick) {
  if (at.bar == 0 || at.beat == 0 || at.tick >= map.ticksPerBeat) return false;
  const uint64_t start = barStartTick(map, at.bar - 1);
  const MetreSection& section = map.metres[sectionAtTick(map, start)];
  if (at.beat > section.beats) return false;
  *tick = start + static_cast<uint64_t>(at.beat - 1) * map.ticksPerBeat + at.tick;
  // A position past the limit returns false with *tick already written; the earlier refusals leave
  // it untouched.
  return *tick < MOVING_TICKS_MAX;
}

double swungTick(uint32_t tick, uint32_t ticksPerBeat, uint32_t swing) {
  if (swing == 0) return tick;
  const uint32_t beat = tick / ticksPerBeat;
  const double into = static_cast<double>(tick % ticksPerBeat);
  const double half = static_cast<double>(ticksPerBeat) / 2.0;
  const double late = static_cast<double>(swing) / MOVING_SWING_UNITY;
  // With 480 ticks per beat and late at 0.5, tick 120 moves to 180, 240 to 360 and 360 to 420. The
  // second half is squeezed by what the first gained, so the next beat stays at 480 and order is
  // kept while late is below 1.
  const double swung = into < half ? into * (1.0 + late) : half * (1.0 + late) + (into - half) * (1.0 - late);
  return static_cast<double>(beat) * ticksPerBeat + swung;
}
