// br_seek: where the player plays from, for each way of playing.
#include "include/brplayer.h"

#include "lib/library_calls.h"
#include "lib/library_player.h"

extern "C" {

int32_t br_seek(br_player player, uint64_t frame) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (frame > static_cast<uint64_t>(record->blocks) * BLOCK_FRAMES)
    return callFailed(player, BR_ERROR_ARGUMENT, "the frame is past the song's end");
  // What plays stops, and starts again at the frame as it played.
  const bool wasPlaying = record->mode == MODE_PLAYING;
  const bool buffer = wasPlaying && record->player == nullptr;
  void* window = record->window;
  if (record->mode == MODE_FRAMES) {
    // The frames' live song holds the player and its copy of the bytes.
    closeLiveSong(record->frames);
    record->player = nullptr;
    record->mode = MODE_IDLE;
  } else if (wasPlaying) {
    stopRealTime(*record);
  }
  takeStartFrame(*record);
  record->startFrame = frame;
  // A render's player is made here, so that the play's start takes no longer than usual.
  if (!buffer && frame != 0) {
    record->cued = createPlayerAtBlock(*record, static_cast<uint32_t>(frame / BLOCK_FRAMES));
    if (record->cued == nullptr) {
      record->startFrame = 0;
      return callFailed(player, BR_ERROR_NO_MEMORY, NO_MEMORY);
    }
  }
  if (wasPlaying) {
    const char* problem = nullptr;
    if (int32_t status = playRealTime(*record, window, buffer, &problem)) return callFailed(player, status, problem);
  }
  return BR_OK;
}

int32_t br_seek_bar(br_player player, uint32_t bar) {
  const br_bar_beat_tick downbeat = {bar, 1, 0};
  uint64_t frame = 0;
  if (int32_t status = br_bar_beat_tick_to_frame(player, &downbeat, &frame)) return status;
  return br_seek(player, frame);
}

}  // extern "C"
