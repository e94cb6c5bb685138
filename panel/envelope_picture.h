// An envelope's shape as the engine runs it: one level per block of the player, from a
// note's start through its hold to the end of its release, the slope's curve included.
#pragma once
#include <cstdint>
#include <vector>

struct EnvelopePicture {
  float blockMs;                // the time of one point
  std::vector<float> levels;    // 0..1, one per block
  uint32_t attackEnd;           // the point where each stage begins (the level's count
  uint32_t sustainStart;        //  when a stage never comes: an attack that never ends)
  uint32_t releaseStart;
};

// The longest hold and release drawn: an envelope slower than this is cut off there.
constexpr float ENVELOPE_PICTURE_LIMIT_MS = 8000.0f;
// envelope: 0 or 1. The note is held until the sustain is reached (or holdMs at the
// least, when the decay never arrives), then released.
EnvelopePicture envelopePicture(const uint8_t* params, int envelope, float holdMs);
