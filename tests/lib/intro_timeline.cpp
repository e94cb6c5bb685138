// Prints what the intro's check needs to know of the song with the intro's seed, from
// the library's sync table: the kick's onsets ("kick FRAME") and each bar's first frame
// ("bar N FRAME").
#include <cstdio>
#include <vector>

#include "../../include/brplayer.h"

int main() {
  br_player player = 0;
  br_song_info info;
  uint32_t kick = 0;
  if (br_open(nullptr, 0, BR_SEEDED, 1, &player) != BR_OK || br_song_info_of(player, &info) != BR_OK ||
      br_find_instrument(player, "kick", &kick) != BR_OK) {
    std::fprintf(stderr, "intro_timeline: %s\n", br_message(player));
    return 1;
  }
  uint32_t rows = 0;
  br_sync_table(player, nullptr, 0, &rows);
  std::vector<br_sync> table(rows);
  if (br_sync_table(player, table.data(), rows, &rows) != BR_OK) return 1;
  uint32_t notes = 0;
  for (uint32_t b = 0; b < info.blocks; ++b) {
    const br_sync& row = table[b * info.instruments + kick];
    if (row.notes != notes) std::printf("kick %u\n", b * BR_BLOCK_FRAMES);
    notes = row.notes;
  }
  for (uint32_t bar = 1; bar <= 120; ++bar) {
    const br_bar_beat_tick at = {bar, 1, 0};
    uint64_t frame = 0;
    br_bar_beat_tick_to_frame(player, &at, &frame);
    std::printf("bar %u %llu\n", bar, static_cast<unsigned long long>(frame));
  }
  std::printf("end %llu\n", static_cast<unsigned long long>(info.frames));
  br_close(player);
  return 0;
}
