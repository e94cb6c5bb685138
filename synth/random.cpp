#include "synth/random.h"

#include "platform/platform.h"

namespace {

constexpr uint32_t MULTIPLIER = 16807;
constexpr double FLOAT_DIVISOR = 2147483647.0;


// A state of 0 would stay 0 for ever; the one seed that would wrap to it gives 1.
[[gnu::always_inline]] inline uint32_t seededState(uint32_t value) {
  return value == 0xFFFFFFFFu ? 1u : value + 1u;
}

}  // namespace

void seed(Random& random, uint32_t value) { random.state = seededState(value); }

void seedFromCounter(Random& random, RandomSource& source) {
  const uint32_t count = source.seeded
                             ? source.next++
                             : static_cast<uint32_t>(platformPerformanceCounter() & 0xFFFFFFFFu);
  random.state = seededState(count);
}

// 16807 * state mod (2^31 - 1) without a division: the product is split into a low
// and a high part, and the bits at and above 2^31 are folded back in (2^31 = 1 mod m).
uint32_t nextRandom(Random& random) {
  uint32_t lo = MULTIPLIER * (random.state & 0xFFFFu);
  uint32_t hi = MULTIPLIER * (random.state >> 16);
  lo += (hi & 0x7FFFu) << 16;
  lo += hi >> 15;
  random.state = (lo & 0x7FFFFFFFu) + (lo >> 31);
  return random.state;
}

double nextFloat(Random& random) {
  float count = static_cast<float>(nextRandom(random));
  return static_cast<double>(count) / FLOAT_DIVISOR;
}

double range(Random& random, float a, float b) {
  double low = a;
  double high = b;
  return low + nextFloat(random) * (high - low);
}

uint32_t rangeInt(Random& random, uint32_t a, uint32_t b) {
  uint32_t count = nextRandom(random);
  uint32_t span = b - a;
  // An empty range has no value to offer; its lower end avoids a division by zero.
  if (span == 0) return a;
  return a + count % span;
}
