/*
 * Finds an instrument's share by leaving it out: the song is encoded and compressed once whole and
 * once more per slot, so the time grows with the number of instruments.
 */
#include "song_cost.h"

#include <lzma.h>

namespace {

constexpr uint32_t XZ_PRESET = 9 | LZMA_PRESET_EXTREME;

// The three lists run parallel by slot, so the same index goes from each.
CompiledSong without(const CompiledSong& song, size_t slot) {
  CompiledSong rest = song;
  rest.params.erase(rest.params.begin() + static_cast<std::ptrdiff_t>(slot));
  rest.names.erase(rest.names.begin() + static_cast<std::ptrdiff_t>(slot));
  rest.tracks.erase(rest.tracks.begin() + static_cast<std::ptrdiff_t>(slot));
  return rest;
}

}  // namespace

size_t xzSize(const std::vector<uint8_t>& bytes) {
  // liblzma's bound covers input that does not compress.
  std::vector<uint8_t> out(lzma_stream_buffer_bound(bytes.size()));
  size_t written = 0;
  if (lzma_easy_buffer_encode(XZ_PRESET, LZMA_CHECK_CRC64, nullptr, bytes.data(), bytes.size(),
                              out.data(), &written, out.size()) != LZMA_OK)
    return 0;
  return written;
}

std::vector<InstrumentCost> instrumentCosts(const CompiledSong& song) {
  const std::vector<uint8_t> whole = encodeSong(song);
  const size_t wholeXz = xzSize(whole);
  std::vector<InstrumentCost> costs;
  for (size_t slot = 0; slot < song.params.size(); ++slot) {
    const std::vector<uint8_t> rest = encodeSong(without(song, slot));
    // Both sizes turn signed before the subtraction, which may go below zero.
    costs.push_back({song.names[slot], whole.size() - rest.size(),
                     static_cast<long>(wholeXz) - static_cast<long>(xzSize(rest))});
  }
  return costs;
}
