// Real-time play through the listen road (audio/audio_output.h) and the position heard.
#include "include/brplayer.h"

#include "audio/audio_output.h"
#include "audio/output_thread.h"
#include "lib/library_calls.h"
#include "lib/library_player.h"
#include "platform/platform.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t BYTES_PER_FRAME = 4;

// The output is one per process: the record that plays on it, if any. Both are the
// output lock's, taken inside a player's lock (players on several threads may play).
constinit SpinLock outputLock = {};
constinit LibraryPlayer* playing = nullptr;
constinit bool outputReady = false;

// Blocks the player has rendered: the block its play time starts.
uint32_t blocksRendered(const LibraryPlayer& record, const Player& player) {
  return blockAtTime(record, player.playTime);
}

// Starts the record's real-time play, under the output lock: null, or why not with
// *status the kind of failure.
const char* startRealTime(LibraryPlayer& record, void* window, int32_t* status) {
  *status = BR_ERROR_STATE;
  if (playing != nullptr) return "a player plays in real time already";
  if (!outputReady) {
    // The output's registry; its storage is given back with the process.
    initAudioOutput();
    outputReady = true;
  }
  platformUseSoundWindow(window);
  Player* made = createSeededPlayer(record);
  *status = BR_ERROR_NO_MEMORY;
  if (made == nullptr) return "not enough memory for the song";
  if (!openOutput(BR_SAMPLE_RATE)) {
    closeOutput();
    destroyPlayer(*made);
    heapFree(made);
    *status = BR_ERROR_NO_DEVICE;
    return "the sound output did not open";
  }
  record.player = made;
  record.mode = MODE_PLAYING;
  record.heard = 0;
  playing = &record;
  addPlayer(made);
  // The song's first block goes where the writer writes next: before it only silent
  // blocks went out, and those are never held back.
  lockOutput();
  startPlayback(*made, 0.0f);
  record.startCursor = audioOutput.writeCursor;
  unlockOutput();
  return nullptr;
}

}  // namespace

void stopRealTime(LibraryPlayer& record) {
  lockSpin(outputLock);
  if (playing != &record) {
    unlockSpin(outputLock);
    return;
  }
  stopOutputPlayback(record.player);
  removePlayer(record.player);
  closeOutput();
  destroyPlayer(*record.player);
  heapFree(record.player);
  record.player = nullptr;
  record.mode = MODE_IDLE;
  playing = nullptr;
  unlockSpin(outputLock);
}

extern "C" {

int32_t br_play(br_player player, void* window) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (record->mode == MODE_FRAMES)
    return callFailed(player, BR_ERROR_STATE, "the player renders frames for its caller");
  int32_t status = BR_OK;
  lockSpin(outputLock);
  const char* problem = startRealTime(*record, window, &status);
  unlockSpin(outputLock);
  return problem == nullptr ? BR_OK : callFailed(player, status, problem);
}

int32_t br_stop(br_player player) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (record->mode == MODE_PLAYING) stopRealTime(*record);
  return BR_OK;
}

int32_t br_position(br_player player, uint64_t* frame) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (frame == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no place for the position");
  if (record->mode == MODE_FRAMES) {
    *frame = record->framesRendered;
    return BR_OK;
  }
  if (record->mode != MODE_PLAYING) {
    *frame = 0;
    return BR_OK;
  }
  AudioOutput& output = audioOutput;
  lockOutput();
  uint32_t play = 0;
  int32_t offset = 0;
  const bool known = output.buffer != nullptr &&
                     platformSoundHeardPosition(output.buffer, &play, &offset) == SOUND_OK;
  const uint32_t write = output.writeCursor;
  const bool pending = output.thread != nullptr && output.thread->hasPendingBlock;
  uint32_t blocks = blocksRendered(*record, *record->player);
  unlockOutput();
  if (known && output.bufferBytes != 0) {
    if (pending && blocks > 0) --blocks;
    // Frames written of the song less those still ahead of the play position.
    const uint32_t ahead = (write + output.bufferBytes - play) % output.bufferBytes / BYTES_PER_FRAME;
    int64_t heard = static_cast<int64_t>(blocks) * BLOCK_FRAMES - ahead + offset;
    if (heard > static_cast<int64_t>(record->heard)) record->heard = static_cast<uint64_t>(heard);
  }
  *frame = record->heard;
  return BR_OK;
}

}  // extern "C"
