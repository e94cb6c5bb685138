/*
 * Unpacks the stored song straight into the caller's buffer; unpackSong's result becomes the
 * answer.
 */
#include "lib/embedded_song.h"

#include "player/packed_song.h"
#include "song/lumentide.h"

bool copyEmbeddedSong(uint8_t* out) {
  return unpackSong(LUMENTIDE_SONG_PACKED, LUMENTIDE_SONG_PACKED_SIZE, out, LUMENTIDE_SONG_SIZE);
}
