// The SSE control register: flush-to-zero and rounding for the calling thread.
#pragma once
#include <cstdint>

constexpr uint32_t FLOAT_MODE_FLUSH_TO_ZERO = 1;
constexpr uint32_t FLOAT_MODE_DENORMALS_ARE_ZERO = 2;
// Rounding: none of these is round to nearest; up and down together act as toward zero.
constexpr uint32_t FLOAT_MODE_ROUND_UP = 4;
constexpr uint32_t FLOAT_MODE_ROUND_DOWN = 8;
constexpr uint32_t FLOAT_MODE_ROUND_TOWARD_ZERO = 16;
// A bit setFloatMode ignores, set in the flag word the player's entry has always passed.
constexpr uint32_t FLOAT_MODE_IGNORED_FLAG = 32;
// The mode the player renders in: flush-to-zero, round to nearest. Every face that
// renders as the player does sets this one (the flag word 33).
constexpr uint32_t PLAYER_FLOAT_MODE = FLOAT_MODE_FLUSH_TO_ZERO | FLOAT_MODE_IGNORED_FLAG;

void setFloatMode(uint32_t flags);   // replaces the register: 0x1F80 plus the flag bits
uint32_t floatModeRegister();        // current register value
