// The SSE control register: flush-to-zero and rounding for the calling thread.
#pragma once
#include <cstdint>

constexpr uint32_t FLOAT_MODE_FLUSH_TO_ZERO = 1;
constexpr uint32_t FLOAT_MODE_DENORMALS_ARE_ZERO = 2;

void setFloatMode(uint32_t flags);   // replaces the register: 0x1F80 plus the flag bits
uint32_t floatModeRegister();        // current register value
