#include "player/song_clock.h"

namespace {

// A float holds every whole number below this exactly.
constexpr double EXACT_WHOLE_FLOATS = 16777216.0;   // 2^24

}  // namespace

double tickAt(uint32_t tempo, float seconds) {
  return static_cast<double>(seconds) / static_cast<double>(secondsPerTick(tempo));
}

float timeOfTick(uint32_t tempo, double tick) {
  if (tick >= 0.0 && tick < EXACT_WHOLE_FLOATS) {
    const uint32_t whole = static_cast<uint32_t>(tick);
    if (static_cast<double>(whole) == tick) return tickTime(tempo, static_cast<int32_t>(whole));
  }
  return static_cast<float>(tick * static_cast<double>(secondsPerTick(tempo)));
}

float blockStart(uint32_t block, uint32_t sampleRate) {
  float start = 0.0f;
  for (uint32_t b = 0; b < block; ++b) start = nextBlockStart(start, sampleRate);
  return start;
}

uint32_t blockHolding(double seconds, uint32_t sampleRate, uint32_t limit, float* start) {
  float at = 0.0f;
  uint32_t block = 0;
  for (float next = nextBlockStart(at, sampleRate); next <= seconds && block < limit;
       next = nextBlockStart(at, sampleRate)) {
    at = next;
    ++block;
  }
  if (start != nullptr) *start = at;
  return block;
}

uint64_t lastTickBefore(uint32_t tempo, double blockEnd) {
  // The quotient is within a step of the answer; the loader's products settle it. Below
  // CLOCK_TICKS a tick's time rises with the tick, so the steps end.
  const double guess = blockEnd / static_cast<double>(secondsPerTick(tempo));
  if (!(guess < static_cast<double>(CLOCK_TICKS))) return CLOCK_TICKS;
  int32_t tick = static_cast<int32_t>(guess);   // blockEnd is not negative
  while (tick > 0 && !(static_cast<double>(tickTime(tempo, tick)) < blockEnd)) --tick;
  while (static_cast<double>(tickTime(tempo, tick + 1)) < blockEnd) ++tick;
  return static_cast<uint64_t>(tick);
}

uint64_t tickHeardAt(uint32_t tempo, double seconds, uint32_t sampleRate, uint32_t limit) {
  float start = 0.0f;
  blockHolding(seconds, sampleRate, limit, &start);
  return lastTickBefore(tempo, nextBlockStart(start, sampleRate));
}

uint32_t barsUpTo(uint32_t tempo, float seconds) {
  const double bars = tickAt(tempo, seconds) / TICKS_PER_BAR;
  if (!(bars > 1.0)) return 1;
  if (!(bars < static_cast<double>(CLOCK_TICKS / TICKS_PER_BAR))) return CLOCK_TICKS / TICKS_PER_BAR;
  uint32_t count = static_cast<uint32_t>(bars);
  if (static_cast<double>(count) < bars) ++count;
  // The quotient of a time on a bar's end may land a rounding step past it.
  if (count > 1 && !(timeOfTick(tempo, static_cast<double>(count - 1) * TICKS_PER_BAR) < seconds))
    --count;
  return count;
}

bool tickOfBarBeatTick(const BarBeatTick& at, uint64_t* tick) {
  if (at.bar == 0 || at.beat == 0 || at.beat > BEATS_PER_BAR || at.tick >= TICKS_PER_BEAT)
    return false;
  *tick = (static_cast<uint64_t>(at.bar) - 1) * TICKS_PER_BAR + (at.beat - 1) * TICKS_PER_BEAT +
          at.tick;
  return *tick < CLOCK_TICKS;
}
