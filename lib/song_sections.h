// A song's sections by name, from the "# Form" list of its .song source, read in place.
#pragma once
#include <cstdint>

struct LibraryPlayer;

// Replaces the record's sections with the source's; null, or why not (then none are kept).
// *status is the failure's kind.
const char* storeSections(LibraryPlayer& record, const char* text, uint32_t size, int32_t* status);
