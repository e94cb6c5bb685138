// Validates a song stream that comes from outside the program before loadSong, which
// trusts its input.
#pragma once
#include <cstdint>

// True when the stream can be loaded: at most 32 instruments and every byte its counts
// announce present, up to and including the end marker. Markers are not compared and
// bytes after the end marker are ignored; size 0 is the empty song. On failure error
// (when not null) receives a one-line message; on success it is set to null.
bool checkSong(const void* data, uint32_t size, const char** error);
