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
  float time;       // song seconds, as written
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
  BlockLevels* masterLevels; // the output's, one per block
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
  // br_play and br_play_prerendered (player null: the buffer plays)
  uint32_t startCursor;
  uint64_t heard;
  void* window;
  uint64_t bufferFrame;      // the buffer's next frame for the output
  int16_t lastBufferBlock[BLOCK_FRAMES * 2];   // its last block, made whole with zeros
  // br_seek: where the next br_render, br_play or br_play_prerendered starts, and the
  // player made for it at the start of the frame's block (none for the start)
  uint64_t startFrame;
  Player* cued;
  uint32_t skipFrames;       // of br_render's first block, to reach the seek's frame
  // br_set_sections_from_source
  char* sectionNames;
  uint32_t sectionCount;
  br_section sections[BR_MAX_SECTIONS];
  // A moving song's tempo map (copied from its player): positions go through it, and
  // its notes start on their own frames.
  bool moving;
  TempoPoint* tempoPoints;
  MetreSection* metres;
  TempoMap map;
};

// The block whose window holds the time (blocks past the table counted on from its end).
uint32_t blockAtTime(const LibraryPlayer& record, float time);
// The tick that has begun at the frame (as heard: dispatched by the frame's block), and
// the first frame at or after a tick's time.
uint64_t tickHeardAt(const LibraryPlayer& record, uint64_t frame);
uint64_t tickFrame(const LibraryPlayer& record, uint64_t tick);
// A bar's downbeat (bars from 1) and the bar heard at a frame; 0 and 1 without a tempo.
uint64_t barFrame(const LibraryPlayer& record, uint32_t bar);
uint32_t frameBar(const LibraryPlayer& record, uint64_t frame);
// A fresh player of the record's song with its seed; null when the heap is short.
Player* createSeededPlayer(LibraryPlayer& record);
// A fresh player as a whole render leaves it at the start of the block (the blocks
// before rendered unheard); null when the heap is short.
Player* createPlayerAtBlock(LibraryPlayer& record, uint32_t block);
// The player that starts the next play, playing: br_seek's (at the start of its frame's
// block), else a fresh one at the song's start; null when the heap is short. *start
// receives the frame the play starts at. Either way the seek is used up.
Player* takeStartPlayer(LibraryPlayer& record, uint64_t* start);
// The seek's frame for a play that renders nothing (the buffer's); the seek is used up.
uint64_t takeStartFrame(LibraryPlayer& record);
// Gives back a player and its record; null is allowed.
void freePlayer(Player* player);
// Levels of every instrument's block just rendered by the player, into block's row.
void recordLevels(LibraryPlayer& record, const Player& player, uint32_t block);
// Why the caller's bytes are no song the library opens, or null.
const char* callerSongProblem(const void* song, uint32_t size);
// The facts of a loaded song (its tempo map, block starts, events, empty levels) in a
// record of their own for adoptSongFacts; null with the failure's status and why when the
// build lacks one of its features, it is too long or the heap is short.
LibraryPlayer* gatherNewSongFacts(const Player& song, int32_t* status, const char** problem);
// The facts take the record's place; the record's old ones go with `facts`.
void adoptSongFacts(LibraryPlayer& record, LibraryPlayer* facts);
void dropSongFacts(LibraryPlayer* facts);   // null is allowed
