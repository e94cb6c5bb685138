// The process entry where the system's C start-up calls main (Linux).
#include "app/program_entry.h"
#include "platform/platform.h"

// The program reads no command line: everything it needs is compiled in.
int main() {
  platformPrepareProcess();
  programEntry();
}
