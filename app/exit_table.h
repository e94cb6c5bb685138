// Start-up and shut-down hooks: the table of static initializers run by the entry, and
// the ExitTable of functions run at the end of the listen flow.
#pragma once
#include <cstdint>

using ExitFunction = void (*)();
using StaticInitializer = void (*)();

constexpr uint32_t EXIT_TABLE_SLOTS = 32;

struct ExitTable {
  ExitFunction slots[EXIT_TABLE_SLOTS];  // null when empty
};

// Exists (all slots empty) before any initializer runs.
extern ExitTable exitTable;

void clearExitTable();
// Empties the ExitTable, then calls every non-empty initializer in table order.
void runStaticInitializers();
// Stores the function in the lowest empty slot and returns 0; -1 when the table is full.
int registerExitFunction(ExitFunction function);
// Calls the occupied slots from 0 up (first registered first); the slots stay as they are.
void runExitFunctions();
