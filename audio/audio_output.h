// The sound output of the listen flow: one global record with the device, the looping
// buffer, the write position, the registry of players and the writer thread.
#pragma once
#include <atomic>
#include <cstdint>
#include "runtime/dyn_array.h"

struct Player;
struct OutputThread;

struct AudioOutput {
  void* device;        // sound device; null when not open
  void* buffer;        // the looping one-second buffer; null when not open
  uint32_t writeCursor;  // byte offset where the next block goes
  uint32_t bufferBytes;  // sample rate x 4: one second of 16-bit stereo
  uint32_t sampleRate;
  DynArray players;    // Player pointers, in registration order
  std::atomic<bool> stopRequested;  // tells the writer thread to leave its loop
  OutputThread* thread;  // null when no writer runs
};

extern AudioOutput audioOutput;

// The static initializer: an empty registry and closed device; registers the release
// of the registry's storage as an exit function.
void initAudioOutput();
// True when the buffer is playing.
bool openOutput(uint32_t sampleRate);
// Gives the player the output's sample rate and appends it to the registry.
void addPlayer(Player* player);
// Removes the player from the registry; nothing when it is not there.
void removePlayer(Player* player);
// Stops and releases whatever openOutput created.
void closeOutput();
