/*
 * Registration and running both scan one fixed array from slot 0, so scan order alone keeps
 * functions in registration order.
 */
#include "app/exit_table.h"

#include "runtime/bytes.h"

constinit ExitTable exitTable{};

void clearExitTable() { clearStruct(exitTable); }

int registerExitFunction(ExitFunction function) {
  for (ExitFunction& slot : exitTable.slots) {
    if (!slot) {
      slot = function;
      return 0;
    }
  }
  return -1;
}

void runExitFunctions() {
  for (ExitFunction slot : exitTable.slots) {
    if (slot) slot();
  }
}
