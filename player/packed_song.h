// The embedded song is stored packed: runs of literal bytes and copies of earlier bytes.
// A token byte below 0x80 is followed by token + 1 literal bytes; a token of 0x80 or
// more copies (token & 0x7F) + 3 bytes from the distance given by the next two bytes
// (little-endian, 1 .. 65535) back in the output, overlapping allowed.
#pragma once
#include <cstdint>

constexpr uint32_t PACKED_LITERAL_MAX = 128;
constexpr uint32_t PACKED_MATCH_MIN = 3;
constexpr uint32_t PACKED_MATCH_MAX = PACKED_MATCH_MIN + 0x7F;
constexpr uint32_t PACKED_DISTANCE_MAX = 0xFFFF;
constexpr uint8_t PACKED_MATCH_FLAG = 0x80;

// Unpacks into out, which holds exactly size bytes. False, with out partly written, when
// the packed bytes do not make exactly size bytes or copy from before the start.
bool unpackSong(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t size);
