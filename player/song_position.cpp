/*
 * Converts between seconds and bars, beats or ticks for both song versions. Each function branches
 * on player.moving: null takes the fixed-tempo clock, otherwise the song's tempo map answers. Bars
 * count from 1 here, while the map's bar starts are asked for from 0.
 */
#include "player/song_position.h"

#include "player/moving_song.h"
#include "player/player.h"
#include "player/tempo_map.h"

namespace {

// A tick's time that lands exactly on a frame's half past belongs to the next frame.
constexpr double TICK_ROUNDING = 1e-9;

}  // namespace

BarBeatTick positionHeard(const Player& player, double seconds, uint32_t limit) {
  // The limit bounds this block search only; the map's path does not use it.
  if (player.moving == nullptr)
    return barBeatTickOf(tickHeardAt(player.tempo, seconds, player.tables.sampleRate, limit));
  const TempoMap& map = player.moving->map;
  const double rate = static_cast<double>(player.tables.sampleRate);
  const double frame = static_cast<double>(frameOfSeconds(seconds, player.tables.sampleRate));
  // Measured at the frame's middle: a tick exactly there, say 48, becomes 47.999999999 and
  // truncates to 47.
  const double tick = tickAtSeconds(map, (frame + 0.5) / rate) - TICK_ROUNDING;
  // Clamped first, since converting a negative double to unsigned is undefined.
  return barBeatTickInMap(map, tick > 0.0 ? static_cast<uint64_t>(tick) : 0);
}

// The bar must be at least 1: bar - 1 is unsigned and would wrap.
float barStartTime(const Player& player, uint32_t bar) {
  if (player.moving == nullptr)
    return timeOfTick(player.tempo, static_cast<double>(bar - 1) * TICKS_PER_BAR);
  const TempoMap& map = player.moving->map;
  return static_cast<float>(secondsAtTick(map, static_cast<double>(barStartTick(map, bar - 1))));
}

// A time exactly on a bar's start does not open that bar: if bar 3 starts at 4.0 s, 4.0 gives 2.
// The cap of 1,048,576 bars ends the walk for any time.
uint32_t songBarsUpTo(const Player& player, float seconds) {
  if (player.moving == nullptr) return barsUpTo(player.tempo, seconds);
  uint32_t bars = 1;
  while (bars < CLOCK_TICKS / TICKS_PER_BAR && barStartTime(player, bars + 1) < seconds) ++bars;
  return bars;
}

double beatsAt(const Player& player, float seconds) {
  if (player.moving != nullptr)
    return tickAtSeconds(player.moving->map, seconds) / static_cast<double>(player.moving->ticksPerBeat);
  return tickAt(player.tempo, seconds) / static_cast<double>(TICKS_PER_BEAT);
}

float timeOfBeats(const Player& player, double beats) {
  if (player.moving != nullptr)
    return static_cast<float>(secondsAtTick(player.moving->map, beats * player.moving->ticksPerBeat));
  return timeOfTick(player.tempo, beats * TICKS_PER_BEAT);
}
