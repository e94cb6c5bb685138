#include "midi_tempo_ramp.h"

#include <algorithm>
#include <cmath>

#include "player/moving_song_layout.h"
#include "player/tempo_map.h"

namespace {

constexpr double MOST_MICROSECONDS = 0xFFFFFF;
constexpr uint32_t MOST_CENTI_BPM = 65535;
// A ramp shows in at least two events: one is a step.
constexpr size_t FEWEST_RAMP_EVENTS = 2;
// The spans of tries computed for a file at most: a file of tempo events made to look
// like ramps that end late costs this much, and its other runs stay steps.
constexpr size_t MOST_RAMP_WORK = size_t{1} << 22;
// Ramp starts tried on each side of the first whose first beat is as fast as the file's.
constexpr uint32_t START_SEARCH = 2;

// The seconds at `tick` of a ramp from `start` to `end` that starts `seconds` into the
// song, computed as the song's own tempo map computes them.
double rampSeconds(const SongTempo& start, const SongTempo& end, double seconds, uint32_t ticksPerBeat,
                   uint64_t tick) {
  TempoPoint points[2] = {{start.tick, start.centiBpm, static_cast<uint8_t>(MOVING_RAMP), 0},
                          {end.tick, end.centiBpm, static_cast<uint8_t>(MOVING_STEP), 0}};
  MetreSection metre = {0, 4, 4, 0};
  setUpTempoMap(points, 2, &metre, 1, ticksPerBeat);
  // The song's map adds the same segments to the seconds before them, in this order.
  points[0].seconds = seconds;
  points[1].seconds += seconds;
  return secondsAtTick(TempoMap{points, 2, &metre, 1, ticksPerBeat}, static_cast<double>(tick));
}

// The seconds from point `a` to point `b` after it, as the song's tempo map adds them.
double segmentSeconds(const SongTempo& a, const SongTempo& b, uint32_t ticksPerBeat) {
  TempoPoint points[2] = {{a.tick, a.centiBpm, static_cast<uint8_t>(a.ramp ? MOVING_RAMP : MOVING_STEP), 0},
                          {b.tick, b.centiBpm, static_cast<uint8_t>(MOVING_STEP), 0}};
  MetreSection metre = {0, 4, 4, 0};
  setUpTempoMap(points, 2, &metre, 1, ticksPerBeat);
  return points[1].seconds;
}

// The points found so far, with the seconds each starts at.
struct FoundPoints {
  std::vector<SongTempo> points;
  std::vector<double> seconds;
  uint32_t ticksPerBeat;

  void add(const SongTempo& point) {
    seconds.push_back(points.empty() ? 0.0 : seconds.back() + segmentSeconds(points.back(), point, ticksPerBeat));
    points.push_back(point);
  }
  // The seconds at `tick`, held at the last point's tempo (a step) until then.
  double at(uint32_t tick) const {
    return points.empty() ? 0.0 : seconds.back() + segmentSeconds(points.back(), {tick, 1}, ticksPerBeat);
  }
};

// The file's tempos over a ramp's span of song ticks.
struct FileSpans {
  const std::vector<SongTempoEvent>& events;

  // The microseconds in force at `tick`, 0 when the file changes tempo inside
  // (tick, until) or at a tick between the song's.
  uint32_t over(uint64_t tick, uint64_t until) const {
    auto after = std::upper_bound(events.begin(), events.end(), tick,
                                  [](uint64_t t, const SongTempoEvent& e) { return t < e.tick; });
    if (after == events.begin()) return 0;
    const SongTempoEvent& held = *(after - 1);
    if (!held.onGrid || (after != events.end() && after->tick < until)) return 0;
    return held.microseconds;
  }
};

struct RampTry {
  const SongTime& time;
  const FileSpans& file;
  SongTempo start;
  SongTempo end;
  double seconds;  // into the song at the start
  uint32_t unit;
  size_t& work;    // spans computed, for every try of the file

