#include "app/program_entry.h"

// The program reads no command line: everything it needs is compiled in.
int main() { programEntry(); }
