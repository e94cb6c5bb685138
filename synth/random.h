// Park-Miller minimal-standard generator; instances are short-lived locals.
#pragma once
#include <cstdint>

constexpr uint32_t RANDOM_MAX = 0x7FFFFFFF;

struct Random {
  uint32_t state = 1;
};

void seed(Random& random, uint32_t value);   // state = value + 1; 0xFFFFFFFF gives 1
void seedFromCounter(Random& random);        // low 32 bits of the performance counter
uint32_t nextRandom(Random& random);
double nextFloat(Random& random);            // float(nextRandom) / 2147483647 in double
double range(Random& random, float a, float b);
uint32_t rangeInt(Random& random, uint32_t a, uint32_t b);   // in [a, b)
