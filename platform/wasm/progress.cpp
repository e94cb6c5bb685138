/*
 * Hands render progress to the JavaScript side, which supplies hostProgress.
 */
#include "platform/platform.h"
#include "platform/wasm/wasm_platform.h"

void platformShowProgress(uint32_t done, uint32_t total) { hostProgress(done, total); }
