/*
 * Plays queued notes live through one instrument's steps and writes the result as float left and
 * right. Opening points the steps at the stream's own queue, pitch and output buffers; notes are
 * then queued, and streamFrames raises the known frame, renders, mixes and copies. Notes must be
 * queued before the call whose known frame passes them, or they sound late. A block is replaced
 * only once handedOut shows all of it written.
 */
#include "player/instrument_stream.h"

#include "player/block_mix.h"
#include "player/player.h"
#include "runtime/bytes.h"
#include "synth/instrument.h"
#include "synth/moving_voice_start.h"

namespace {

// The queue's started notes make room for new ones.
void dropStarted(InstrumentSteps& steps, MovingEvent* queue) {
  const uint32_t waiting = steps.eventCount - steps.nextEvent;
  // Copying upward suits the overlap, as each source lies ahead of its target: of 4096 events with
  // 4000 started, 96 move to the front.
  if (waiting > 0 && steps.nextEvent > 0)
    for (uint32_t k = 0; k < waiting; ++k) queue[k] = queue[steps.nextEvent + k];
  steps.eventCount = waiting;
  steps.nextEvent = 0;
}

// The block's frames rendered since the last written, through the mix, into left and right.
uint32_t writeRendered(InstrumentStream& stream, float* left, float* right, uint32_t room) {
  const uint32_t ready = stream.steps.rendered - stream.handedOut;
  const uint32_t frames = ready < room ? ready : room;
  if (frames == 0) return 0;
  const uint32_t at = stream.handedOut;
  const StereoBuffer output = {stream.output[0] + at, stream.output[1] + at};
  const StereoBuffer mix = {stream.mix[0] + at, stream.mix[1] + at};
  mixBlockToFullScale(&output, 1, INSTRUMENT_MIX_PARAMETER, mix, stream.pcmGain, frames);
  copyBytes(left, mix.left, frames * sizeof(float));
  copyBytes(right, mix.right, frames * sizeof(float));
  stream.handedOut += frames;
  return frames;
}

}  // namespace

void openInstrumentStream(InstrumentStream& stream, Instrument* instrument, float pcmGain) {
  if (instrument != nullptr) instrument->movingStart = startMovingVoiceStep;
  // The steps point into the stream itself, so the stream must stay at its address while in use.
  stream.steps = {instrument, nullptr, stream.queue, 0, 0, {stream.output[0], stream.output[1]}, 0, 0, false,
                  &stream.pitch};
  openStepBlock(stream.steps, 0);
  stream.pcmGain = pcmGain;
  stream.handedOut = 0;
  stream.known = 0;
}

void clearNotePitch(NotePitch& pitch) {
  for (float& bend : pitch.channelBend) bend = 0.0f;
  for (uint8_t& channel : pitch.voiceChannel) channel = 0;
  for (float& tuning : pitch.voiceTuning) tuning = 0.0f;
}

bool queueStreamNote(InstrumentStream& stream, uint64_t frame, uint8_t note, uint8_t velocity, uint8_t channel) {
  InstrumentSteps& steps = stream.steps;
  if (steps.eventCount == STREAM_EVENTS) dropStarted(steps, stream.queue);
  if (steps.eventCount == STREAM_EVENTS) return false;
  // Steps before known may have rendered, and the steps read the queue in time order: with known
  // at 500 and the last event at 520, a note for 480 becomes 500, then 520.
  if (frame < stream.known) frame = stream.known;
  if (steps.eventCount > 0 && frame < stream.queue[steps.eventCount - 1].frame)
    frame = stream.queue[steps.eventCount - 1].frame;
  MovingEvent& event = stream.queue[steps.eventCount++];
  event = {0.0, 0.0, frame, 0, note, velocity, 0, channel, 0.0f};
  return true;
}

void tuneStreamNote(InstrumentStream& stream, uint8_t channel, uint8_t key, float semitones) {
  InstrumentSteps& steps = stream.steps;
  // Started events are left out, their voices being tuned below; note ends have no pitch to tune.
  for (uint32_t k = steps.nextEvent; k < steps.eventCount; ++k) {
    MovingEvent& event = stream.queue[k];
    if (event.note == key && event.velocity != 0 && (channel == ANY_CHANNEL || event.channel == channel))
      event.tuning = semitones;
  }
  tuneNote(steps, channel, key, semitones);
}

uint32_t streamFrames(const SynthTables& tables, InstrumentStream& stream, uint64_t known,
                      float* left, float* right, uint32_t room, bool cutAtKnown) {
  if (known > stream.known) stream.known = known;
  uint32_t written = 0;
  for (;;) {
    renderSteps(tables, stream.steps, stream.known, cutAtKnown);
    written += writeRendered(stream, left + written, right + written, room - written);
    // Returns when the room is full or the notes are not known far enough; frames rendered but
    // unwritten stay for the next call.
    if (stream.handedOut < BLOCK_FRAMES) return written;
    openStepBlock(stream.steps, stream.steps.blockStart + BLOCK_FRAMES);
    stream.handedOut = 0;
  }
}

bool openStreamStep(InstrumentStream& stream, uint64_t known) {
  if (known > stream.known) stream.known = known;
  // Also true for a step already open, without starting its notes twice.
  return openStep(stream.steps, stream.known);
}

uint64_t streamWritten(const InstrumentStream& stream) {
  return stream.steps.blockStart + stream.handedOut;
}
