/*
 * Walks a second-version stream once from front to back and stops at the first rule it breaks,
 * leaving a one-line reason. checkMovingSong drives the walk: header, tempo points, time
 * signatures, track headers, then the three marked sections and the end marker. One Cursor passes
 * through the section helpers, so each must consume exactly its own section for the next to begin
 * at the right byte. Counts stand early in the stream and set the length of later loops, so they
 * are bounded or kept until their sections arrive. Nothing is allocated or converted.
 */
#include "player/moving_song_check.h"

#include "player/moving_song_layout.h"
#include "player/player.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

// Reads forward through the stream; a read past the end sets `truncated` and gives 0.
struct Cursor {
  const uint8_t* bytes;
  uint32_t size;
  // Never exceeds size, which keeps the subtraction in has from wrapping.
  uint32_t at;
  bool truncated;

  // Compares with what is left instead of adding count to at, since that sum could wrap when size
  // is near 2^32.
  bool has(uint32_t count) const { return count <= size - at; }
  // A failed read moves at to the end, so the reads after it fail too and truncated stays set.
  // Callers can therefore read a whole record and test the flag once, before they judge its
  // values.
  uint32_t take(uint32_t count) {
    if (!has(count)) {
      truncated = true;
      at = size;
      return 0;
    }
    uint32_t value = 0;
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    for (uint32_t k = 0; k < count; ++k) value |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
    at += count;
    return value;
  }
  uint32_t u8() { return take(1); }
  uint32_t u16() { return take(2); }
  uint32_t u32() { return take(4); }
};

// Gives false so that a caller can set the reason and leave in one statement.
bool fail(const char** error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

bool isUnused(uint32_t param) {
  for (int unused : UNUSED_PARAMS) {
    if (param == static_cast<uint32_t>(unused)) return true;
  }
  return false;
}

struct TrackCounts {
  uint32_t events;
  uint32_t points;
};

bool checkHeader(Cursor& in, uint32_t* instruments, uint32_t* ticksPerBeat, uint32_t* tempoPoints,
                 uint32_t* metres, const char** error) {
  in.u16();   // the mark, compared by the caller
  const uint32_t version = in.u16();
  *instruments = in.u16();
  *ticksPerBeat = in.u16();
  const uint32_t gain = in.u16();
  *tempoPoints = in.u16();
  *metres = in.u16();
  in.u16();
  // Tested before the values: a short read gives zeros, which would otherwise be blamed on the
  // version or on a count.
  if (in.truncated) return fail(error, "song ends inside its header");
  if (version != MOVING_VERSION) return fail(error, "song is of a version this reader does not know");
  // The upper bound also keeps checkMovingSong inside its counts array, which has MAX_INSTRUMENTS
  // entries.
  if (*instruments == 0 || *instruments > MAX_INSTRUMENTS)
    return fail(error, "song has no instruments or more than 32");
  if (*ticksPerBeat == 0 || *ticksPerBeat > MOVING_TICKS_PER_BEAT_MAX)
    return fail(error, "ticks per beat outside 1..960");
  if (gain > MOVING_GAIN_MAX) return fail(error, "song gain above 4.0");
  if (*tempoPoints == 0) return fail(error, "song has no tempo");
  if (*tempoPoints > MOVING_TEMPO_POINTS_MAX) return fail(error, "too many tempo points");
  if (*metres == 0) return fail(error, "song has no time signature");
  if (*metres > MOVING_METRES_MAX) return fail(error, "too many time signatures");
  return true;
}

bool checkTempo(Cursor& in, uint32_t count, const char** error) {
  uint32_t last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t tick = in.u32();
    const uint32_t centiBpm = in.u16();
    const uint32_t shape = in.u8();
    in.u8();
    if (in.truncated) return fail(error, "song ends inside its tempo map");
    if (i == 0 && tick != 0) return fail(error, "the first tempo point is not at the start");
    // Strictly rising, so no two tempo points share a tick. The first has no predecessor and is
    // pinned to tick 0 instead.
    if (i > 0 && tick <= last) return fail(error, "tempo points out of order");
    if (tick >= MOVING_TICKS_MAX) return fail(error, "tempo point beyond the song's ticks");
    if (centiBpm == 0) return fail(error, "a tempo of 0");
    if (shape > MOVING_RAMP) return fail(error, "unknown tempo shape");
    // A ramp runs to the next point, so the last point has to be a step.
    if (shape == MOVING_RAMP && i + 1 == count) return fail(error, "a tempo ramp with no end");
    last = tick;
  }
  return true;
}

bool checkMetres(Cursor& in, uint32_t count, const char** error) {
  uint32_t last = 0;
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t bar = in.u32();
    const uint32_t beats = in.u8();
    const uint32_t unit = in.u8();
    if (in.truncated) return fail(error, "song ends inside its time signatures");
    if (s == 0 && bar != 0) return fail(error, "the first time signature is not at the first bar");
    if (s > 0 && bar <= last) return fail(error, "time signatures out of order");
    if (bar >= MOVING_TICKS_MAX) return fail(error, "time signature beyond the song's bars");
    if (beats == 0) return fail(error, "a bar of 0 beats");
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 8 & 7 is 0, while
    // 6 & 5 is 4. Zero would pass that test and is refused separately.
    if (unit == 0 || (unit & (unit - 1)) != 0) return fail(error, "a beat unit that is no power of two");
    last = bar;
  }
  return true;
}

