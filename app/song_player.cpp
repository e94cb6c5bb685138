#include "app/song_player.h"

#include "player/packed_song.h"
#include "player/player.h"
#include "runtime/memory.h"
#include "song/lumentide.h"

namespace {

constexpr float SONG_TIME_OFFSET = 0.0f;

}  // namespace

Player* createSongPlayer(const void* song, uint32_t songSize, const RandomSource& random,
                         bool* loadedWhole, SongLoad load) {
  // The Player is large (tables and block buffers live inside it), so it lives on the
  // heap rather than on the stack or in the image.
  void* storage = heapAlloc(sizeof(Player));
  if (!storage) return nullptr;
  Player* player = static_cast<Player*>(storage);
  initPlayer(*player, random);
  setSampleRate(*player, OUTPUT_SAMPLE_RATE);
  bool whole = (load != nullptr ? load : loadSong)(*player, song, songSize, SONG_TIME_OFFSET);
  if (loadedWhole) *loadedWhole = whole;
  player->masterVolume = OUTPUT_MASTER_VOLUME;
  return player;
}

Player* createEmbeddedSongPlayer(const RandomSource& random) {
  uint8_t* song = static_cast<uint8_t*>(heapAlloc(LUMENTIDE_SONG_SIZE));
  if (!song) return nullptr;
  Player* player = nullptr;
  if (unpackSong(LUMENTIDE_SONG_PACKED, LUMENTIDE_SONG_PACKED_SIZE, song, LUMENTIDE_SONG_SIZE))
    player = createSongPlayer(song, LUMENTIDE_SONG_SIZE, random);
  // The loader keeps copies of everything it needs.
  heapFree(song);
  return player;
}
