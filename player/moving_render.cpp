// A moving song's block: each instrument renders its block through its steps
// (player/instrument_steps.h), then the mix.
#include "player/block_mix.h"
#include "player/instrument_steps.h"
#include "player/moving_song.h"
#include "player/moving_song_layout.h"
#include "player/player.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"
#include "synth/voice_pipeline.h"

namespace {

constexpr float HUNDREDTHS = static_cast<float>(MOVING_VALUE_STEPS);

float byteValue(uint16_t hundredths) { return static_cast<float>(hundredths) / HUNDREDTHS; }

// The frames of the song's events and points at the player's rate.
void countFrames(MovingSong& song, uint32_t rate) {
  for (uint32_t i = 0; i < song.trackCount; ++i) {
    MovingTrack& track = song.tracks[i];
    MovingEvent* events = elements<MovingEvent>(track.events);
    for (uint32_t k = 0; k < track.events.count; ++k) {
      events[k].frame = frameOfSeconds(events[k].seconds, rate);
      events[k].slideFrames = frameOfSeconds(events[k].slideSeconds, rate);
    }
    AutomationPoint* points = elements<AutomationPoint>(track.points);
    for (uint32_t k = 0; k < track.points.count; ++k)
      points[k].frame = frameOfSeconds(points[k].seconds, rate);
  }
  song.framesRate = rate;
}

// The play time moved (a start, a seek) or the rate changed: every track's next event is
// its first at or after the new frame, and the lanes search afresh.
void seekMoving(Player& player) {
  MovingSong& song = *player.moving;
  if (song.framesRate != player.tables.sampleRate) countFrames(song, player.tables.sampleRate);
  song.frame = frameOfSeconds(player.playTime, player.tables.sampleRate);
  for (uint32_t i = 0; i < song.trackCount; ++i) {
    MovingTrack& track = song.tracks[i];
    const MovingEvent* events = elements<MovingEvent>(track.events);
    uint32_t next = 0;
    while (next < track.events.count && events[next].frame < song.frame) ++next;
    track.nextEvent = next;
    for (uint32_t l = 0; l < track.laneCount; ++l) track.lanes[l].cursor = track.lanes[l].count;
  }
  player.cursorsSet = true;
}

// The track's block through its steps: the song knows every note of it.
void renderTrackBlock(Player& player, uint32_t slot, uint64_t start) {
  MovingTrack& track = player.moving->tracks[slot];
  InstrumentSteps steps = {player.instruments[slot], &track, elements<MovingEvent>(track.events),
                           track.events.count, track.nextEvent, player.outputs[slot].buffer, 0, 0, false, nullptr};
  openStepBlock(steps, start);
  renderSteps(player.tables, steps, start + BLOCK_FRAMES);
  track.nextEvent = steps.nextEvent;
}

}  // namespace

float laneValue(const MovingTrack& track, AutomationLane& lane, uint64_t frame) {
  const AutomationPoint* points = elements<AutomationPoint>(track.points) + lane.first;
  if (lane.cursor < lane.count && points[lane.cursor].frame > frame) lane.cursor = lane.count;
  if (lane.cursor == lane.count) {
    if (lane.count == 0 || points[0].frame > frame) return storedValue(track.patch[lane.param]);
    lane.cursor = 0;
  }
  while (lane.cursor + 1 < lane.count && points[lane.cursor + 1].frame <= frame) ++lane.cursor;
  const AutomationPoint& from = points[lane.cursor];
  const float at = byteValue(from.value);
  if (from.shape != MOVING_RAMP || lane.cursor + 1 == lane.count)
    return at * STORED_BYTE_SCALE;
  const AutomationPoint& to = points[lane.cursor + 1];
  const float share = static_cast<float>(frame - from.frame) / static_cast<float>(to.frame - from.frame);
  return (at + (byteValue(to.value) - at) * share) * STORED_BYTE_SCALE;
}

void renderMovingBlock(Player& player) {
  if (!player.cursorsSet || player.playTime != player.dispatchedUntil) seekMoving(player);
  MovingSong& song = *player.moving;
  StereoBuffer heard[MAX_INSTRUMENTS];
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    Instrument* instrument = player.instruments[slot];
    if (slot < song.trackCount) {
      renderTrackBlock(player, slot, song.frame);
    } else if (instrument != nullptr) {
      // A tail of the song before a swap rings out here, reached by no events.
      renderInstrument(player.tables, *instrument, player.outputs[slot].buffer, BLOCK_FRAMES);
    }
    if (instrument != nullptr && !instrument->silenced) heard[count++] = player.outputs[slot].buffer;
  }
  mixBlock(heard, count, INSTRUMENT_MIX_PARAMETER, {player.mix[0], player.mix[1]},
           player.masterVolume * PCM_GAIN_FACTOR * player.songGain, player.pcmBlock, BLOCK_FRAMES);
  song.frame += BLOCK_FRAMES;
  player.playTime = nextBlockStart(player.playTime, player.tables.sampleRate);
  player.dispatchedUntil = player.playTime;
}
