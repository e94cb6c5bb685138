// Linux-only additions to the platform layer, for tools and tests.
#pragma once
#include <cstdint>

// Makes the performance counter a plain sequence: from now on the k-th read in the
// process (k = 0, 1, 2, ...) returns start + k. Every random draw is seeded from the
// counter, so a render made after this call is reproducible byte for byte.
void platformUseDeterministicCounter(uint64_t start);

// Renames a file within one file system. Without replaceExisting it fails, atomically,
// when `to` exists, so a file that appeared meanwhile is never replaced.
bool platformRenameFile(const char* from, const char* to, bool replaceExisting);
