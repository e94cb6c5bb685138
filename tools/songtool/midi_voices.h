// The voices a patch plays, as the MIDI import weighs a patch for notes that overlap.
#pragma once
#include <string>
#include <vector>

// The most voices any patch plays.
int mostPatchVoices();

// The voices of the library patch NAME, found in the first folder that holds it; 1 for
// an empty name (a neutral patch) or one that cannot be read.
int libraryPatchVoices(const std::vector<std::string>& libraryFolders, const std::string& name);
