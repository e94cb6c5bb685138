// Builds second-version song streams for tests: tempo points, metres, tracks with notes
// (and slides) and automation points, by tick.
#pragma once
#include <cstdint>
#include <vector>

struct MovingTestEvent {
  uint32_t tick;        // absolute; sorted (stable) when built
  uint8_t note;
  uint8_t velocity;     // 0 ends the note
  uint8_t slideNote;    // 0: none
  uint16_t slideTicks;
};

struct MovingTestPoint {
  uint32_t tick;        // absolute; written in the order given
  uint8_t param;
  uint8_t shape;        // 0 step, 1 ramp
  uint16_t value;       // hundredths of a byte
};

struct MovingTestTrack {
  uint8_t params[112];
  uint16_t swing = 0;
  std::vector<MovingTestEvent> events;
  std::vector<MovingTestPoint> points;
};

struct MovingTestTempo {
  uint32_t tick;
  uint16_t centiBpm;
  uint8_t shape;
};

struct MovingTestMetre {
  uint32_t bar;
  uint8_t beats;
  uint8_t unit;
};

struct MovingTestSong {
  uint16_t ticksPerBeat = 4;
  uint16_t gain = 1000;
  std::vector<MovingTestTempo> tempo = {{0, 12000, 0}};
  std::vector<MovingTestMetre> metres = {{0, 4, 4}};
  std::vector<MovingTestTrack> tracks;
};

// A note on at start and its note off after length ticks; a slide when slideNote is set.
void addMovingNote(MovingTestTrack& track, uint32_t start, uint32_t length, uint8_t note,
                   uint8_t velocity = 127, uint8_t slideNote = 0, uint16_t slideTicks = 0);
// The track's parameter bytes from a first-version test track's.
MovingTestTrack movingTrackOf(const uint8_t (&params)[112]);
std::vector<uint8_t> buildMovingSong(const MovingTestSong& song);
