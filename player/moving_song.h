// A loaded second-version song: its time, its tracks of notes with slides, its
// automation lanes and its gain, and where the player stands in it, counted in frames.
#pragma once
#include <cstdint>
#include "player/tempo_map.h"
#include "runtime/dyn_array.h"
#include "synth/params.h"

struct Player;

struct MovingEvent {
  double seconds;
  double slideSeconds;   // 0: no slide
  uint64_t frame;        // the frame the time falls on, at the player's rate
  uint64_t slideFrames;
  uint8_t note;          // 0 marks an event the player skips
  uint8_t velocity;      // 0 ends the note
  uint8_t slideNote;     // 0: none
  uint8_t channel;       // a live instrument's: the channel the note came on; 0 in a song
  float tuning;          // a live note's own tuning from its start, semitones; 0 in a song
};

struct AutomationPoint {
  double seconds;
  uint64_t frame;
  uint32_t tick;
  uint16_t value;        // hundredths of a byte
  uint8_t param;
  uint8_t shape;         // MOVING_STEP, or MOVING_RAMP to the lane's next point
};

// One parameter's points, a run of the track's points sorted by parameter then tick.
struct AutomationLane {
  uint32_t first;
  uint32_t count;
  uint32_t cursor;       // the last point at or before the last evaluated frame, or count
  uint8_t param;
};

struct MovingTrack {
  DynArray events;       // MovingEvent, in time order
  DynArray points;       // AutomationPoint, by lane
  AutomationLane lanes[PARAM_COUNT];
  uint32_t laneCount;
  uint32_t nextEvent;
  uint32_t swing;
  bool lanesReachEffects;   // a lane sets an effect kind, whose state is made ahead
  uint8_t patch[PARAM_COUNT];   // the instrument's bytes, which lanes start from
};

struct MovingSong {
  DynArray tempoPoints;  // TempoPoint
  DynArray metres;       // MetreSection
  TempoMap map;
  uint32_t ticksPerBeat;
  float gain;
  uint32_t trackCount;
  MovingTrack tracks[32];
  uint32_t framesRate;   // the rate the frames were counted at (0: not yet)
  uint64_t frame;        // the next block's first frame
};

// Loads a stream that checkMovingSong accepted into the player (trusting it): the
// instruments, and the song behind the player's moving pointer. False when the heap
// could not hold all of it.
bool loadMovingSong(Player& player, const void* data, uint32_t size, float timeOffset);

// The value a lane gives at a frame, as a parameter value (a byte / 100, finer than a
// byte): the last point's at or before it, or the ramp from it to the next; before the
// first point, the patch's byte.
float laneValue(const MovingTrack& track, AutomationLane& lane, uint64_t frame);
