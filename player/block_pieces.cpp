/*
 * Serves requests of any length from whole rendered blocks, keeping what remains of the last one
 * in the player's pcmBlock for the next call.
 */
#include "player/block_pieces.h"

#include "player/player.h"
#include "runtime/bytes.h"

uint32_t renderFrames(Player& player, BlockPieces& pieces, int16_t* pcm, uint32_t frames) {
  if (!player.playing) return 0;
  for (uint32_t done = 0; done < frames;) {
    if (pieces.left == 0) {
      const int16_t* block = nullptr;
      renderBlock(player, &block);
      pieces.left = BLOCK_FRAMES;
    }
    const uint32_t take = frames - done < pieces.left ? frames - done : pieces.left;
    // With 10 frames left, reading starts 10 frames before the block's end.
    const int16_t* from = player.pcmBlock + 2 * (BLOCK_FRAMES - pieces.left);
    copyBytes(pcm + 2 * done, from, take * 2 * sizeof(int16_t));
    pieces.left -= take;
    done += take;
  }
  return frames;
}