// The same message serves a stream too short for the marker and one with other bytes in its place.
// The position moves only on a full match.
bool checkMarker(Cursor& in, const char* name, const char** error, const char* missing) {
  if (!in.has(MOVING_MARKER_BYTES)) return fail(error, missing);
  for (uint32_t k = 0; k < MOVING_MARKER_BYTES; ++k) {
    if (in.bytes[in.at + k] != static_cast<uint8_t>(name[k])) return fail(error, missing);
  }
  in.at += MOVING_MARKER_BYTES;
  return true;
}

bool checkEvents(Cursor& in, uint32_t count, const char** error) {
  // Summed in 64 bits: a total below 2^31 plus a delta of up to 2^32 - 1 cannot wrap, so an
  // oversized delta is caught below. The loader can then add the same deltas in 32 bits.
  uint64_t tick = 0;
  for (uint32_t k = 0; k < count; ++k) {
    tick += in.u32();
    const uint32_t note = in.u8();
    in.u8();
    const uint32_t slideNote = in.u8();
    in.u8();
    in.u16();
    if (in.truncated) return fail(error, "song ends inside its note events");
    if (tick >= MOVING_TICKS_MAX) return fail(error, "note beyond the song's ticks");
    if (note > 127 || slideNote > 127) return fail(error, "a note above 127");
  }
  return true;
}

bool checkPoints(Cursor& in, uint32_t count, const char** error) {
  uint32_t last = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t tick = in.u32();
    const uint32_t param = in.u8();
    const uint32_t shape = in.u8();
    const uint32_t value = in.u16();
    if (in.truncated) return fail(error, "song ends inside its automation");
    // The loader indexes its per-parameter arrays with this byte, so the range test guards those
    // arrays too.
    if (param >= static_cast<uint32_t>(PARAM_COUNT) || isUnused(param))
      return fail(error, "automation of an unknown parameter");
    if (value > MOVING_VALUE_MAX) return fail(error, "automation value above 100");
    if (shape > MOVING_RAMP) return fail(error, "unknown automation shape");
    if (shape == MOVING_RAMP && paramChoices(static_cast<int>(param)) != nullptr)
      return fail(error, "a choice parameter ramps: it changes by steps only");
    // Equal ticks pass, unlike in the tempo map, so several parameters can change at once. The
    // order holds over the whole track, so each parameter's own points are ordered as well, and
    // the loader's grouping relies on that.
    if (k > 0 && tick < last) return fail(error, "automation points out of order");
    if (tick >= MOVING_TICKS_MAX) return fail(error, "automation beyond the song's ticks");
    last = tick;
  }
  return true;
}

}  // namespace

bool checkMovingSong(const void* data, uint32_t size, const char** error) {
  if (error != nullptr) *error = nullptr;
  if (data == nullptr || !isMovingSong(data, size)) return fail(error, "not a second-version song");
  Cursor in = {static_cast<const uint8_t*>(data), size, 0, false};
  uint32_t instruments = 0, ticksPerBeat = 0, tempoPoints = 0, metres = 0;
  if (!checkHeader(in, &instruments, &ticksPerBeat, &tempoPoints, &metres, error)) return false;
  if (!checkTempo(in, tempoPoints, error) || !checkMetres(in, metres, error)) return false;

  // Filled from the track headers and used in two later loops, because the events and the points
  // lie behind separate markers.
  TrackCounts counts[MAX_INSTRUMENTS];
  for (uint32_t i = 0; i < instruments; ++i) {
    counts[i].events = in.u16();
    counts[i].points = in.u16();
    const uint32_t swing = in.u16();
    in.u16();
    if (in.truncated) return fail(error, "song ends inside its track headers");
    if (counts[i].points > MOVING_POINTS_MAX) return fail(error, "too many automation points");
    if (swing > MOVING_SWING_MAX) return fail(error, "swing above 0.75");
    // Swing is a share of half a beat, which is a whole number of ticks only for an even count:
    // 480 gives 240, but 15 gives 7.5.
    if (swing != 0 && ticksPerBeat % 2 != 0) return fail(error, "swing needs an even count of ticks per beat");
  }
  if (!checkMarker(in, "INST", error, "song lacks its INST marker")) return false;
  // With at most MAX_INSTRUMENTS instruments the product cannot wrap. The bytes are then skipped,
  // since no parameter value is refused.
  if (!in.has(instruments * static_cast<uint32_t>(PARAM_COUNT)))
    return fail(error, "song ends inside its instrument parameters");
  in.at += instruments * static_cast<uint32_t>(PARAM_COUNT);
  if (!checkMarker(in, "SONG", error, "song lacks its SONG marker")) return false;
  for (uint32_t i = 0; i < instruments; ++i) {
    if (!checkEvents(in, counts[i].events, error)) return false;
  }
  if (!checkMarker(in, "AUTO", error, "song lacks its AUTO marker")) return false;
  for (uint32_t i = 0; i < instruments; ++i) {
    if (!checkPoints(in, counts[i].points, error)) return false;
  }
  return checkMarker(in, "ENDS", error, "song lacks its ENDS marker");
}
