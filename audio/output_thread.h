// The writer thread of the sound output: repeats fillStep until the output asks it to
// stop, and holds the blocks that fillStep writes when no player gave one.
#pragma once
#include <cstdint>
#include "audio/thread.h"

constexpr uint32_t OUTPUT_BLOCK_BYTES = 2048;

class OutputThread : public Thread {
 public:
  // Starts the thread at once, at normal priority.
  OutputThread();
  int run() override;

  uint8_t silentBlock[OUTPUT_BLOCK_BYTES];
  // A rendered block that the buffer refused, written before anything new is rendered.
  uint8_t pendingBlock[OUTPUT_BLOCK_BYTES];
  bool hasPendingBlock;
};
