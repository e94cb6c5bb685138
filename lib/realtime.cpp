// Real-time play through the listen road (audio/audio_output.h) and the position heard.
#include "include/brplayer.h"

#include "audio/audio_output.h"
#include "audio/output_thread.h"
#include "lib/library_calls.h"
#include "lib/library_player.h"
#include "platform/platform.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t BYTES_PER_FRAME = 4;

// The output is one per process: the record that plays on it, if any. Both are the
// output lock's, taken inside a player's lock (players on several threads may play).
constinit SpinLock outputLock = {};
constinit LibraryPlayer* playing = nullptr;
constinit bool outputReady = false;

// Song frames handed to the output: the blocks the player has rendered (the block its
// play time starts), or the buffer's.
uint64_t framesHandedOut(const LibraryPlayer& record) {
  if (record.player == nullptr) return record.bufferFrame;
  return static_cast<uint64_t>(blockAtTime(record, record.player->playTime)) * BLOCK_FRAMES;
}

// The writer's next block of the pre-rendered song, under the output's lock; silence past
// its end, counted on as song frames (as a render goes on past it), so that the position
// heard reaches the end. A last block cut short by a seek's frame is made whole with zeros.
const int16_t* nextPrerenderedBlock(void* context) {
  LibraryPlayer& record = *static_cast<LibraryPlayer*>(context);
  const uint64_t frames = record.prerenderedValues / 2;
  const uint64_t at = record.bufferFrame;
  record.bufferFrame += BLOCK_FRAMES;
  if (at >= frames) return nullptr;
  const int16_t* from = record.prerendered + at * 2;
  const uint64_t left = frames - at;
  if (left >= BLOCK_FRAMES) return from;
  fillBytes(record.lastBufferBlock, 0, sizeof record.lastBufferBlock);
  copyBytes(record.lastBufferBlock, from, static_cast<size_t>(left) * BYTES_PER_FRAME);
  return record.lastBufferBlock;
}

// Starts the record's real-time play from the frame, under the output lock, when no other
// plays: the player's render, or with none the buffer (whose caller then gives the writer
// its blocks). Null, or why not with *status the kind of failure; the player is given
// back on a failure.
const char* startRealTime(LibraryPlayer& record, void* window, Player* made, uint64_t start,
                          int32_t* status) {
  if (!outputReady) {
    // The output's registry; its storage is given back with the process.
    initAudioOutput();
    outputReady = true;
  }
  platformUseSoundWindow(window);
  if (!openOutput(BR_SAMPLE_RATE)) {
    closeOutput();
    freePlayer(made);
    *status = BR_ERROR_NO_DEVICE;
    return "the sound output did not open";
  }
  record.player = made;
  record.mode = MODE_PLAYING;
  record.window = window;
  record.heard = start;
  playing = &record;
  if (made != nullptr) {
    // It plays once it is in place.
    made->playing = false;
    addPlayer(made);
  }
  // The song's first block goes where the writer writes next: before it only silent
  // blocks went out, and those are never held back.
  lockOutput();
  if (made != nullptr) made->playing = true;
  record.startCursor = audioOutput.writeCursor;
  unlockOutput();
  return nullptr;
}

constexpr char PLAYING_ALREADY[] = "a player plays in real time already";

// br_play from the seek's block.
const char* startRender(LibraryPlayer& record, void* window, int32_t* status) {
  *status = BR_ERROR_STATE;
  if (playing != nullptr) return PLAYING_ALREADY;
  uint64_t start = 0;
  Player* made = takeStartPlayer(record, &start);
  *status = BR_ERROR_NO_MEMORY;
  if (made == nullptr) return NO_MEMORY;
  return startRealTime(record, window, made, start, status);
}

// br_play_prerendered from the seek's frame.
const char* startBuffer(LibraryPlayer& record, void* window, int32_t* status) {
  *status = BR_ERROR_STATE;
  if (playing != nullptr) return PLAYING_ALREADY;
  const uint64_t start = takeStartFrame(record);
  const char* problem = startRealTime(record, window, nullptr, start, status);
  if (problem != nullptr) return problem;
  lockOutput();
  record.bufferFrame = start;
  audioOutput.source = nextPrerenderedBlock;
  audioOutput.sourceContext = &record;
  unlockOutput();
  return nullptr;
}

// Starts the one or the other under the output lock: BR_OK, or the failure's status and why.
template <bool BUFFER>
int32_t playWith(LibraryPlayer& record, void* window, const char** problem) {
  int32_t status = BR_OK;
  lockSpin(outputLock);
  *problem = BUFFER ? startBuffer(record, window, &status) : startRender(record, window, &status);
  unlockSpin(outputLock);
  return *problem == nullptr ? BR_OK : status;
}

template <bool BUFFER>
int32_t startPlay(br_player player, void* window) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (record->mode == MODE_FRAMES)
    return callFailed(player, BR_ERROR_STATE, "the player renders frames for its caller");
  if (BUFFER && record->prerendered == nullptr)
    return callFailed(player, BR_ERROR_STATE, "the song is not pre-rendered (br_prerender)");
  const char* problem = nullptr;
  const int32_t status = playWith<BUFFER>(*record, window, &problem);
  return problem == nullptr ? BR_OK : callFailed(player, status, problem);
}

}  // namespace

void stopRealTime(LibraryPlayer& record) {
  lockSpin(outputLock);
  if (playing != &record) {
    unlockSpin(outputLock);
    return;
  }
  if (record.player != nullptr) {
    stopOutputPlayback(record.player);
    removePlayer(record.player);
  } else {
    lockOutput();
    audioOutput.source = nullptr;
    audioOutput.sourceContext = nullptr;
    unlockOutput();
  }
  closeOutput();
  freePlayer(record.player);
  record.player = nullptr;
  record.mode = MODE_IDLE;
  playing = nullptr;
  unlockSpin(outputLock);
}

int32_t playRealTime(LibraryPlayer& record, void* window, bool buffer, const char** problem) {
  return buffer ? playWith<true>(record, window, problem) : playWith<false>(record, window, problem);
}

extern "C" {

int32_t br_play(br_player player, void* window) { return startPlay<false>(player, window); }

int32_t br_play_prerendered(br_player player, void* window) { return startPlay<true>(player, window); }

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
    *frame = record->startFrame;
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
  uint64_t handedOut = framesHandedOut(*record);
  unlockOutput();
  if (known && output.bufferBytes != 0) {
    if (pending && handedOut >= BLOCK_FRAMES) handedOut -= BLOCK_FRAMES;
    // Frames written of the song less those still ahead of the play position.
    const uint32_t ahead = (write + output.bufferBytes - play) % output.bufferBytes / BYTES_PER_FRAME;
    int64_t heard = static_cast<int64_t>(handedOut) - ahead + offset;
    if (heard > static_cast<int64_t>(record->heard)) record->heard = static_cast<uint64_t>(heard);
  }
  *frame = record->heard;
  return BR_OK;
}

}  // extern "C"
