// A song that plays while it changes: opened from its bytes, swapped for a new version at
// the next block (bar and beat kept), sought quickly or exactly, heard in part (solo and
// mute), measured per instrument, its swapped-out instruments' tails ringing out. The
// live editors (brlive, the page's module) and the library play through it.
#pragma once
#include <cstdint>
#include "player/player.h"

// Makes a player for the song as the face makes every one (its sample rate, master
// volume and random source, seeded or not), or null when the heap is short or the song
// did not load whole. Called again for every exact seek, which renders from the start.
using PlayerMaker = Player* (*)(void* context, const uint8_t* song, uint32_t size);

constexpr uint32_t EVERY_SLOT_HEARD = 0xFFFFFFFFu;

struct LiveSong {
  Player* player;       // the one that plays; its play time is the song's position
  uint8_t* song;        // the bytes it plays, which an exact seek renders again
  uint32_t size;
  PlayerMaker make;
  void* makeContext;
  uint32_t heard;       // bit s: slot s is heard
  float levelScale;     // of levels: 1 for the player's mix units
  // Each slot's peak in the last block rendered, times levelScale: its share of the mix,
  // 0 for a slot not heard.
  float levels[MAX_INSTRUMENTS];
};

// Copies the song, makes its player and starts it at time 0, every slot heard. False,
// holding nothing, when the heap is short. The song is trusted (checkSong first).
bool openLiveSong(LiveSong& live, const uint8_t* song, uint32_t size, PlayerMaker make,
                  void* makeContext, float levelScale = 1.0f);
void closeLiveSong(LiveSong& live);

// A change made ready off the render path, put in place at a block boundary (the face
// holds its output's lock there, if it has one), and given back off it again.
struct SongChange {
  Player* fresh;        // the new song's instruments and tracks, or an exact seek's player
  uint8_t* song;        // a new version's bytes; null for a seek
  uint32_t size;
  bool keep[MAX_INSTRUMENTS];
  bool exact;
  uint32_t changed;     // slots of the new version whose patch or notes differ
};

// A new version of the song (trusted: checkSong first): its unchanged instruments keep
// their voices and tails, the others release theirs and ring out, at the same bar and
// beat. False, with nothing made, when the heap is short.
bool prepareSwap(const LiveSong& live, const uint8_t* song, uint32_t size, SongChange& change);
// The song from its start rendered silently up to the block that holds the time, as a
// full render reaches it (every tail and random detail); false when the heap is short.
bool prepareExactSeek(const LiveSong& live, float seconds, SongChange& change);
// Nothing here allocates.
void commitChange(LiveSong& live, SongChange& change);
// Gives back what the change took out of the live song.
void finishChange(SongChange& change);
// The three in one, for a face that renders on the caller's thread.
bool swapLiveSong(LiveSong& live, const uint8_t* song, uint32_t size);
bool seekLiveSongExactly(LiveSong& live, float seconds);

// Goes to the time at once: the sounding notes are released (their tails ring on) and
// the song's events play from there. Keeps playing or stopped as it was.
void seekLiveSong(LiveSong& live, float seconds);

// Bit s set: slot s is heard. The others are silenced as brrender's solo silences them:
// they take their notes and draw their random numbers, so the heard ones sound as in the
// whole mix, but their voices render nothing and the mix leaves them out (tails too).
void setHeardSlots(LiveSong& live, uint32_t heard);

// While playing: the next block (as renderBlock), the levels of its instruments. Null
// when stopped.
const int16_t* renderLiveBlock(LiveSong& live);
// The levels of the block the player rendered last, for a face whose output thread
// renders the player itself (it holds the output's lock).
void measureLevels(LiveSong& live);

// The swapped-out instruments that have fallen silent, taken out of the player into
// gone (for destroyInstrument outside the render path); the count taken.
uint32_t takeFinishedTails(LiveSong& live, Instrument* gone[MAX_INSTRUMENTS]);
