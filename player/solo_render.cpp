#include "player/block_mix.h"
#include "player/player.h"

uint32_t renderSongSolos(Player& player, float length, SoloBlock solo, void* context) {
  const uint32_t blocks = songBlockCount(player, length);
  if (blocks == 0) return 0;
  // x 1 for a first-version song: the same product.
  const float pcmGain = player.masterVolume * PCM_GAIN_FACTOR * player.songGain;
  startPlayback(player, 0.0f);
  for (uint32_t b = 0; b < blocks; ++b) {
    const int16_t* mixed = nullptr;
    renderBlock(player, &mixed);
    solo(context, WHOLE_MIX, b, mixed);
    // The whole mix is done with: its buffers hold each solo in turn.
    for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
      if (player.instruments[slot] == nullptr || (player.silencedSlots >> slot & 1u)) continue;
      mixBlock(&player.outputs[slot].buffer, 1, INSTRUMENT_MIX_PARAMETER,
               {player.mix[0], player.mix[1]}, pcmGain, player.pcmBlock, BLOCK_FRAMES);
      solo(context, slot, b, player.pcmBlock);
    }
  }
  stopPlayback(player);
  return blocks;
}
