// The Player: one loaded song, rendered block by block into 16-bit PCM.
#pragma once
#include <cstdint>
#include "player/note_event.h"
#include "player/song_clock.h"
#include "player/stereo_buffer.h"
#include "synth/random.h"
#include "synth/synth_tables.h"
#include "synth/voice_pipeline.h"

constexpr uint32_t MAX_INSTRUMENTS = 32;
constexpr float PCM_GAIN_FACTOR = 2000.0f;
// Parameter of the gain curve for each instrument's add into the mix: a gain of 11.
constexpr float INSTRUMENT_MIX_PARAMETER = 1.0f;

struct Player;
struct MovingSong;
// What the player calls of a second-version song, set by its loader: a program that loads
// only first-version songs links none of it.
struct MovingPlay {
  void (*renderBlock)(Player& player);   // the block at the play time into pcmBlock
  void (*release)(Player& player);
  float (*length)(const Player& player);
};

struct Player {
  Track tracks[MAX_INSTRUMENTS];
  uint32_t instrumentCount;
  uint32_t tempo;
  SynthTables tables;
  Instrument* instruments[MAX_INSTRUMENTS];
  float masterVolume;
  float playTime;
  bool playing;
  // Where each track's next event is, while windows follow each other: set at the first
  // window after a start or a load, for tracks whose times never decrease.
  bool cursorsSet;
  float dispatchedUntil;
  uint32_t nextEvent[MAX_INSTRUMENTS];
  bool timesOrdered[MAX_INSTRUMENTS];
  // No alignment is promised for these blocks: the record comes from the process heap,
  // which aligns to 8 bytes only on 32-bit Windows, so vector code loads them unaligned.
  float mix[2][BLOCK_FRAMES];
  // Each slot's block stays in an output of its own until the mix adds them in slot
  // order, as the export's threads keep them.
  float instrumentOutput[MAX_INSTRUMENTS][2][BLOCK_FRAMES];
  InstrumentOutput outputs[MAX_INSTRUMENTS];
  int16_t pcmBlock[BLOCK_FRAMES * 2];
  // Slots silenced for a solo, one bit per slot (bit s: slot s); 0 plays every slot.
  uint32_t silencedSlots;
  // Where every random draw of this player and its instruments takes its seed.
  RandomSource random;
  // The outputs the block's mix adds, in slot order: the instruments not silenced.
  StereoBuffer heardOutputs[MAX_INSTRUMENTS];
  uint32_t heardCount;
  // The loaded song's time, lanes and frames when it is of the second version; null
  // for a first-version song, whose tracks above hold its notes.
  MovingSong* moving;
  const MovingPlay* movingPlay;
  // The song's own level on the mix (a moving song's gain); 1 for a first-version song.
  float songGain;
};

// Construction and initialisation in one: the random source, empty tracks, filled
// tables, empty slots, master volume 0.1, stopped. The sample rate is set separately,
// before any rendering.
void initPlayer(Player& player, const RandomSource& random);
// Gives back what the player holds (instruments and track storage); the record itself
// stays the caller's. The program never needs it: its player lives for the whole run.
void destroyPlayer(Player& player);
void setSampleRate(Player& player, uint32_t rate);
// Silences the slots whose bits are set (a solo: every other slot's bit). A silenced
// instrument takes its notes and draws its random numbers as a heard one does, so the
// others render exactly as in the full mix, but costs no rendering; it adds nothing.
void silenceSlots(Player& player, uint32_t mask);
// Replaces the player's song. Trusts the stream (see checkSong for outside data).
// False when the heap could not hold all of the song (an instrument, a track or the
// reader's copy); what did fit is loaded.
bool loadSong(Player& player, const void* data, uint32_t size, float timeOffset);
void startPlayback(Player& player, float seconds);
void stopPlayback(Player& player);
float songLength(const Player& player);
// While playing: dispatches the window's events, renders one block, points block at it
// (valid until the next call) and advances the play time. Stopped: does nothing.
void renderBlock(Player& player, const int16_t** block);

// Called after every rendered block with the blocks done and the total.
using RenderProgress = void (*)(uint32_t done, uint32_t total);

// Renders the whole song into a new heap buffer owned by the caller and returns the
// number of 16-bit values. Returns 0 with a null buffer when the length is negative or
// not a number, when the blocks do not fit one buffer of a u32 byte count, or when the
// allocation fails. The instruments of each block render on up to `threads` threads,
// the caller's among them; every thread count gives the same samples.
uint32_t renderSong(Player& player, float length, int16_t** buffer,
                    RenderProgress progress = nullptr, uint32_t threads = 1);
// Every solo of the song from one render on the calling thread: the song's blocks are
// rendered once, with every instrument heard, and each block of each occupied slot that
// is not silenced goes to solo as the PCM a render with every other slot silenced gives
// (an instrument's output is the same whoever else is heard, and the mix of one output
// is that of it among zeros); each block of the whole mix goes first, as slot WHOLE_MIX.
// Returns the blocks rendered: 0 for a length that renderSong refuses.
// (player/solo_render.cpp, which the Windows program leaves out.)
constexpr uint32_t WHOLE_MIX = MAX_INSTRUMENTS;
using SoloBlock = void (*)(void* context, uint32_t slot, uint32_t block, const int16_t* pcm);
uint32_t renderSongSolos(Player& player, float length, SoloBlock solo, void* context);

// Takes a stretch of rendered samples: count 16-bit values. False stops the render.
using SongSink = bool (*)(void* context, const int16_t* values, uint32_t count);

// What a render shows of each occupied slot's block as it goes, for a caller that follows
// the instruments (the library's levels): `voices` once the block's voices are rendered
// and before the slot's next events, `output` once its chain has run (what the mix takes
// from it). Called on the rendering threads, once per block and slot, in no set order
// between slots; each must only read.
struct BlockWatch {
  void (*voices)(void* context, uint32_t block, uint32_t slot, const Instrument& instrument);
  void (*output)(void* context, uint32_t block, uint32_t slot, StereoBuffer output);
  void* context;
};

// renderSong without the song-long buffer: the samples go to sink in stretches of at
// most stretchBlocks blocks (rounded down to a power of two), through a buffer of twice
// that many, so memory does not grow
// with the length. The same samples as renderSong for every thread count. False when
// the length does not fit (as for renderSong), the buffer cannot be had or the sink
// stopped the render. A watch, when given, sees every block of every slot.
bool streamSong(Player& player, float length, uint32_t stretchBlocks, SongSink sink,
                void* sinkContext, RenderProgress progress = nullptr, uint32_t threads = 1,
                const BlockWatch* watch = nullptr);
// Number of blocks renderSong uses for a length, or 0 when that does not fit one buffer.
uint32_t songBlockCount(const Player& player, float length);
// The PCM bytes of those blocks, which a WAV header's sizes hold (0 when they do not fit).
uint32_t songPcmBytes(const Player& player, float length);
