// The embedded song's bytes for a handle opened without a song. Each build links one of
// its two forms: packed (lib/embedded_song_packed.cpp), where the raw bytes would not fit,
// or raw (lib/embedded_song_raw.cpp), which an intro's packer compresses better than the
// packed bytes and which needs no unpacker.
#pragma once
#include <cstdint>

// Writes the song into out, which holds exactly LUMENTIDE_SONG_SIZE bytes; false when the
// stored bytes do not make it.
bool copyEmbeddedSong(uint8_t* out);
