// Without the hosted song compiler (Windows, WebAssembly) names come as a list only.
#include "include/brplayer.h"

#include "lib/library_calls.h"

extern "C" int32_t br_set_names_from_source(br_player player, const char*, uint32_t) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  return callFailed(player, BR_ERROR_ARGUMENT, "this build reads no song sources: give the names");
}
