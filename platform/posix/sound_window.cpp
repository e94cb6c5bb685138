#include "platform/platform.h"

// ALSA's devices belong to no window.
void platformUseSoundWindow(void*) {}
