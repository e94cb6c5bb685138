/*
 * Packs greedily: at each position it seeks the longest earlier copy, and bytes without a long
 * enough copy wait as a literal run, which is written just before the next copy or at the end. A
 * literal run is its count less one, then the bytes; a copy is a flagged length byte and a
 * two-byte distance, low byte first.
 */
#include "song_packer.h"

#include <algorithm>

#include "player/packed_song.h"

namespace {

struct Match {
  size_t length = 0;
  size_t distance = 0;
};

// The longest earlier copy of the bytes at pos, the nearest among equals; a plain
// search, which takes well under a second for a song.
Match longestMatch(const std::vector<uint8_t>& bytes, size_t pos) {
  Match best;
  const size_t limit = std::min<size_t>(PACKED_MATCH_MAX, bytes.size() - pos);
  const size_t first = pos > PACKED_DISTANCE_MAX ? pos - PACKED_DISTANCE_MAX : 0;
  // The copy may run past pos into the bytes being matched, so a run of equal bytes matches at
  // distance 1; limit keeps both reads inside the input.
  for (size_t from = pos; from-- > first;) {
    size_t length = 0;
    while (length < limit && bytes[from + length] == bytes[pos + length]) ++length;
    if (length > best.length) best = {length, pos - from};
    if (best.length == limit) break;
  }
  return best;
}

void flushLiterals(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, size_t start,
                   size_t end) {
  while (start < end) {
    const size_t count = std::min<size_t>(PACKED_LITERAL_MAX, end - start);
    out.push_back(static_cast<uint8_t>(count - 1));
    out.insert(out.end(), bytes.begin() + start, bytes.begin() + start + count);
    start += count;
  }
}

}  // namespace

std::vector<uint8_t> packSong(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  size_t literalStart = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const Match match = longestMatch(bytes, pos);
    if (match.length < PACKED_MATCH_MIN) {
      ++pos;
      continue;
    }
    flushLiterals(out, bytes, literalStart, pos);
    out.push_back(static_cast<uint8_t>(PACKED_MATCH_FLAG | (match.length - PACKED_MATCH_MIN)));
    out.push_back(static_cast<uint8_t>(match.distance));
    out.push_back(static_cast<uint8_t>(match.distance >> 8));
    pos += match.length;
    literalStart = pos;
  }
  flushLiterals(out, bytes, literalStart, pos);
  return out;
}
