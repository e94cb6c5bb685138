// The record behind a library handle, shared by the library's files: the song's facts
// (events, block starts, names), the sync levels and each way of playing's state.
#pragma once
#include <cstdint>
#include "include/brplayer.h"
#include "lib/spin_lock.h"
#include "player/tempo_map.h"
#include "player/live_song.h"
#include "player/player.h"

enum PlayMode : uint8_t { MODE_IDLE = 0, MODE_FRAMES = 1, MODE_PLAYING = 2 };

// One note-on of a slot, for the slot's sync.
struct SlotNote {
  uint64_t onset;   // frame
  uint8_t note;
  uint8_t velocity;
};

// Levels of one instrument's block.
struct BlockLevels {
  float rms;
  float peak;
  float envelope;
};

struct LibraryPlayer {
  SpinLock lock;             // held by each call on the player (lib/library_calls.h)
  uint32_t references;       // the handle table's and each call's in progress
  bool closed;               // by br_close: a call that waited for the lock is refused
  uint8_t* song;             // the caller's bytes, copied (or the embedded song unpacked)
  uint32_t songSize;
  uint64_t seed;
  uint32_t instruments;
  uint32_t tempo;
  uint32_t blocks;           // of a whole-song render
  float seconds;
  float secondsPerTick;      // as the loader times the events
  // The start of every block in song seconds, accumulated as the player does; blocks + 1.
  float* blockStarts;
  br_event* events;          // in onset order
  uint32_t eventCount;
  SlotNote* slotNotes;       // grouped by slot, in time order within each
  uint32_t slotFirst[MAX_INSTRUMENTS];
  uint32_t slotCount[MAX_INSTRUMENTS];
  char* names;               // one string per slot, back to back
  const char* nameOf[MAX_INSTRUMENTS];
  BlockLevels* levels;       // blocks x instruments
  uint8_t* levelsKnown;      // one per block
  PlayMode mode;
  Player* player;            // of the mode that plays (br_render, br_play)
  int16_t* prerendered;
  uint32_t prerenderedValues;
  // br_render
  LiveSong frames;           // its player is `player`
  const int16_t* block;      // the block being handed out
  uint32_t blockOffset;      // frames of it handed out
  uint32_t blocksRendered;
  uint64_t framesRendered;
  uint32_t renderMask;        // the slots heard
  // br_play
  uint32_t startCursor;
  uint64_t heard;
  // A moving song's tempo map (copied from its player): positions go through it, and
  // its notes start on their own frames.
  bool moving;
  TempoPoint* tempoPoints;
  MetreSection* metres;
  TempoMap map;
};

// The block whose window holds the time (blocks past the table counted on from its end).
uint32_t blockAtTime(const LibraryPlayer& record, float time);
// A fresh player of the record's song with its seed; null when the heap is short.
Player* createSeededPlayer(LibraryPlayer& record);
// Levels of every instrument's block just rendered by the player, into block's row.
void recordLevels(LibraryPlayer& record, const Player& player, uint32_t block);
