// libFuzzer target over the path an outside song file takes: the checks, the loader and
// a few rendered blocks of whatever the checks accept. The checks' verdict is held
// against a plain re-reading of the counts, so a check that lets a short stream through
// (or refuses a whole one) is a finding even when nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "player/song_check.h"
#include "runtime/dyn_array.h"
#include "synth/params.h"

namespace {

constexpr uint32_t RENDERED_BLOCKS = 2;
constexpr uint64_t COUNTER_START = 1;
constexpr uint32_t SAMPLE_RATE = 44100;
// Longer streams add nothing the loader reads differently; they only slow the fuzzer.
constexpr size_t MAX_INPUT = 1 << 20;

// Walks the stream field by field as the format lays it out; true when every byte the
// counts announce is there.
class PlainReader {
 public:
  PlainReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool take(size_t bytes) {
    if (size_ - at_ < bytes) return false;
    at_ += bytes;
    return true;
  }
  bool u16(uint32_t& value) {
    if (size_ - at_ < 2) return false;
    value = data_[at_] | (uint32_t{data_[at_ + 1]} << 8);
    at_ += 2;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

bool plainVerdict(const uint8_t* data, size_t size, uint32_t& instruments) {
  instruments = 0;
  if (size == 0) return true;
  PlainReader reader(data, size);
  uint32_t count = 0, tempo = 0;
  if (!reader.u16(count) || !reader.u16(tempo) || count > MAX_INSTRUMENTS) return false;
  uint32_t events[MAX_INSTRUMENTS];
  for (uint32_t i = 0; i < count; ++i)
    if (!reader.u16(events[i])) return false;
  if (!reader.take(4)) return false;  // "INST"
  for (uint32_t i = 0; i < count; ++i)
    if (!reader.take(PARAM_COUNT)) return false;
  if (!reader.take(4)) return false;  // "SONG"
  for (uint32_t i = 0; i < count; ++i) {
    if (!reader.take(2 * size_t{events[i]})) return false;  // deltas
    if (!reader.take(events[i]) || !reader.take(events[i])) return false;  // notes, velocities
  }
  if (!reader.take(4)) return false;  // "ENDS"
  instruments = count;
  return true;
}

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "song_fuzz: %s\n", what);
  std::abort();
}

Player& fuzzPlayer() {
  // One player for the whole run: loading replaces its song, so every input starts from
  // the same empty state without building the tables again.
  static Player* player = [] {
    Player* p = static_cast<Player*>(::operator new(sizeof(Player)));
    initPlayer(*p);
    setSampleRate(*p, SAMPLE_RATE);
    return p;
  }();
  return *player;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAX_INPUT) return -1;  // not added to the corpus
  const uint32_t bytes = static_cast<uint32_t>(size);
  const char* problem = nullptr;
  const bool accepted = checkSong(data, bytes, &problem);
  uint32_t instruments = 0;
  const bool whole = plainVerdict(data, size, instruments);
  if (accepted != whole) finding(accepted ? "the checks accepted a short stream"
                                          : "the checks refused a whole stream");
  if (accepted != (problem == nullptr)) finding("the verdict and its message disagree");
  if (!accepted) return 0;

  platformUseDeterministicCounter(COUNTER_START);
  Player& player = fuzzPlayer();
  if (!loadSong(player, data, bytes, 0.0f)) return 0;  // the heap was full: nothing to check
  if (player.instrumentCount != instruments) finding("the loader built another instrument count");
  startPlayback(player, 0.0f);
  for (uint32_t b = 0; b < RENDERED_BLOCKS; ++b) {
    const int16_t* block = nullptr;
    renderBlock(player, &block);
    if (block == nullptr) finding("a playing player rendered no block");
  }
  stopPlayback(player);
  // Hands back everything this input took, so that libFuzzer's leak check sees the
  // input's allocations and frees balance.
  loadSong(player, nullptr, 0, 0.0f);
  for (Track& track : player.tracks) release(track);
  return 0;
}
