#include <csignal>

#include "app/program_entry.h"

// The program reads no command line: everything it needs is compiled in.
int main() {
  // Past a file-size limit a write then fails and the export says so, instead of the
  // process being killed with its file half written.
  std::signal(SIGXFSZ, SIG_IGN);
  programEntry();
}
