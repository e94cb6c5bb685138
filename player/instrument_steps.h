// One instrument of a moving song through its control steps: MOVING_CONTROL_FRAMES
// frames counted from the song's start, split again at the frames its own notes fall on.
// Before each step its lanes set its parameters and its notes at that frame start, so a
// note sounds from its frame and a split changes no other instrument.
//
// A step's samples depend on where it ends (its ramps run to its end), and a step ends
// only at the grid, at a note or at the block's end. So a step renders once every note
// before its end is known, and rendering as far as the notes are known, in any pieces,
// gives the samples of the whole block: a song knows them all, the plugin knows the
// host's up to the end of its call.
#pragma once
#include <cstdint>
#include "player/moving_song.h"
#include "player/stereo_buffer.h"
#include "synth/instrument.h"

struct SynthTables;

constexpr uint32_t PITCH_CHANNELS = 16;
constexpr uint8_t ANY_CHANNEL = 0xFF;   // a note's end on every channel

// A live instrument's per-note pitch, in semitones: a host's MIDI channels, each with
// its bend, which a note takes from its start and follows, and each note's own tuning on
// top (a note expression). Its voices' ends go by channel too.
struct NotePitch {
  float channelBend[PITCH_CHANNELS];
  uint8_t voiceChannel[VOICE_COUNT_MAX];
  float voiceTuning[VOICE_COUNT_MAX];
};

struct InstrumentSteps {
  Instrument* instrument;        // null: the notes pass unheard (a slot with no instrument)
  MovingTrack* lanes;            // the automation; null: none
  const MovingEvent* events;     // in time order
  uint32_t eventCount;
  uint32_t nextEvent;            // the first event not yet started
  StereoBuffer output;           // the block's BLOCK_FRAMES frames
  uint64_t blockStart;           // the block's first frame, from the song's start
  uint32_t rendered;             // frames of the block rendered
  bool stepOpen;                 // the step at `rendered` has taken its lanes and notes
  NotePitch* pitch;              // null: the notes at their own pitch (a song's)
};

// A new block at `start` for the steps, nothing of it rendered.
void openStepBlock(InstrumentSteps& steps, uint64_t start);
// Opens the step at `rendered` (its lanes, then its notes) unless it is open: false when
// the block is rendered or its notes are not all known yet (`rendered` is not before
// `known`).
bool openStep(InstrumentSteps& steps, uint64_t known);
// Renders the steps of the block from `rendered` on, each once its end is at most
// `known`: every event before `known` is among the events. Returns `rendered`. Cut at
// `known`, the last step ends there, for a stream that stops (its samples then differ
// from those of the step whole).
uint32_t renderSteps(const SynthTables& tables, InstrumentSteps& steps, uint64_t known,
                     bool cutAtKnown = false);
// A moving song's note start: a voice with the note's velocity and key as sources and
// its slide, at the top of an attack of 0 from its first step.
// Returns the voice it took.
int32_t startMovingNote(Instrument& instrument, const MovingEvent& event);
// A channel's bend (semitones) from now: its sounding voices take it at their next step.
// A channel past PITCH_CHANNELS is passed over.
void bendChannel(InstrumentSteps& steps, uint8_t channel, float semitones);
// A note's own tuning (semitones) from now, for the voices of the key on the channel
// that still sound; ANY_CHANNEL for the key on every channel.
void tuneNote(InstrumentSteps& steps, uint8_t channel, uint8_t key, float semitones);
