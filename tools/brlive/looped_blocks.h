// The blocks brlive hands the sound output: the live song's own, cut where a loop ends
// and followed at once by the loop's first frames, so that a loop goes round on its end
// (a first-version song's block that starts the next bar's notes, a moving song's next
// bar's frame) and never plays any of the next bar.
#pragma once
#include <cstdint>

#include "player/live_song.h"
#include "player/song_clock.h"

// A run of frames handed out from one place of the song: where the heard time is found.
struct HandedOut {
  uint64_t outFrame;   // its first frame, counted from the output's first
  float seconds;       // the song's time there
};

// Enough runs (one a block rendered) for the longest lead, half a second.
constexpr uint32_t HANDED_OUT_RUNS = 128;

struct LoopedBlocks {
  LiveSong* live;
  bool looping;
  float from;              // where the loop goes back to: its first bar's seek time
  float to;                // a first-version song's: the seek time of the bar after it
  uint64_t endFrame;       // a moving song's: that bar's frame
  const int16_t* block;    // the live song's last block; null when none is left to hand out
  uint32_t position;       // its frames handed out
  uint32_t played;         // its frames that are played: those before the loop's end
  uint64_t blockFrame;     // a moving song's: the block's first frame
  float blockStart;        // the play time it was rendered at
  float renderedUntil;     // the play time after it: another means a seek or a swap
  uint64_t outFrames;      // frames handed out, all told
  HandedOut runs[HANDED_OUT_RUNS];   // the last ones, by outFrames (a ring)
  uint32_t runCount;       // all told
  int16_t out[BLOCK_FRAMES * 2];
};

// Where a quick seek to bar `bar` (from 1) goes: a first-version song's block that starts
// the bar's notes, so that blocks start where they start from the song's beginning; a
// moving song's own frame of the bar, so that the bar starts on its first frame.
float barSeekTime(const Player& player, uint32_t bar);

// The loop over bars first to last (from 1), or none; under the output's lock.
void setLoop(LoopedBlocks& blocks, uint32_t first, uint32_t last);
void clearLoop(LoopedBlocks& blocks);

// The song's time of the frame heard: `queued` frames before the next one handed out (the
// loop's jumps and the seeks counted where they fall); the play time before any frame
// was. Under the output's lock.
float heardSeconds(const LoopedBlocks& blocks, uint32_t queued);

// The sound output's block source (its context a LoopedBlocks), called under its lock:
// the next 512 frames, null while the song is stopped.
const int16_t* nextLoopedBlock(void* context);
