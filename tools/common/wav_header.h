// The 44-byte header of a 16-bit stereo 44,100 Hz WAV file, for the tools that write
// their renders themselves.
#pragma once
#include <cstdint>
#include <vector>

// The header of a file of sampleValues 16-bit values (both channels counted).
std::vector<uint8_t> wavHeader(uint64_t sampleValues);
