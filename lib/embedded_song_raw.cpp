/*
 * Copies the stored song byte for byte, with no check, so the result is always true.
 */
#include "lib/embedded_song.h"

#include "runtime/bytes.h"
#include "song/lumentide.h"

bool copyEmbeddedSong(uint8_t* out) {
  copyBytes(out, LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
  return true;
}
