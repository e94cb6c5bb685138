// The tools' one reading of a whole number on their command lines, seeds included.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Decimal digits only (no sign, space, or exponent) up to `largest`; nothing for anything
// else. A seed takes the whole 64-bit range, 0..18446744073709551615, in every tool.
std::optional<uint64_t> parseWholeNumber(const std::string& text, uint64_t largest = UINT64_MAX);
