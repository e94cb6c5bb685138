#include "app/static_initializers.h"

#include "app/exit_table.h"
#include "audio/audio_output.h"

namespace {

// Everything that needs preparing before the entry goes on; empty entries are skipped.
constexpr StaticInitializer STATIC_INITIALIZERS[] = {
    initAudioOutput,
};

}  // namespace

void runStaticInitializers() {
  clearExitTable();
  for (StaticInitializer initializer : STATIC_INITIALIZERS) {
    if (initializer) initializer();
  }
}
