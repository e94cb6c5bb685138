// Parameter values as a musician writes them: a stored byte, a symbol of a choice
// parameter (`ENV1`, `REVERB`, `ON`), or a quantity in the parameter's unit (`1200Hz`,
// `20ms`, `-6dB`, `x2`, `8voices`, `center`), compiled to the nearest byte.
#pragma once
#include <cstdint>
#include <string>

// The byte for a symbol given to the parameter at `index`; false when the parameter has
// no symbol of that name.
bool symbolicParamByte(int index, const std::string& symbol, uint8_t& byte);
// The symbols accepted by the parameter at `index` as a readable list ("" when none).
std::string paramSymbols(int index);

// The quantity of a byte of parameter `index`, written as the source accepts it back
// ("1.23 kHz" is written "1230 Hz"; a choice by its symbol).
std::string formatQuantity(int index, int byte);
// The unit a quantity of parameter `index` is written in, as a hint ("Hz", "ms", ...);
// "" for a plain number, which the source takes as a byte only.
std::string unitHint(int index);

struct CompiledValue {
  uint8_t byte = 0;
  std::string warning;  // set where the byte's quantity is not the one asked for
};
// Compiles `text` (one word, or a number and its unit as two words joined by a space)
// for parameter `index`; false with a one-line reason in `problem` when it is no value
// of the parameter.
bool compileParamValue(int index, const std::string& text, CompiledValue& value,
                       std::string& problem);
// The byte nearest to `quantity` (ties to the lowest byte) among all bytes of `index`.
int nearestByte(int index, float quantity);
