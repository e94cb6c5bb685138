// The WebAssembly-only additions to the platform layer, for the page's module (web/module/).
#pragma once
#include <cstdint>

// Files live in the module's memory: the page has no file system, and the JavaScript
// side takes a written file out by its name. Null when no such file exists.
const uint8_t* platformMemoryFileData(const char* name, uint32_t* size);

// Functions the JavaScript side supplies when it instantiates the module.
#define BR_HOST_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))
// Nanoseconds of a clock that moves forward (the seed of undetermined renders).
BR_HOST_IMPORT(hostNanoseconds) double hostNanoseconds();
// Progress of a whole-song render: blocks done out of the total.
BR_HOST_IMPORT(hostProgress) void hostProgress(uint32_t done, uint32_t total);
