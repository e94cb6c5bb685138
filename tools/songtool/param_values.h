// Symbolic values for the parameters whose byte selects a choice (modulation sources and
// targets, effect kinds, LFO shapes, switches), so that a patch can say `ENV1` or
// `REVERB` instead of the byte that the engine decodes to it.
#pragma once
#include <cstdint>
#include <string>

// The byte for a symbol given to the parameter at `index`; false when the parameter has
// no symbol of that name.
bool symbolicParamByte(int index, const std::string& symbol, uint8_t& byte);
// The symbols accepted by the parameter at `index` as a readable list ("" when none).
std::string paramSymbols(int index);
