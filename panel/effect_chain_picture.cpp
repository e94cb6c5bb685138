/*
 * Decodes each slot's stored byte and pairs the kind found with its parameters.
 */
#include "panel/effect_chain_picture.h"

#include "effects/effect_chain.h"
#include "panel/panel_model.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

std::vector<ChainLink> effectChainPicture(const uint8_t* params) {
  std::vector<ChainLink> chain;
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    const int32_t kind = decodeChoice(storedValue(params[fxType(slot)]), EFFECT_TYPE_STEPS);
    if (kind <= EFFECT_NONE || kind > EFFECT_EQUALIZER) continue;
    ChainLink link{slot, kind, {}};
    // Settings are matched by kind, not by slot, so two slots of one kind list the same
    // parameters.
    for (int index = 0; index < PARAM_COUNT; ++index)
      if (controlEffectKind(index) == kind) link.settings.push_back(index);
    chain.push_back(link);
  }
  return chain;
}
