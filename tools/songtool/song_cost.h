// What each instrument costs in a compiled song's compressed bytes, for intros whose
// packer compresses the song with the program: xz -9e of the song less xz -9e of the
// song without the instrument (its parameters and its track).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song_stream.h"

struct InstrumentCost {
  std::string name;
  size_t raw;         // stream bytes
  long compressed;    // xz -9e bytes; the song's compression can make it negative
};

// The bytes after xz -9e.
size_t xzSize(const std::vector<uint8_t>& bytes);
std::vector<InstrumentCost> instrumentCosts(const CompiledSong& song);