  double quarters(uint64_t from, uint64_t until) const {
    return static_cast<double>(until - from) * 4.0 / (static_cast<double>(time.ticksPerBeat) * unit);
  }
  // Where the export's event from `from` ends: at the ramp's next beat, a metre's start
  // or the ramp's end.
  uint64_t spanEnd(uint64_t from) const {
    uint64_t until = std::min<uint64_t>(start.tick + ((from - start.tick) / time.ticksPerBeat + 1) * time.ticksPerBeat,
                                        end.tick);
    for (const MidiMetre& metre : time.metres)
      if (metre.songTick > from) {
        until = std::min(until, metre.songTick);
        break;
      }
    return until;
  }
  // The event the export writes for the span from `from`.
  uint32_t spanMicroseconds(uint64_t from) const {
    ++work;
    const uint64_t until = spanEnd(from);
    return stepMicroseconds(rampSeconds(start, end, seconds, time.ticksPerBeat, until) -
                                rampSeconds(start, end, seconds, time.ticksPerBeat, from),
                            quarters(from, until));
  }
  // Every span's event is the file's.
  bool reproduces() const {
    for (uint64_t from = start.tick; from < end.tick; from = spanEnd(from)) {
      if (work > MOST_RAMP_WORK) return false;
      const uint32_t held = file.over(from, spanEnd(from));
      if (held == 0 || held != spanMicroseconds(from)) return false;
    }
    return true;
  }
  // The start's tempo whose ramp gives the file's events, or 0.
  uint32_t startTempo() {
    if (work > MOST_RAMP_WORK) return 0;
    const uint32_t first = file.over(start.tick, spanEnd(start.tick));
    if (first == 0) return 0;
    // The first span's event falls as the start's tempo rises: the slowest start as fast as it.
    uint32_t low = 1, high = MOST_CENTI_BPM;
    while (low < high) {
      start.centiBpm = (low + high) / 2;
      if (spanMicroseconds(start.tick) <= first) high = start.centiBpm;
      else low = start.centiBpm + 1;
    }
    const uint32_t near = low;
    for (uint32_t centi = near > START_SEARCH ? near - START_SEARCH : 1;
         centi <= std::min(near + START_SEARCH, MOST_CENTI_BPM); ++centi) {
      if (centi == end.centiBpm) continue;  // no ramp: a step
      start.centiBpm = centi;
      if (reproduces()) return centi;
    }
    return 0;
  }
};

}  // namespace

uint32_t stepMicroseconds(double seconds, double quarters) {
  return static_cast<uint32_t>(std::min(MOST_MICROSECONDS, std::max(1.0, std::round(seconds * 1e6 / quarters))));
}

size_t findTempoRamps(std::vector<SongTempo>& points, const std::vector<SongTempoEvent>& events,
                      const SongTime& time) {
  const uint32_t beat = time.ticksPerBeat;
  const FileSpans file{events};
  FoundPoints found{{}, {}, beat};
  size_t ramps = 0, work = 0;
  // Where the beat's note value changes: the tempo counts other beats after it.
  std::vector<uint64_t> unitChanges;
  for (size_t m = 1; m < time.metres.size(); ++m)
    if (time.metres[m].unit != time.metres[m - 1].unit) unitChanges.push_back(time.metres[m].songTick);
  auto changesWithin = [&](uint64_t from, uint64_t to) {  // in (from, to)
    auto after = std::upper_bound(unitChanges.begin(), unitChanges.end(), from);
    return after != unitChanges.end() && *after < to;
  };
  // The last point of the run from each point: points at most a beat apart, up to the
  // next change of the beat's value (a run may end on it).
  std::vector<size_t> runEnd(points.size());
  for (size_t k = points.size(); k-- > 0;) {
    runEnd[k] = k;
    if (k + 1 == points.size() || points[k + 1].tick - points[k].tick > beat ||
        changesWithin(points[k].tick, points[k + 1].tick))
      continue;
    const bool changesAtNext = std::binary_search(unitChanges.begin(), unitChanges.end(), points[k + 1].tick);
    runEnd[k] = changesAtNext ? k + 1 : runEnd[k + 1];
  }
  for (size_t i = 0; i < points.size(); ++i) {
    const uint32_t from = points[i].tick;
    const MidiMetre& metre = time.metreOfSong(from);
    const size_t last = runEnd[i];
    // The ramp ends at the run's last point, or at the one before it (the run went on in
    // a step a beat later).
    const size_t ends[2] = {last, last - 1};
    uint32_t startTempo = 0;
    size_t end = 0;
    if (last >= i + FEWEST_RAMP_EVENTS) {
      const double seconds = found.at(from);
      for (size_t candidate : ends) {
        if (candidate < i + FEWEST_RAMP_EVENTS) continue;
        RampTry attempt{time, file, points[i], points[candidate], seconds, metre.unit, work};
        startTempo = attempt.startTempo();
        if (startTempo) {
          end = candidate;
          break;
        }
      }
    }
    if (!startTempo) {
      found.add(points[i]);
      continue;
    }
    // The ramp's end holds the tempo it reaches: a step.
    found.add({from, startTempo, true});
    found.add(points[end]);
    i = end;
    ++ramps;
  }
  points = std::move(found.points);
  return ramps;
}
