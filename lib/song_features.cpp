/*
 * Walks the loaded instruments, skipping empty places, and stops at the first whose effect slots
 * or switched-on filters need a kind with no code in this build.
 */
#include "lib/song_features.h"

#include "effects/effect_chain.h"
#include "player/player.h"
#include "synth/instrument.h"
#include "synth/voice_pipeline.h"

const char* missingFeature(const Player& player) {
  static constexpr char LEFT_OUT[] =
      "the song uses an effect or filter kind that this build of the library leaves out";
  for (uint32_t slot = 0; slot < player.instrumentCount; ++slot) {
    const Instrument* instrument = player.instruments[slot];
    if (instrument == nullptr) continue;
    for (int effect = 0; effect < EFFECT_SLOT_COUNT; ++effect) {
      const int32_t type = decodeEffectType(instrument->params[fxType(effect)]);
      // The range is tested first: it keeps the index within effectCreate's kinds.
      if (type >= EFFECT_DISTORTION && type <= EFFECT_EQUALIZER && effectCreate[type] == nullptr)
        return LEFT_OUT;
    }
    if (switchesOnLeftOutFilter(instrument->params)) return LEFT_OUT;
  }
  return nullptr;
}
