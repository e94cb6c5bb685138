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

struct Instrument;
struct SynthTables;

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
void startMovingNote(Instrument& instrument, const MovingEvent& event);
