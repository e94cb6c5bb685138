#include "platform/platform.h"

// A module cannot end the page: it stops here, and the JavaScript side sees the trap.
void platformExitProcess(uint32_t) { __builtin_trap(); }
