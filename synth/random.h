// Park-Miller minimal-standard generator; instances are short-lived locals.
#pragma once
#include <cstdint>

constexpr uint32_t RANDOM_MAX = 0x7FFFFFFF;

struct Random {
  uint32_t state = 1;
};

// Where a player's generators take their seeds. Unseeded, a seed is the machine's
// performance counter at that moment; seeded, it is the player's own count, which every
// seed moves on by one, so a player's random details follow from its seed alone whatever
// other players in the process draw.
// A seed takes the low 32 bits of a count, and those of start + k follow from start's
// alone, so the count keeps its low word only.
struct RandomSource {
  uint32_t next;   // the low word of the count the next seed reads (seeded only)
  bool seeded;
};
constexpr RandomSource MACHINE_COUNTER = {0, false};
constexpr RandomSource seededSource(uint64_t start) {
  return {static_cast<uint32_t>(start & 0xFFFFFFFFu), true};
}

void seed(Random& random, uint32_t value);   // state = value + 1; 0xFFFFFFFF gives 1
// Seeds with the low 32 bits of the machine's counter or of the source's next count.
void seedFromCounter(Random& random, RandomSource& source);
uint32_t nextRandom(Random& random);
double nextFloat(Random& random);            // float(nextRandom) / 2147483647 in double
double range(Random& random, float a, float b);
uint32_t rangeInt(Random& random, uint32_t a, uint32_t b);   // in [a, b)
