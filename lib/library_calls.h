// What lib/brplayer.cpp gives the library's other files.
#pragma once
#include <cstdint>
#include "include/brplayer.h"

struct LibraryPlayer;

// One call on a player: holds its record, which a br_close from another thread then
// frees only after the call, and its lock, so that one player's calls run one at a time
// from whatever threads. status is BR_OK (record set) or what refuses the call.
struct PlayerCall {
  LibraryPlayer* record;
  int32_t status;
  explicit PlayerCall(br_player player);
  ~PlayerCall();
  PlayerCall(const PlayerCall&) = delete;
  PlayerCall& operator=(const PlayerCall&) = delete;
  // Around a long render that reads only what never changes after the open: the
  // player's other calls run meanwhile. comeBack is false when it was closed meanwhile.
  void letOthersIn();
  bool comeBack();
};
// "not enough memory for the song"
extern const char NO_MEMORY[];
// Keeps the message for br_message and returns the status.
int32_t callFailed(br_player player, int32_t status, const char* message);
// Ends real-time play if the record plays (lib/realtime.cpp); nothing otherwise.
void stopRealTime(LibraryPlayer& record);
// Starts real-time play from the seek's frame: the buffer's (`buffer`) or a render's.
// BR_OK, or the failure's status with the message for br_message in *problem.
int32_t playRealTime(LibraryPlayer& record, void* window, bool buffer, const char** problem);
