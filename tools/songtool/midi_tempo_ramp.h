// A tempo ramp in a MIDI file, which has tempo steps only: the export writes a ramp as a
// tempo a beat, each the time the song takes over that beat, and the import reads such a
// run back as the ramp when the ramp gives each of its events to the microsecond.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "midi_time.h"

// The tempo event that holds a span of `seconds` over `quarters` quarter notes: its
// microseconds a quarter, within MIDI's 1 .. 2^24 - 1.
uint32_t stepMicroseconds(double seconds, double quarters);

// A tempo event of the file on the song's clock.
struct SongTempoEvent {
  uint32_t tick;          // song tick
  uint32_t microseconds;  // a quarter note, from this tick on
  bool onGrid;            // the file's tick is this song tick exactly
};

// Replaces each run of steps at most a beat apart (while the beat's note value stays)
// that a ramp to the run's last point reproduces, every event to the microsecond as the
// export writes it (a beat each, cut at metres), by that ramp. `events` are the file's,
// in time order; returns the ramps made.
size_t findTempoRamps(std::vector<SongTempo>& points, const std::vector<SongTempoEvent>& events,
                      const SongTime& time);
