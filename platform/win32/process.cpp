/*
 * Ends the whole process, with all its threads, with the given code.
 */
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

void platformExitProcess(uint32_t code) {
  ExitProcess(code);
}
