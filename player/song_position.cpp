#include "player/song_position.h"

#include "player/moving_song.h"
#include "player/player.h"
#include "player/tempo_map.h"

namespace {

// A tick's time that lands exactly on a frame's half past belongs to the next frame.
constexpr double TICK_ROUNDING = 1e-9;

}  // namespace

BarBeatTick positionHeard(const Player& player, double seconds, uint32_t limit) {
  if (player.moving == nullptr)
    return barBeatTickOf(tickHeardAt(player.tempo, seconds, player.tables.sampleRate, limit));
  const TempoMap& map = player.moving->map;
  const double rate = static_cast<double>(player.tables.sampleRate);
  const double frame = static_cast<double>(frameOfSeconds(seconds, player.tables.sampleRate));
  const double tick = tickAtSeconds(map, (frame + 0.5) / rate) - TICK_ROUNDING;
  return barBeatTickInMap(map, tick > 0.0 ? static_cast<uint64_t>(tick) : 0);
}

float barStartTime(const Player& player, uint32_t bar) {
  if (player.moving == nullptr)
    return timeOfTick(player.tempo, static_cast<double>(bar - 1) * TICKS_PER_BAR);
  const TempoMap& map = player.moving->map;
  return static_cast<float>(secondsAtTick(map, static_cast<double>(barStartTick(map, bar - 1))));
}
