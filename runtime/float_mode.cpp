#include "runtime/float_mode.h"

#include <xmmintrin.h>

namespace {
// Control/status register: every exception masked, round to nearest, flags clear.
constexpr uint32_t REGISTER_DEFAULT = 0x1F80u;
constexpr uint32_t REGISTER_FLUSH_TO_ZERO = 1u << 15;
constexpr uint32_t REGISTER_DENORMALS_ARE_ZERO = 1u << 6;
constexpr uint32_t REGISTER_ROUNDING_BIT_14 = 1u << 14;
constexpr uint32_t REGISTER_ROUNDING_BIT_13 = 1u << 13;
}  // namespace

void setFloatMode(uint32_t flags) {
  uint32_t value = REGISTER_DEFAULT;
  if (flags & FLOAT_MODE_FLUSH_TO_ZERO) {
    value |= REGISTER_FLUSH_TO_ZERO;
  }
  if (flags & FLOAT_MODE_DENORMALS_ARE_ZERO) {
    value |= REGISTER_DENORMALS_ARE_ZERO;
  }
  if (flags & (FLOAT_MODE_ROUND_UP | FLOAT_MODE_ROUND_TOWARD_ZERO)) {
    value |= REGISTER_ROUNDING_BIT_14;
  }
  if (flags & (FLOAT_MODE_ROUND_DOWN | FLOAT_MODE_ROUND_TOWARD_ZERO)) {
    value |= REGISTER_ROUNDING_BIT_13;
  }
#ifdef __wasm__
  // WebAssembly has no such register: it always rounds to nearest and never flushes.
  // Renders still match: platform/wasm/README.md says why denormals make no difference.
  (void)value;
#else
  _mm_setcsr(value);
#endif
}

uint32_t floatModeRegister() { return _mm_getcsr(); }
