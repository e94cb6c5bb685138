// The second version of the song stream: songs that move (a tempo map, metres, a finer
// grid with swing, automation lanes, slides, notes on their frame, a song gain).
//
// It starts with the bytes "v2", which a first-version reader takes for an instrument
// count of 12,918 and refuses (at most 32), so no stream that loads as a first-version
// song means anything else now. All numbers are little-endian and byte-aligned:
//
//   header    "v2" u16 version(2) u16 instruments(1..32) u16 ticksPerBeat(1..960)
//             u16 gain(thousandths, 0..4000) u16 tempoPoints(1..) u16 metres(1..) u16 0
//   tempo     per point: u32 tick, u16 centi-BPM (1..), u8 shape (step, ramp), u8 0
//   metre     per section: u32 first bar (from 0), u8 beats (1..), u8 beat unit
//   tracks    per instrument: u16 events, u16 automation points, u16 swing (thousandths
//             of a half beat, 0..750), u16 0
//   "INST"    112 parameter bytes per instrument, as in the first version
//   "SONG"    per instrument, per event: u32 delta ticks, u8 note, u8 velocity,
//             u8 slide note (0: none), u8 0, u16 slide ticks
//   "AUTO"    per instrument, per point: u32 tick, u8 parameter, u8 shape (step, ramp to
//             the lane's next point), u16 value in hundredths of a byte (0..10000)
//   "ENDS"
#pragma once
#include <cstdint>

constexpr uint8_t MOVING_MARK[2] = {'v', '2'};
constexpr uint32_t MOVING_VERSION = 2;
constexpr uint32_t MOVING_HEADER_BYTES = 16;
constexpr uint32_t MOVING_TEMPO_POINT_BYTES = 8;
constexpr uint32_t MOVING_METRE_BYTES = 6;
constexpr uint32_t MOVING_TRACK_HEADER_BYTES = 8;
constexpr uint32_t MOVING_EVENT_BYTES = 10;
constexpr uint32_t MOVING_POINT_BYTES = 8;
constexpr uint32_t MOVING_MARKER_BYTES = 4;

constexpr uint32_t MOVING_TICKS_PER_BEAT_MAX = 960;
constexpr uint32_t MOVING_GAIN_UNITY = 1000;
constexpr uint32_t MOVING_GAIN_MAX = 4000;
constexpr uint32_t MOVING_TEMPO_POINTS_MAX = 4096;
constexpr uint32_t MOVING_METRES_MAX = 4096;
// Points per instrument: the evaluation walks them per control step, and the check
// bounds what a song may ask of the heap.
constexpr uint32_t MOVING_POINTS_MAX = 16384;
constexpr uint32_t MOVING_SWING_MAX = 750;
constexpr uint32_t MOVING_SWING_UNITY = 1000;
// Hundredths of a byte: a value 100 times finer than the first version's.
constexpr uint32_t MOVING_VALUE_STEPS = 100;
constexpr uint32_t MOVING_VALUE_MAX = 100 * MOVING_VALUE_STEPS;
// Song positions stay below 2^31 ticks, so sums of deltas never wrap.
constexpr uint64_t MOVING_TICKS_MAX = 1ull << 31;

enum MovingShape : uint8_t {
  MOVING_STEP = 0,
  MOVING_RAMP = 1,
};

// Control values (envelopes, glide, automation) of a moving song are updated every
// this many frames, and at every note's frame: under a millisecond at 44.1 kHz.
constexpr uint32_t MOVING_CONTROL_FRAMES = 32;

// True when the stream starts with the second version's mark.
inline bool isMovingSong(const void* data, uint32_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  return size >= 2 && data != nullptr && bytes[0] == MOVING_MARK[0] && bytes[1] == MOVING_MARK[1];
}
