/*
 * Drives one instrument through a block in steps that end at the control grid, at its next event
 * or at the block's end. A block starts with openStepBlock; renderSteps then opens each step,
 * which sets the automated parameters and starts or ends the due notes, and renders it. The shared
 * record keeps the position, the next event and whether the step is open, so that work can stop
 * and resume between calls. With a NotePitch, each voice's channel and tuning are kept too, and
 * later bends and tunings find their voices through them.
 */
#include "player/instrument_steps.h"

#include "player/moving_song_layout.h"
#include "player/song_clock.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"
#include "synth/voice_pipeline.h"

namespace {

constexpr float VELOCITY_RANGE = 127.0f;
constexpr float KEY_RANGE = 127.0f;

void startAtTop(float attack, Envelope& envelope) {
  if (attack != 0.0f) return;
  envelope.level = 1.0f;
  envelope.stage = ENV_DECAY;
}

bool onChannel(const NotePitch& pitch, int32_t voice, uint8_t channel) {
  return channel == ANY_CHANNEL || pitch.voiceChannel[voice] == channel;
}

// The two parts are stored apart and summed anew, so that changing one keeps the other: a bend of
// 2 with a tuning of -0.5 gives 1.5 semitones. A channel past the table has no bend.
void setVoicePitch(Instrument& instrument, const NotePitch& pitch, int32_t voice) {
  const uint8_t channel = pitch.voiceChannel[voice];
  const float bend = channel < PITCH_CHANNELS ? pitch.channelBend[channel] : 0.0f;
  instrument.voices[voice].pitchOffset = bend + pitch.voiceTuning[voice];
}

// A live note takes its channel's bend from its start; its end releases its key on its
// channel only.
void dispatchLive(Instrument& instrument, NotePitch& pitch, const MovingEvent& event) {
  if (event.velocity == 0) {
    for (int32_t v = 0; v < VOICE_COUNT_MAX; ++v) {
      Voice& voice = instrument.voices[v];
      if (voice.active && voice.note == event.note && onChannel(pitch, v, event.channel)) releaseVoice(voice);
    }
    return;
  }
  const int32_t voice = startMovingNote(instrument, event);
  // Replaces what the voice's earlier note left here; the pitch is set after startMovingNote
  // because that clears pitchOffset.
  pitch.voiceChannel[voice] = event.channel;
  pitch.voiceTuning[voice] = event.tuning;
  setVoicePitch(instrument, pitch, voice);
}

void dispatchAt(InstrumentSteps& steps, uint64_t frame) {
  // Events are passed even when nothing plays them, so the next one left is later than this frame
  // and stepEnd cannot return the step's own start.
  for (; steps.nextEvent < steps.eventCount && steps.events[steps.nextEvent].frame <= frame; ++steps.nextEvent) {
    const MovingEvent& event = steps.events[steps.nextEvent];
    if (event.note == 0 || steps.instrument == nullptr) continue;
    if (steps.pitch != nullptr) {
      dispatchLive(*steps.instrument, *steps.pitch, event);
    } else if (event.velocity == 0) {
      noteOff(*steps.instrument, event.note);
    } else {
      startMovingNote(*steps.instrument, event);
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

// Strictly after the frame, even when it is on the grid: with a grid of 64, both 64 and 100 give
// 128.
uint64_t nextStepFrame(uint64_t frame) {
  return (frame / MOVING_CONTROL_FRAMES + 1) * MOVING_CONTROL_FRAMES;
}

// Where the step at `at` ends: the grid, the next note or the block's end.
uint64_t stepEnd(const InstrumentSteps& steps, uint64_t at) {
  uint64_t end = nextStepFrame(at);
  if (steps.nextEvent < steps.eventCount && steps.events[steps.nextEvent].frame < end)
    end = steps.events[steps.nextEvent].frame;
  const uint64_t blockEnd = steps.blockStart + BLOCK_FRAMES;
  return end < blockEnd ? end : blockEnd;
}

}  // namespace

int32_t startMovingNote(Instrument& instrument, const MovingEvent& event) {
  // Asked before noteOn, while the voices are still as noteOn will find them; the code below
  // relies on noteOn taking this same voice.
  const int32_t chosen = chooseVoice(instrument);
  noteOn(instrument, event.note, event.velocity);
  Voice& voice = instrument.voices[chosen];
  voice.modMatrix.sourceValue[MOD_SOURCE_VELOCITY] = static_cast<float>(event.velocity) / VELOCITY_RANGE;
  voice.modMatrix.sourceValue[MOD_SOURCE_KEY] = static_cast<float>(event.note) / KEY_RANGE;
  voice.slideNote = event.slideNote;
  voice.slideFrames = event.slideNote != 0 ? static_cast<float>(event.slideFrames) : 0.0f;
  voice.slideDone = 0.0f;
  voice.pitchOffset = 0.0f;
  // An attack of 0 is at the top from the note's first step, as it was after a block's
  // one update.
  startAtTop(instrument.params[ENV1_ATTACK], voice.modMatrix.env1);
  startAtTop(instrument.params[ENV2_ATTACK], voice.modMatrix.env2);
  return chosen;
}

void bendChannel(InstrumentSteps& steps, uint8_t channel, float semitones) {
  if (steps.pitch == nullptr || channel >= PITCH_CHANNELS) return;
  // Stored even without an instrument, so that notes started later take the bend.
  steps.pitch->channelBend[channel] = semitones;
  if (steps.instrument == nullptr) return;
  for (int32_t v = 0; v < VOICE_COUNT_MAX; ++v)
    if (steps.pitch->voiceChannel[v] == channel) setVoicePitch(*steps.instrument, *steps.pitch, v);
}

void tuneNote(InstrumentSteps& steps, uint8_t channel, uint8_t key, float semitones) {
  if (steps.pitch == nullptr || steps.instrument == nullptr) return;
  for (int32_t v = 0; v < VOICE_COUNT_MAX; ++v) {
    const Voice& voice = steps.instrument->voices[v];
    // A released voice may still sound, so a test of active alone would miss its tail.
    if (voice.note != key || !onChannel(*steps.pitch, v, channel) || !(voice.active || voice.sounding)) continue;
    steps.pitch->voiceTuning[v] = semitones;
    setVoicePitch(*steps.instrument, *steps.pitch, v);
  }
}

// nextEvent is left alone, since the events run on across blocks.
void openStepBlock(InstrumentSteps& steps, uint64_t start) {
  steps.blockStart = start;
  steps.rendered = 0;
  steps.stepOpen = false;
}

bool openStep(InstrumentSteps& steps, uint64_t known) {
  if (steps.stepOpen) return true;
  const uint64_t at = steps.blockStart + steps.rendered;
  // The notes at `at` are all known once `at` is before `known`.
  if (steps.rendered == BLOCK_FRAMES || at >= known) return false;
  // Lanes go first, so that a note starting here reads parameters, such as the attack, already set
  // for this frame.
  if (steps.instrument != nullptr && steps.lanes != nullptr) applyLanes(*steps.instrument, *steps.lanes, at);
  dispatchAt(steps, at);
  steps.stepOpen = true;
  return true;
}

uint32_t renderSteps(const SynthTables& tables, InstrumentSteps& steps, uint64_t known, bool cutAtKnown) {
  while (openStep(steps, known)) {
    const uint64_t at = steps.blockStart + steps.rendered;
    uint64_t end = stepEnd(steps, at);
    if (end > known) {
      // The step stays open for a later call to render whole: with a grid of 64, a step at 0 and
      // known at 50, it waits, while a cut renders 50 frames.
      if (!cutAtKnown) break;
      end = known;
    }
    const uint32_t frames = static_cast<uint32_t>(end - at);
    // Without an instrument the position still advances, and the output is not written.
    if (steps.instrument != nullptr)
      renderInstrument(tables, *steps.instrument,
                       {steps.output.left + steps.rendered, steps.output.right + steps.rendered}, frames);
    steps.rendered += frames;
    steps.stepOpen = false;
  }
  return steps.rendered;
}
