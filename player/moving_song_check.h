// Validates a second-version song stream from outside the program before its loader,
// which trusts its input.
#pragma once
#include <cstdint>

// True when the stream is a well-formed moving song (see moving_song_layout.h). On
// failure error (when not null) receives a one-line reason; on success it is set to null.
bool checkMovingSong(const void* data, uint32_t size, const char** error);
