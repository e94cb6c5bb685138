// The song's one clock: ticks as the loader times them, and blocks as the player keeps
// its play time. Every face that turns a position into a block, a tick or a bar:beat
// goes through these, so that what it shows is what the player dispatches.
#pragma once
#include <cstdint>

// One step below 60.0 (bit pattern 0x426FFFFF): the song's timing was written with this
// dividend, and every event time inherits it.
constexpr float TICK_DIVIDEND = 0x1.dffffep+5f;
constexpr uint32_t TICKS_PER_BEAT = 4;
constexpr uint32_t BEATS_PER_BAR = 4;
constexpr uint32_t TICKS_PER_BAR = TICKS_PER_BEAT * BEATS_PER_BAR;
constexpr uint32_t BLOCK_FRAMES = 512;
// The ticks the clock counts: below 2^24 every tick has a time of its own (a float
// holds the whole tick exactly); past it the loader's times no longer tell ticks apart.
constexpr uint64_t CLOCK_TICKS = 1u << 24;

// A position counted from 1 (bar, beat) and from 0 (tick within the beat).
struct BarBeatTick {
  uint32_t bar;
  uint32_t beat;
  uint32_t tick;
};

// The seconds of a tick (a quarter beat) at the tempo, in single precision as the
// loader divides: the tempo 0 gives infinity. (Inline, as the next two: the loader and
// the player call them, and the Windows program has no room for calls.)
inline float secondsPerTick(uint32_t tempo) {
  return TICK_DIVIDEND / static_cast<float>(TICKS_PER_BEAT * tempo);
}
// A whole tick's time, the loader's own product: the time of the events at that tick
// (signed, which converts in one instruction: the clock's ticks are far below 2^31).
inline float tickTime(uint32_t tempo, int32_t tick) {
  return static_cast<float>(tick) * secondsPerTick(tempo);
}
// Where a time stands in ticks (fractional), and a fractional tick's time; a whole tick
// below 2^24 gets tickTime, so a bar's start is its first event's time.
double tickAt(uint32_t tempo, float seconds);
float timeOfTick(uint32_t tempo, double tick);

// The play time after a block that starts at start: the block's length added in double
// precision and rounded, so the play time accumulates in single precision.
inline float nextBlockStart(float start, uint32_t sampleRate) {
  const double blockSeconds = static_cast<double>(BLOCK_FRAMES) / static_cast<double>(sampleRate);
  return static_cast<float>(static_cast<double>(start) + blockSeconds);
}
// The start of block b, accumulated from 0 as the player does.
float blockStart(uint32_t block, uint32_t sampleRate);
// The block whose window [start, next start) holds the time: the block the player
// dispatches the time's events in (0 for a time before the first end), searched no
// further than block limit. *start, when given, gets that block's start.
uint32_t blockHolding(double seconds, uint32_t sampleRate, uint32_t limit, float* start = nullptr);

// The last tick that a block ending at blockEnd has dispatched: the greatest tick timed
// before the end (0 when none is); CLOCK_TICKS or more when it lies beyond the clock's
// ticks. The tempo must not be 0, nor blockEnd negative.
uint64_t lastTickBefore(uint32_t tempo, double blockEnd);
// The tick heard at a time: that of the last event dispatched by the block that holds
// the time, whose events start with it.
uint64_t tickHeardAt(uint32_t tempo, double seconds, uint32_t sampleRate, uint32_t limit);

// The bars a song whose last event is at the time spans: the fewest whole bars whose end
// is not before it, at least one.
uint32_t barsUpTo(uint32_t tempo, float seconds);

// Tick below CLOCK_TICKS.
inline BarBeatTick barBeatTickOf(uint64_t tick) {
  return {static_cast<uint32_t>(tick / TICKS_PER_BAR) + 1,
          static_cast<uint32_t>(tick / TICKS_PER_BEAT % BEATS_PER_BAR) + 1,
          static_cast<uint32_t>(tick % TICKS_PER_BEAT)};
}
// The tick of a position; false when it is no position (bar or beat 0, beat or tick
// beyond its count) or lies beyond the clock's ticks.
bool tickOfBarBeatTick(const BarBeatTick& at, uint64_t* tick);
