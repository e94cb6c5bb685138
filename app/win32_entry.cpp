// The process entry: the linker points the image's entry address here (see the -e
// option in CMakeLists.txt). There is no C runtime start-up before it.
#include "app/program_entry.h"
#include "platform/platform.h"

// The loader promises only 4-byte stack alignment on 32-bit Windows, while the compiler
// assumes 16 bytes for its SSE spills; realigning once here keeps every call below
// aligned.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void brplayerStart() {
  programEntry();
}
