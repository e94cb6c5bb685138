/*
 * Expands the packed song in one forward pass, checking each token's needs against both buffers
 * before it copies.
 */
#include "player/packed_song.h"

bool unpackSong(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t size) {
  uint32_t in = 0;
  uint32_t at = 0;
  while (in < packedSize) {
    const uint32_t token = packed[in++];
    if (token < PACKED_MATCH_FLAG) {
      const uint32_t count = token + 1;
      // Comparing with what is left cannot wrap, because neither index ever passes its size.
      if (count > packedSize - in || count > size - at) return false;
      for (uint32_t i = 0; i < count; ++i) out[at++] = packed[in++];
    } else {
      if (packedSize - in < 2) return false;
      const uint32_t distance = packed[in] | static_cast<uint32_t>(packed[in + 1]) << 8;
      in += 2;
      // Token 0x85 copies 5 + 3 = 8 bytes.
      const uint32_t count = (token & ~static_cast<uint32_t>(PACKED_MATCH_FLAG)) + PACKED_MATCH_MIN;
      if (distance == 0 || distance > at || count > size - at) return false;
      // Byte by byte: a copy may overlap what it writes, repeating a short pattern.
      for (uint32_t i = 0; i < count; ++i, ++at) out[at] = out[at - distance];
    }
  }
  return at == size;
}
