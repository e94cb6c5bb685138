// A moving song's block: each instrument renders its block in control steps of
// MOVING_CONTROL_FRAMES frames from the song's start, split again at the frames its own
// notes fall on. Before each step its lanes set its parameters and its notes at that
// frame start, so a note sounds from its frame and a split changes no other instrument.
#include "player/block_mix.h"
#include "player/moving_song.h"
#include "player/moving_song_layout.h"
#include "player/player.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"
#include "synth/voice_pipeline.h"

namespace {

constexpr float HUNDREDTHS = static_cast<float>(MOVING_VALUE_STEPS);
constexpr float VELOCITY_RANGE = 127.0f;
constexpr float KEY_RANGE = 127.0f;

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

void startAtTop(float attack, Envelope& envelope) {
  if (attack != 0.0f) return;
  envelope.level = 1.0f;
  envelope.stage = ENV_DECAY;
}

void startNote(Instrument& instrument, const MovingEvent& event) {
  const int32_t chosen = chooseVoice(instrument);
  noteOn(instrument, event.note, event.velocity);
  Voice& voice = instrument.voices[chosen];
  voice.modMatrix.sourceValue[MOD_SOURCE_VELOCITY] = static_cast<float>(event.velocity) / VELOCITY_RANGE;
  voice.modMatrix.sourceValue[MOD_SOURCE_KEY] = static_cast<float>(event.note) / KEY_RANGE;
  voice.slideNote = event.slideNote;
  voice.slideFrames = event.slideNote != 0 ? static_cast<float>(event.slideFrames) : 0.0f;
  voice.slideDone = 0.0f;
  // An attack of 0 is at the top from the note's first step, as it was after a block's
  // one update.
  startAtTop(instrument.params[ENV1_ATTACK], voice.modMatrix.env1);
  startAtTop(instrument.params[ENV2_ATTACK], voice.modMatrix.env2);
}

void dispatchAt(Instrument* instrument, MovingTrack& track, uint64_t frame) {
  const MovingEvent* events = elements<MovingEvent>(track.events);
  for (; track.nextEvent < track.events.count && events[track.nextEvent].frame <= frame; ++track.nextEvent) {
    const MovingEvent& event = events[track.nextEvent];
    if (event.note == 0 || instrument == nullptr) continue;
    if (event.velocity == 0) {
      noteOff(*instrument, event.note);
    } else {
      startNote(*instrument, event);
    }
  }
}

void applyLanes(Instrument& instrument, MovingTrack& track, uint64_t frame) {
  for (uint32_t l = 0; l < track.laneCount; ++l) {
    AutomationLane& lane = track.lanes[l];
    instrument.params[lane.param] = laneValue(track, lane, frame);
  }
  // A new effect kind gets its state here, before the step renders.
  if (track.lanesReachEffects) settleInstrumentEffects(instrument);
}

uint64_t nextStepFrame(uint64_t frame) {
  return (frame / MOVING_CONTROL_FRAMES + 1) * MOVING_CONTROL_FRAMES;
}

void renderTrackBlock(Player& player, uint32_t slot, uint64_t start) {
  MovingSong& song = *player.moving;
  MovingTrack& track = song.tracks[slot];
  Instrument* instrument = player.instruments[slot];
  const StereoBuffer output = player.outputs[slot].buffer;
  const uint64_t end = start + BLOCK_FRAMES;
  const MovingEvent* events = elements<MovingEvent>(track.events);
  for (uint64_t at = start; at < end;) {
    if (instrument != nullptr) applyLanes(*instrument, track, at);
    dispatchAt(instrument, track, at);
    uint64_t next = nextStepFrame(at);
    if (track.nextEvent < track.events.count && events[track.nextEvent].frame < next)
      next = events[track.nextEvent].frame;
    if (next > end) next = end;
    const uint32_t offset = static_cast<uint32_t>(at - start);
    const uint32_t frames = static_cast<uint32_t>(next - at);
    if (instrument != nullptr)
      renderInstrument(player.tables, *instrument, {output.left + offset, output.right + offset}, frames);
    at = next;
  }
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
