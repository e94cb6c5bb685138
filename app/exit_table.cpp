#include "app/exit_table.h"

#include "audio/audio_output.h"
#include "runtime/bytes.h"

constinit ExitTable exitTable{};

namespace {

// Everything that needs preparing before the entry goes on; empty entries are skipped.
constexpr StaticInitializer STATIC_INITIALIZERS[] = {
    initAudioOutput,
};

}  // namespace

void clearExitTable() { clearStruct(exitTable); }

void runStaticInitializers() {
  clearExitTable();
  for (StaticInitializer initializer : STATIC_INITIALIZERS) {
    if (initializer) initializer();
  }
}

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
