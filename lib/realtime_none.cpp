// Where the library has no sound output of its own (the WebAssembly module, whose page
// plays through the browser): real-time calls say so.
#include "include/brplayer.h"

#include "lib/library_calls.h"
#include "lib/library_player.h"

void stopRealTime(LibraryPlayer&) {}

int32_t playRealTime(LibraryPlayer&, void*, bool, const char** problem) {
  *problem = "this build has no sound output";
  return BR_ERROR_NO_DEVICE;
}

extern "C" {

int32_t br_play(br_player player, void*) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  return callFailed(player, BR_ERROR_NO_DEVICE, "this build has no sound output");
}

int32_t br_play_prerendered(br_player player, void* window) { return br_play(player, window); }

int32_t br_stop(br_player player) {
  return PlayerCall(player).status;
}

int32_t br_position(br_player player, uint64_t* frame) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  const LibraryPlayer* record = call.record;
  if (frame == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no place for the position");
  *frame = record->mode == MODE_FRAMES ? record->framesRendered : record->startFrame;
  return BR_OK;
}

}  // extern "C"
