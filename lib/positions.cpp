// Positions for a 32-bit caller: no 64-bit division, which 32-bit x86 leaves to a runtime.
#include "include/brplayer.h"

#include "lib/library_calls.h"
#include "lib/library_player.h"

namespace {

constexpr double TWO_TO_32 = 4294967296.0;
constexpr uint32_t FRACTION_BITS = 32;

}  // namespace

extern "C" {

double br_frame_seconds(uint64_t frame) {
  // Each half converts as 32 bits; the sum is exact below 2^53 frames.
  const double frames = static_cast<double>(static_cast<uint32_t>(frame >> 32)) * TWO_TO_32 +
                        static_cast<double>(static_cast<uint32_t>(frame));
  return frames / BR_SAMPLE_RATE;
}

int32_t br_song_fraction(br_player player, uint64_t frame, uint32_t* fraction) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  if (fraction == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no place for the fraction");
  // The song's frames fit one buffer of a 32-bit byte count: below 2^30.
  const uint32_t frames = call.record->blocks * BLOCK_FRAMES;
  if (frame >= frames) {
    *fraction = 0xFFFFFFFFu;
    return BR_OK;
  }
  // floor(frame x 2^32 / frames), a bit at a time: the remainder stays below frames.
  uint32_t remainder = static_cast<uint32_t>(frame);
  uint32_t quotient = 0;
  for (uint32_t bit = 0; bit < FRACTION_BITS; ++bit) {
    remainder <<= 1;
    quotient <<= 1;
    if (remainder >= frames) {
      remainder -= frames;
      quotient |= 1;
    }
  }
  *fraction = quotient;
  return BR_OK;
}

}  // extern "C"
