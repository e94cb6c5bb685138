// The shut-down hook: the ExitTable of functions run at the end of the listen flow. The
// static initializers (app/static_initializers.h) fill it at start-up.
#pragma once
#include <cstdint>

using ExitFunction = void (*)();

constexpr uint32_t EXIT_TABLE_SLOTS = 32;

struct ExitTable {
  ExitFunction slots[EXIT_TABLE_SLOTS];  // null when empty
};

// Exists (all slots empty) before any initializer runs.
extern ExitTable exitTable;

void clearExitTable();
// Stores the function in the lowest empty slot and returns 0; -1 when the table is full.
int registerExitFunction(ExitFunction function);
// Calls the occupied slots from 0 up (first registered first); the slots stay as they are.
void runExitFunctions();
