#include "app/song_player.h"

#include "player/player.h"
#include "runtime/memory.h"

namespace {

constexpr float SONG_TIME_OFFSET = 0.0f;

}  // namespace

Player* createSongPlayer(const void* song, uint32_t songSize, bool* loadedWhole) {
  // The Player is large (tables and block buffers live inside it), so it lives on the
  // heap rather than on the stack or in the image.
  void* storage = heapAlloc(sizeof(Player));
  if (!storage) return nullptr;
  Player* player = static_cast<Player*>(storage);
  initPlayer(*player);
  setSampleRate(*player, OUTPUT_SAMPLE_RATE);
  bool whole = loadSong(*player, song, songSize, SONG_TIME_OFFSET);
  if (loadedWhole) *loadedWhole = whole;
  player->masterVolume = OUTPUT_MASTER_VOLUME;
  return player;
}
