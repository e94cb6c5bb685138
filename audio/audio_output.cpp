#include "audio/audio_output.h"

#include "app/exit_table.h"
#include "audio/output_thread.h"
#include "player/player.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"

constinit AudioOutput audioOutput{};

namespace {

constexpr uint32_t BYTES_PER_FRAME = 4;  // 16-bit stereo

void releasePlayerRegistry() { release(audioOutput.players); }

Player** registeredPlayers() { return elements<Player*>(audioOutput.players); }

// Locks the block's place at the write cursor, restoring a lost buffer once.
SoundResult lockAtCursor(uint32_t length, void** first, uint32_t* firstBytes, void** second,
                         uint32_t* secondBytes) {
  AudioOutput& output = audioOutput;
  SoundResult result = platformLockSound(output.buffer, output.writeCursor, length, first,
                                         firstBytes, second, secondBytes);
  if (result == SOUND_BUFFER_LOST) {
    platformRestoreSound(output.buffer);
    result = platformLockSound(output.buffer, output.writeCursor, length, first, firstBytes,
                               second, secondBytes);
  }
  return result;
}

// The block that fillStep writes: the last playing player's, else the source's, else the
// silent block.
const void* renderPlayers(OutputThread& thread) {
  const int16_t* block = nullptr;
#ifndef BR_NO_LIBRARY_HOOKS
  if (audioOutput.source != nullptr) block = audioOutput.source(audioOutput.sourceContext);
#endif
  Player** players = registeredPlayers();
  for (uint32_t i = 0; i < audioOutput.players.count; ++i) renderBlock(*players[i], &block);
  return block != nullptr ? static_cast<const void*>(block) : thread.silentBlock;
}

}  // namespace

void initAudioOutput() {
  AudioOutput& output = audioOutput;
  output.device = nullptr;
  output.buffer = nullptr;
  output.writeCursor = 0;
  output.bufferBytes = 0;
  output.sampleRate = 0;
  output.leadBytes = 0;
  init(output.players, sizeof(Player*));
  output.stopRequested.store(false);
  output.thread = nullptr;
  platformInitLock(output.lock);
  registerExitFunction(releasePlayerRegistry);
}

void lockOutput() { platformLock(audioOutput.lock); }

void unlockOutput() { platformUnlock(audioOutput.lock); }

// A failure leaves what was made so far in place; closeOutput releases it.
bool openOutput(uint32_t sampleRate, uint32_t leadMilliseconds) {
  AudioOutput& output = audioOutput;
  // The rate is kept before anything can fail: a player registered with an output that
  // did not open must still get a usable rate, not zero.
  output.sampleRate = sampleRate;
  if (platformCreateSoundDevice(&output.device) != SOUND_OK) return false;
  if (platformSetSoundCooperation(output.device) != SOUND_OK) return false;
  output.bufferBytes = sampleRate * BYTES_PER_FRAME;
  if (platformCreateSoundBuffer(output.device, output.sampleRate, output.bufferBytes,
                                &output.buffer) != SOUND_OK)
    return false;
  output.stopRequested.store(false);
  // Half the buffer by default; a shorter lead in whole frames (32-bit arithmetic: the
  // Windows build has no 64-bit division).
  output.leadBytes = leadMilliseconds >= DEFAULT_LEAD_MILLISECONDS
                         ? output.bufferBytes / 2
                         : sampleRate / 10 * leadMilliseconds / 100 * BYTES_PER_FRAME;
  output.writeCursor = output.leadBytes;
  // Without memory for the writer the output plays on, never filled.
  output.thread = newObject<OutputThread>();
  if (platformSetSoundPosition(output.buffer, 0) != SOUND_OK) return false;
  return platformPlaySound(output.buffer) == SOUND_OK;
}

void addPlayer(Player* player) {
  AudioOutput& output = audioOutput;
  lockOutput();
  setSampleRate(*player, output.sampleRate);
  Player** slot = static_cast<Player**>(append(output.players));
  if (slot != nullptr) *slot = player;  // a full heap leaves the player unregistered
  unlockOutput();
}

void removePlayer(Player* player) {
  AudioOutput& output = audioOutput;
  lockOutput();
  int index = find(output.players, &player);
  if (index >= 0) removeAt(output.players, static_cast<uint32_t>(index));
  unlockOutput();
}

