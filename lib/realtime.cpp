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

// The output is one per process: the record that plays on it, if any.
constinit LibraryPlayer* playing = nullptr;
constinit bool outputReady = false;

// Blocks the player has rendered: the block its play time starts.
uint32_t blocksRendered(const LibraryPlayer& record, const Player& player) {
  return blockAtTime(record, player.playTime);
}

}  // namespace

void stopRealTime(LibraryPlayer& record) {
  if (playing != &record) return;
  stopOutputPlayback(record.player);
  removePlayer(record.player);
  closeOutput();
  destroyPlayer(*record.player);
  heapFree(record.player);
  record.player = nullptr;
  record.mode = MODE_IDLE;
  playing = nullptr;
}

extern "C" {

int32_t br_play(br_player player, void* window) {
  LibraryPlayer* record = nullptr;
  if (int32_t status = recordOf(player, &record)) return status;
  if (playing != nullptr)
    return callFailed(player, BR_ERROR_STATE, "a player plays in real time already");
  if (record->mode == MODE_FRAMES)
    return callFailed(player, BR_ERROR_STATE, "the player renders frames for its caller");
  if (!outputReady) {
    // The output's registry; its storage is given back with the process.
    initAudioOutput();
    outputReady = true;
  }
  platformUseSoundWindow(window);
  Player* made = createSeededPlayer(*record);
  if (made == nullptr) return callFailed(player, BR_ERROR_NO_MEMORY, "not enough memory for the song");
  if (!openOutput(BR_SAMPLE_RATE)) {
    closeOutput();
    destroyPlayer(*made);
    heapFree(made);
    return callFailed(player, BR_ERROR_NO_DEVICE, "the sound output did not open");
  }
  record->player = made;
  record->mode = MODE_PLAYING;
  record->heard = 0;
  playing = record;
  addPlayer(made);
  // The song's first block goes where the writer writes next: before it only silent
  // blocks went out, and those are never held back.
  lockOutput();
  startPlayback(*made, 0.0f);
  record->startCursor = audioOutput.writeCursor;
  unlockOutput();
  return BR_OK;
}

int32_t br_stop(br_player player) {
  LibraryPlayer* record = nullptr;
  if (int32_t status = recordOf(player, &record)) return status;
  if (record->mode == MODE_PLAYING) stopRealTime(*record);
  return BR_OK;
}

int32_t br_position(br_player player, uint64_t* frame) {
  LibraryPlayer* record = nullptr;
  if (int32_t status = recordOf(player, &record)) return status;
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
