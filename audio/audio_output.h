// The sound output of the listen flow: one global record with the device, the looping
// buffer, the write position, the registry of players and the writer thread.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/platform.h"
#include "runtime/dyn_array.h"

struct Player;
class OutputThread;

struct AudioOutput {
  SoundDevice* device;   // null when not open
  SoundBuffer* buffer;   // the looping one-second buffer; null when not open
  uint32_t writeCursor;  // byte offset where the next block goes
  uint32_t bufferBytes;  // sample rate x 4: one second of 16-bit stereo
  uint32_t sampleRate;
  uint32_t leadBytes;    // how far the writer keeps ahead of the play position
  DynArray players;      // Player pointers, in registration order
  std::atomic<bool> stopRequested;  // tells the writer thread to leave its loop
  OutputThread* thread;  // null when no writer runs
  // In place of the players, a source of ready blocks (a pre-rendered song): the next
  // block, null for silence. The writer calls it under the lock. Null from the start (the
  // record is zeros until initAudioOutput), set and cleared by the library.
  const int16_t* (*source)(void* context);
  void* sourceContext;
  // Taken by the writer for each step that writes and by the main thread for every
  // change of the registry or of a registered player's playing state.
  PlatformLock lock;
};

extern AudioOutput audioOutput;

// The static initializer: an empty registry and closed device; registers the release
// of the registry's storage as an exit function.
void initAudioOutput();
// The listen flow's lead: half a second ahead of the play position.
constexpr uint32_t DEFAULT_LEAD_MILLISECONDS = 500;
// True when the buffer is playing. The writer keeps leadMilliseconds (up to half a
// second) of sound queued ahead of what plays.
bool openOutput(uint32_t sampleRate, uint32_t leadMilliseconds = DEFAULT_LEAD_MILLISECONDS);
// Gives the player the output's sample rate and appends it to the registry.
void addPlayer(Player* player);
// Removes the player from the registry; nothing when it is not there.
void removePlayer(Player* player);
// startPlayback and stopPlayback of a registered player, kept clear of the writer.
void startOutputPlayback(Player* player, float seconds);
void stopOutputPlayback(Player* player);
// Stops and releases whatever openOutput created.
void closeOutput();
// How much of a registered player's song has been played: its time less the half buffer
// the writer keeps ahead of the play position.
float outputPlayedSeconds(const Player& player);

// The writer thread's side.
bool needsData();
// False when the buffer refused the block: nothing was written and the write cursor
// stays, so the same block can be written there later.
bool writeBlock(const void* data, uint32_t length);
// One step of the writer's loop; the writer gives itself, since it may run before
// openOutput has stored it.
void fillStep(OutputThread& thread);

// Holds the writer off between two of its steps (the main thread's operations above
// take it themselves).
void lockOutput();
void unlockOutput();
