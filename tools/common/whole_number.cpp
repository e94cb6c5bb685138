#include "tools/common/whole_number.h"

namespace {
constexpr uint64_t DECIMAL_BASE = 10;
}  // namespace

std::optional<uint64_t> parseWholeNumber(const std::string& text, uint64_t largest) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Leading zeros never overflow; a value past `largest` stops at once.
    if (value > (largest - digit) / DECIMAL_BASE) return std::nullopt;
    value = value * DECIMAL_BASE + digit;
  }
  return value;
}
