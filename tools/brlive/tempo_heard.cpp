/*
 * Converts the time heard to a tick, finds the tempo point in force there, and blends towards the
 * next point when it starts a ramp.
 */
#include "tools/brlive/tempo_heard.h"

#include "player/moving_song.h"
#include "player/moving_song_layout.h"
#include "player/player.h"
#include "player/tempo_map.h"

namespace {

constexpr double CENTI = 100.0;

}  // namespace

uint32_t tempoHeard(const Player& player, double seconds) {
  if (player.moving == nullptr) return player.tempo;
  const TempoMap& map = player.moving->map;
  const double tick = tickAtSeconds(map, seconds > 0.0 ? seconds : 0.0);
  // Of points sharing a tick, the last wins.
  uint32_t i = 0;
  while (i + 1 < map.pointCount && static_cast<double>(map.points[i + 1].tick) <= tick) ++i;
  const TempoPoint& point = map.points[i];
  double centiBpm = static_cast<double>(point.centiBpm);
  // A ramp on the last point has no target, so its tempo holds.
  if (point.shape == MOVING_RAMP && i + 1 < map.pointCount) {
    const TempoPoint& next = map.points[i + 1];
    // From 12000 at tick 0 to 14000 at tick 400, tick 100 gives share 0.25, so 12500, returned as
    // 125.
    const double share = (tick - point.tick) / static_cast<double>(next.tick - point.tick);
    centiBpm += (static_cast<double>(next.centiBpm) - centiBpm) * share;
  }
  return static_cast<uint32_t>(centiBpm / CENTI);
}
