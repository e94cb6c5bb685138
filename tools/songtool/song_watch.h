// songtool --watch: compiles the source again on every save and writes the stream whole
// (a temporary beside it, renamed into place), so that a program that reads the file
// never sees a part of it. A save with an error keeps the last good stream.
#pragma once
#include <string>
#include <vector>

// Runs until a signal ends it (the temporary in hand is removed then). Writes a line for
// each save to standard output ("wrote BIN: N bytes") or its error to standard error.
// Returns 1 when the source's folder cannot be watched.
int watchSong(const std::string& source, const std::string& binOut,
              const std::vector<std::string>& patchFolders);

// The bytes into `path` whole: written to a temporary beside it, then renamed over it.
// False, leaving `path` as it was, with the reason in `problem`.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem);
