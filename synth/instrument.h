// Instruments and their voices: records, life cycle and voice allocation.
#pragma once
#include <cstdint>
#include "effects/effect_chain.h"
#include "synth/mod_matrix.h"
#include "synth/noise.h"
#include "synth/params.h"
#include "synth/wavetable.h"

struct Filter;
struct RandomSource;
struct StereoBuffer;
struct SynthTables;

constexpr int VOICE_COUNT_MAX = 16;
// Room for every voice's 512-frame block side by side, so that the voice groups of one
// block can render at once.
constexpr uint32_t VOICE_BUFFER_FRAMES = VOICE_COUNT_MAX * 512;
constexpr int VOICE_FILTER_COUNT = 4;   // low-pass, high-pass, band-pass, notch

struct Voice {
  bool active;      // the note is held
  bool sounding;    // the last rendered block was audible
  uint32_t age;     // blocks rendered since the note started
  float frequency;  // current pitch in Hz; 0 until the first rendered block
  int32_t note;
  int32_t velocity;
  float jitter;     // in [-1, 1], drawn per note
  // A moving song's slide: the pitch moves from the note's to slideNote's over
  // slideFrames frames, slideDone of them rendered; no slide while slideFrames is 0.
  int32_t slideNote;
  float slideFrames;
  float slideDone;
  // A moving song's voice played live: semitones off its pitch (its channel's bend, its
  // note's tuning), taken at each step; 0 leaves the pitch as it is.
  float pitchOffset;
  float channelGain[2];
  ModMatrix modMatrix;
  NoiseGenerator noiseGenerator;
  Filter* filters[VOICE_FILTER_COUNT];
  WavetableGenerator oscillator;
};

struct Instrument {
  InstrumentParams params;   // first member: the instrument is its parameter array too
  float lfo1Phase;
  float lfo2Phase;
  float modInput;
  Voice voices[VOICE_COUNT_MAX];
  // Unaligned like the rest of the record, which comes from the process heap.
  float voiceBuffer[2][VOICE_BUFFER_FRAMES];
  EffectChain effects;
  // Silenced (a solo of another instrument): it still takes its notes, so every random
  // draw stays in its place, but its voices are not rendered; its chain gets silence and
  // sleeps once its gate closes.
  bool silenced;
  // The source of the player that holds it, which its resets, note starts and new effect
  // states draw from; a player that takes an instrument over points it at its own.
  RandomSource* random;
  // A moving song's voice start (slides, velocity and key, glide by the step); null: the
  // first version's.
  float (*movingStart)(const SynthTables& tables, Instrument& instrument, Voice& voice,
                       StereoBuffer buffer, uint32_t frames);
};

// Construction in place in a zero-filled block: noise generators, voice filters, voice starts (frequency 0,
// empty spectrum cache, slots at target 0 and value 1). resetInstrument follows.
void constructInstrument(Instrument& instrument);
// heapAlloc plus construction, for a player whose source is random; null when the memory
// is not there.
Instrument* createInstrument(RandomSource& random);
void resetInstrument(Instrument& instrument);
void resetVoice(Voice& voice, RandomSource& random);
// A held or still sounding voice renders in the coming block (and restarts the
// instrument's silence timer).
bool anyVoiceRenders(const Instrument& instrument);
// Releases the voices' filters and any effect states the slots still hold.
void destroyInstrumentContents(Instrument& instrument);
// Destroys and frees the instrument in the slot, if any; the slot becomes empty.
void destroyInstrument(Instrument*& slot);

int32_t polyphony(const Instrument& instrument);   // 1..16
int32_t polyphonyOf(float voiceCount);             // of a VOICE_COUNT value, 1..16
int32_t chooseVoice(const Instrument& instrument);
void noteOn(Instrument& instrument, int32_t note, int32_t velocity);
bool noteOff(Instrument& instrument, int32_t note);
void allNotesOff(Instrument& instrument);
void startVoice(Voice& voice, int32_t note, int32_t velocity, float lfo1Start,
                float lfo2Start, RandomSource& random);
void releaseVoice(Voice& voice);
