// The panel's saved patches: `.patch` files in the user's own folder (never a checkout's
// song/patches/), as the song source and the library read them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "synth/params.h"

// The folder: %APPDATA%\brplayer\patches on Windows; $XDG_DATA_HOME/brplayer/patches, else
// ~/.local/share/brplayer/patches. Empty when the environment names no home.
std::string userPatchFolder();

// The patch's text: `from neutral` and a line for each used parameter that differs from
// the neutral patch, in the source's units where they read back to the very byte, else
// as the byte.
std::string patchFileText(const uint8_t bytes[PARAM_COUNT], const std::string& title);

// Writes the patch as STEM-N.patch into the folder (made as needed), N the first number
// free, through a temporary that is renamed into place (no half-written file); the
// path written, or false with a one-line reason.
bool saveUserPatch(const uint8_t bytes[PARAM_COUNT], const std::string& stem, std::string& path,
                   std::string& problem);

// The stems of the folder's .patch files, in name order.
std::vector<std::string> userPatchNames();

// Reads the folder's STEM.patch onto the neutral patch: `from neutral` and lines of
// PARAMETER VALUE (comments after '#'), the form the panel saves; false with the line
// and its reason for anything else (the patch in use then stays).
bool readUserPatch(const std::string& stem, uint8_t bytes[PARAM_COUNT], std::string& problem);
