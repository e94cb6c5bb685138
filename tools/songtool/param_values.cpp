#include "param_values.h"

#include <cmath>

#include "synth/param_meanings.h"

namespace {

// The byte nearest to the middle of the range that decodes to `choice`; -1 when none.
int byteForChoice(int choice, float steps) {
  int best = -1;
  float ideal = static_cast<float>(choice) * static_cast<float>(STORED_BYTE_MAX) / steps;
  for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
    if (decodeChoice(storedValue(byte), steps) != choice) continue;
    if (best < 0 || std::fabs(byte - ideal) < std::fabs(best - ideal)) best = byte;
  }
  return best;
}

}  // namespace

bool symbolicParamByte(int index, const std::string& symbol, uint8_t& byte) {
  const ParamChoices* choices = paramChoices(index);
  if (!choices) return false;
  if (choices->steps == 0.0f) {
    if (symbol == "ON")
      byte = SWITCH_ON_BYTE;
    else if (symbol == "OFF")
      byte = SWITCH_OFF_BYTE;
    else
      return false;
    return true;
  }
  for (int choice = 0; choice < choices->count; ++choice) {
    if (symbol != choices->names[choice]) continue;
    int found = byteForChoice(choice, choices->steps);
    if (found < 0) return false;
    byte = static_cast<uint8_t>(found);
    return true;
  }
  return false;
}

std::string paramSymbols(int index) {
  const ParamChoices* choices = paramChoices(index);
  if (!choices) return "";
  if (choices->steps == 0.0f) return "ON, OFF";
  std::string list;
  for (int choice = 0; choice < choices->count; ++choice) {
    if (choice) list += ", ";
    list += choices->names[choice];
  }
  return list;
}
