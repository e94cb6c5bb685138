// A song in pieces of any size: the frames a caller asks for, cut from the player's
// blocks, so that the pieces together are the bytes of the whole blocks.
#pragma once
#include <cstdint>

struct Player;

// What is left of the player's last block for the pieces; zero-initialised at a start.
struct BlockPieces {
  uint32_t left;   // frames of the block not yet handed out
};

// The next `frames` frames from the play time into pcm, interleaved, rendering each block
// at its first frame: the instruments of a block draw their note starts from the
// player's one source in slot order, so a block of several renders whole (its song holds
// its notes already; one instrument's steps render in pieces through
// player/instrument_steps.h). Returns the frames written: all of them, or 0 stopped.
uint32_t renderFrames(Player& player, BlockPieces& pieces, int16_t* pcm, uint32_t frames);
