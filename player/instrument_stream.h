// One instrument played live on a moving song's steps: notes come in at their frames as
// they become known (a host's, call by call), and the frames come out as far as their
// steps can render, the player's mix level over 16-bit full scale. A stream of a
// one-instrument song's notes gives that song's samples, whatever the pieces.
//
// A step renders once every note before its end is known, so the frames come out up to
// STREAM_LAG frames behind the frame known: the longest step less one frame.
#pragma once
#include <cstdint>
#include "player/instrument_steps.h"
#include "player/moving_song_layout.h"
#include "player/song_clock.h"

constexpr uint32_t STREAM_EVENTS = 4096;   // notes waiting for their steps; more are dropped
constexpr uint32_t STREAM_LAG = MOVING_CONTROL_FRAMES - 1;

struct InstrumentStream {
  InstrumentSteps steps;
  MovingEvent queue[STREAM_EVENTS];
  NotePitch pitch;       // kept when the stream starts again: its channels' bends hold
  float output[2][BLOCK_FRAMES];
  float mix[2][BLOCK_FRAMES];
  float pcmGain;         // the player's: master volume x PCM_GAIN_FACTOR x song gain
  uint32_t handedOut;    // frames of the block written out
  uint64_t known;        // every note before this frame is queued
};

// A stream from the steps' frame 0 (the song's start, the grid's origin): its queue
// empty, nothing rendered; the instrument's voices start their steps as a moving song's.
// Its per-note pitch stays as it was (clearNotePitch: none).
void openInstrumentStream(InstrumentStream& stream, Instrument* instrument, float pcmGain);
void clearNotePitch(NotePitch& pitch);
// A note at a frame on a channel (velocity 0: its end; ANY_CHANNEL: on every channel). A
// frame before the one known plays at that one, as do notes out of order; false when the
// queue is full (the note is dropped).
bool queueStreamNote(InstrumentStream& stream, uint64_t frame, uint8_t note, uint8_t velocity,
                     uint8_t channel = 0);
// A note's own tuning (semitones) from the step the stream has got to: for the key's
// sounding voices on the channel and its starts still queued (ANY_CHANNEL: every channel).
void tuneStreamNote(InstrumentStream& stream, uint8_t channel, uint8_t key, float semitones);
// Every note before `known` is queued: renders the steps that far and writes the frames
// rendered since the last call into left and right, at most `room`. Returns the frames
// written; with room enough, streamWritten is then at least known - STREAM_LAG.
// Cut at `known` (a stream that stops there), the last step ends at it.
uint32_t streamFrames(const SynthTables& tables, InstrumentStream& stream, uint64_t known,
                      float* left, float* right, uint32_t room, bool cutAtKnown = false);
// Every note before `known` is queued: opens the step at the frame written next (its
// notes start), without rendering it; false when its notes are not all known yet.
bool openStreamStep(InstrumentStream& stream, uint64_t known);
// The frame after the last written.
uint64_t streamWritten(const InstrumentStream& stream);
