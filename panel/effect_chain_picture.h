// The effect chain as the instrument runs it: the slots in order, each with the kind it
// decodes to and that kind's settings; the empty slots left out.
#pragma once
#include <cstdint>
#include <vector>

struct ChainLink {
  int slot;                    // 0..9
  int32_t kind;                // EffectType, 1..7
  std::vector<int> settings;   // the parameters the kind reads
};

std::vector<ChainLink> effectChainPicture(const uint8_t* params);
