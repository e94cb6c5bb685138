// What lib/brplayer.cpp gives the library's other files.
#pragma once
#include <cstdint>
#include "include/brplayer.h"

struct LibraryPlayer;

// The open player's record, or the status that refuses the call (closed, failed).
int32_t recordOf(br_player player, LibraryPlayer** record);
// Keeps the message for br_message and returns the status.
int32_t callFailed(br_player player, int32_t status, const char* message);
// Ends real-time play if the record plays (lib/realtime.cpp); nothing otherwise.
void stopRealTime(LibraryPlayer& record);