void startOutputPlayback(Player* player, float seconds) {
  lockOutput();
  startPlayback(*player, seconds);
  unlockOutput();
}

void stopOutputPlayback(Player* player) {
  lockOutput();
  stopPlayback(*player);
  unlockOutput();
}

// The registry stays: its exit function releases it.
void closeOutput() {
  AudioOutput& output = audioOutput;
  if (output.buffer != nullptr) platformStopSound(output.buffer);
  if (output.thread != nullptr) {
    output.stopRequested.store(true);
    // The stopped buffer's position moves no more: a writer waiting for it is let go.
    platformCancelSoundWaits(output.buffer);
    output.thread->join();
    deleteObject(output.thread);
  }
  platformReleaseSoundBuffer(output.buffer);
  output.buffer = nullptr;
  platformReleaseSoundDevice(output.device);
  output.device = nullptr;
}

// The writer renders a block just before it writes it half a buffer ahead (a block
// more at most), so the sound heard lags the player's time by that half buffer.
float outputPlayedSeconds(const Player& player) {
  AudioOutput& output = audioOutput;
  lockOutput();
  const float rendered = player.playTime;
  unlockOutput();
  if (output.bufferBytes == 0) return 0.0f;
  // Signed conversions: both are far below 2^31, and they are shorter on 32-bit x86.
  const float lead = static_cast<float>(static_cast<int32_t>(output.bufferBytes / 2)) /
                     static_cast<float>(static_cast<int32_t>(output.sampleRate * BYTES_PER_FRAME));
  return rendered > lead ? rendered - lead : 0.0f;
}

bool needsData() {
  AudioOutput& output = audioOutput;
  if (output.buffer == nullptr) return false;
  uint32_t play = 0;
  // Without a play position there is no telling where a block would be safe.
  if (platformSoundPlayPosition(output.buffer, &play) != SOUND_OK) return false;
  int64_t distance = static_cast<int64_t>(output.writeCursor) - static_cast<int64_t>(play);
  if (distance < 0) distance += output.bufferBytes;
  const int64_t lead = output.leadBytes;
  return distance < lead || distance > lead + OUTPUT_BLOCK_BYTES;
}

bool writeBlock(const void* data, uint32_t length) {
  AudioOutput& output = audioOutput;
  if (output.buffer == nullptr) return false;
  void* first = nullptr;
  void* second = nullptr;
  uint32_t firstBytes = 0;
  uint32_t secondBytes = 0;
  if (lockAtCursor(length, &first, &firstBytes, &second, &secondBytes) != SOUND_OK) return false;
  // Regions that do not cover the block exactly are handed back unfilled.
  if (firstBytes > length || secondBytes != length - firstBytes ||
      (secondBytes != 0 && second == nullptr)) {
    platformUnlockSound(output.buffer, first, 0, second, 0);
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  copyBytes(first, bytes, firstBytes);
  if (secondBytes != 0) copyBytes(second, bytes + firstBytes, secondBytes);
  platformUnlockSound(output.buffer, first, firstBytes, second, secondBytes);
  output.writeCursor = (output.writeCursor + length) % output.bufferBytes;
  return true;
}

// A block the buffer refused is kept and written before anything new is rendered, so
// a failing Lock neither skips a block nor puts one in another place. The lock is held
// for the whole step but never while yielding. Nothing is needed before the play
// position moves, so the writer waits for that where the system can tell.
void fillStep(OutputThread& thread) {
  lockOutput();
  if (!needsData()) {
    unlockOutput();
    platformAwaitSoundPosition(audioOutput.buffer);
    return;
  }
  bool written;
  if (thread.hasPendingBlock) {
    written = writeBlock(thread.pendingBlock, OUTPUT_BLOCK_BYTES);
    thread.hasPendingBlock = !written;
  } else {
    const void* block = renderPlayers(thread);
    written = writeBlock(block, OUTPUT_BLOCK_BYTES);
    if (!written && block != thread.silentBlock) {
      copyBytes(thread.pendingBlock, block, OUTPUT_BLOCK_BYTES);
      thread.hasPendingBlock = true;
    }
  }
  unlockOutput();
  if (!written) platformYield();  // a refusing buffer is not retried in a tight loop
}
