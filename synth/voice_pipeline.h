// The road of an instrument's block, the one way every caller renders one: its held or
// sounding voices (modulation, noise, pitch, wave, oscillator, filters), their mix into
// the instrument's output in voice order, then the effect chain behind its silence gate.
// Takes the tables and the instruments' blocks; gives each block's samples and the
// chain's level. The player's loop runs the whole road on one thread; the export's
// threads run parts of it (a share of the voice groups, the voices' mix, the chain).
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

#include "synth/instrument.h"

struct SynthTables;

// A voice's pitch steps, decoded: the offset of a note's pitch for its jitter draw
// (-1 .. 1) at a PITCH_JITTER value, and the divisor of the distance to the note's pitch
// that each block of glide closes.
float pitchJitterHz(float jitter, float pitchJitter);
float glideDivisor(float glideTime);

// The longest block the road renders: every voice of a block has room of its own in the
// instrument's voice buffer.
constexpr uint32_t ROAD_FRAMES = 512;
static_assert(VOICE_COUNT_MAX * ROAD_FRAMES <= VOICE_BUFFER_FRAMES, "each voice has its room");

// A block's rendering voices in voice order, in groups of up to VOICE_GROUP_SIZE. The
// filters run one voice per vector lane, so a group fills one filter pass; each voice's
// samples are the same in a group of any size. Smaller groups leave lanes empty, which
// costs time, and let more threads share one instrument.
constexpr uint32_t VOICE_GROUP_SIZE = 8;
struct VoiceBlock {
  Voice* voices[VOICE_COUNT_MAX];
  uint32_t count;
  uint32_t groupSize;   // 1..VOICE_GROUP_SIZE
};
// Gathers the voices that render in the coming block, in groups of VOICE_GROUP_SIZE.
void gatherVoices(Instrument& instrument, VoiceBlock& block);
uint32_t groupCount(const VoiceBlock& block);

// Where an instrument's block goes. The buffer belongs to the caller.
struct InstrumentOutput {
  StereoBuffer buffer;
  bool voicesRendered;   // any voice went into the buffer (the voices' mix says)
  bool zeroed;           // holds zeros: no voice rendered and the chain slept
};

// One instrument's block on the road.
struct InstrumentBlock {
  Instrument* instrument;
  VoiceBlock voices;         // gathered after the block's note events
  InstrumentOutput* output;
};

// The steps of the road, in their order.
enum RoadStep : uint8_t {
  ROAD_VOICES = 0,       // the voices' samples, each in its room of the voice buffer
  ROAD_MIX_VOICES = 1,   // the voices into the output in voice order (sets `sounding`)
  ROAD_CHAIN = 2,        // a silent output cleared, the chain behind its gate
};

// A voice alone in a pass fills one lane of a filter pass, whose recursion then mostly
// waits on itself: fused, its low-pass runs inside its oscillator's frame loop.
enum VoiceFusion : uint8_t {
  FUSE_NEVER = 0,
  FUSE_LONE_VOICE = 1,
};

constexpr uint8_t ALL_GROUPS = 0xFF;

// Which part of the road one call runs: steps first..last, and of the voices the groups
// firstGroup .. firstGroup + groupCount - 1 of every block (the voices of all the blocks
// of a call share their filter passes). Small enough to pass in a register.
struct RoadPart {
  RoadStep first;
  RoadStep last;
  uint8_t firstGroup;
  uint8_t groupCount;
  VoiceFusion fusion;
};
static_assert(VOICE_COUNT_MAX < ALL_GROUPS, "a group number fits its byte");
constexpr RoadPart WHOLE_ROAD = {ROAD_VOICES, ROAD_CHAIN, 0, ALL_GROUPS, FUSE_LONE_VOICE};

// Runs part of the road over the blocks, block by block in their order for the steps
// after the voices; returns the level the last chain measured (0 when no chain ran).
// frames is at most ROAD_FRAMES. Sets flush-to-zero for the calling thread.
float renderInstrument(const SynthTables& tables, InstrumentBlock* const* blocks, uint32_t count,
                       RoadPart part, uint32_t frames);
// The whole road for one instrument into output, which it clears when no voice renders.
float renderInstrument(const SynthTables& tables, Instrument& instrument, StereoBuffer output,
                       uint32_t frames);

// Whether the chain sleeps through a block without voices, leaving it as it is.
bool effectsAsleep(const Instrument& instrument);
// Whether the parameters switch on a filter stage whose kind this build leaves out
// (filterKindBuilt, synth/filter.h).
bool switchesOnLeftOutFilter(const InstrumentParams& params);
// Settles the effect kinds of the instrument's coming block on the caller's thread, so
// that the block itself can render on another one with allocations and counter reads in
// the order of a render on one thread.
bool settleInstrumentEffects(Instrument& instrument);   // false: a state is missing
