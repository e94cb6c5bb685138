// The SSE control register: flush-to-zero and rounding for the calling thread.
#pragma once
#include <cstdint>

constexpr uint32_t FLOAT_MODE_FLUSH_TO_ZERO = 1;
constexpr uint32_t FLOAT_MODE_DENORMALS_ARE_ZERO = 2;
// Rounding: none of these is round to nearest; up and down together act as toward zero.
constexpr uint32_t FLOAT_MODE_ROUND_UP = 4;
constexpr uint32_t FLOAT_MODE_ROUND_DOWN = 8;
constexpr uint32_t FLOAT_MODE_ROUND_TOWARD_ZERO = 16;

void setFloatMode(uint32_t flags);   // replaces the register: 0x1F80 plus the flag bits
uint32_t floatModeRegister();        // current register value
