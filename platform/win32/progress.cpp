#include "platform/platform.h"

// A windowed program has no terminal to draw a progress bar on.
void platformShowProgress(uint32_t, uint32_t) {}
