/*
 * Adds up the byte length that a stream's own counts call for and compares it with the size at
 * each section. The running end grows from header to event counts, parameters, notes and end
 * marker, so the first section that does not fit names the error. Only the counts are read;
 * parameter and note values are not looked at.
 */
#include "player/song_check.h"

#include "player/moving_song_layout.h"
#include "player/player.h"
#include "synth/params.h"

namespace {

constexpr uint32_t HEADER_BYTES = 4;           // instrument count, tempo
constexpr uint32_t MARKER_BYTES = 4;
constexpr uint32_t EVENT_COUNT_BYTES = 2;
constexpr uint32_t BYTES_PER_EVENT = 4;        // delta u16, note u8, velocity u8

uint32_t readLittleU16(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

bool fail(const char** error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

bool checkSong(const void* data, uint32_t size, const char** error) {
  if (error != nullptr) *error = nullptr;
  // Accepted before the pointer is looked at, so null data with size 0 passes.
  if (size == 0) return true;
  if (data == nullptr) return fail(error, "song data is missing");
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (size < HEADER_BYTES) return fail(error, "song ends inside its header");

  const uint32_t count = readLittleU16(bytes);
  // Asked before the count is judged, so such a song gets this message whatever its count.
  if (isMovingSong(data, size))
    return fail(error, "song is of the second version, which this reader does not play");
  if (count > MAX_INSTRUMENTS) return fail(error, "song has more than 32 instruments");

  // All offsets stay far below 2^32: at most 32 tracks of 65,535 events.
  uint32_t end = HEADER_BYTES + count * EVENT_COUNT_BYTES;
  // Must pass before the loop below, which reads two bytes per instrument.
  if (size < end) return fail(error, "song ends inside its event counts");
  uint32_t events = 0;
  for (uint32_t i = 0; i < count; ++i) {
    events += readLittleU16(bytes + HEADER_BYTES + i * EVENT_COUNT_BYTES);
  }
  end += MARKER_BYTES + count * static_cast<uint32_t>(PARAM_COUNT);
  if (size < end) return fail(error, "song ends inside its instrument parameters");
  // Two instruments with 3 and 5 events: 8 bytes of header and counts, 4 + 2 * PARAM_COUNT of
  // parameters, then 4 + 8 * 4 = 36 here.
  end += MARKER_BYTES + events * BYTES_PER_EVENT;
  if (size < end) return fail(error, "song ends inside its note events");
  end += MARKER_BYTES;
  if (size < end) return fail(error, "song ends inside its end marker");
  return true;
}
