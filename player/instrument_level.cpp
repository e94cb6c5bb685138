/*
 * Derives peak and mean square from one slot's rendered left and right buffers in a single pass,
 * changing nothing in the player.
 */
#include "player/instrument_level.h"

namespace {

constexpr float PCM_FULL_SCALE = 32767.0f;

}  // namespace

InstrumentLevel measureInstrument(const Player& player, uint32_t slot, float scale) {
  InstrumentLevel level = {0.0f, 0.0};
  // The range check comes first, so that a slot past the end never indexes the array.
  if (slot >= MAX_INSTRUMENTS || player.instruments[slot] == nullptr) return level;
  const StereoBuffer output = player.outputs[slot].buffer;
  double squares = 0.0;
  for (uint32_t i = 0; i < BLOCK_FRAMES; ++i) {
    const float left = output.left[i] * scale;
    const float right = output.right[i] * scale;
    squares += static_cast<double>(left) * left + static_cast<double>(right) * right;
    const float absLeft = left < 0.0f ? -left : left;
    const float absRight = right < 0.0f ? -right : right;
    if (absLeft > level.peak) level.peak = absLeft;
    if (absRight > level.peak) level.peak = absRight;
  }
  // Two samples per frame: a steady 0.5 on the left with silence on the right gives a peak of 0.5
  // and a mean square of 0.125.
  level.meanSquare = squares / (2.0 * BLOCK_FRAMES);
  return level;
}

float fullScaleOf(const Player& player) {
  return mixGain(INSTRUMENT_MIX_PARAMETER) * player.masterVolume * PCM_GAIN_FACTOR * player.songGain /
         PCM_FULL_SCALE;
}
