// libFuzzer target over the path an outside song file takes: the checks, the loader and
// up to 64 rendered blocks (mostly up to 16) of whatever the checks accept, on one thread
// and on three.
// The checks' verdict is held against a plain re-reading of the counts, so a check that
// lets a short stream through (or refuses a whole one) is a finding even when nothing
// crashes; so is a threaded render whose bytes differ from the single thread's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "player/moving_song_layout.h"
#include "player/song_check.h"
#include "player/versioned_song.h"
#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "synth/params.h"

namespace {

// Rendering is nearly all of an input's time (the reverb's combs above all). Most inputs
// render up to 16 blocks, which a fast tempo fills with any events; the last 16 values of
// the length byte render up to 64, for what only a longer run reaches (an envelope's late
// stages, a voice stolen from a long note).
constexpr uint32_t SHORT_RENDER_BLOCKS = 16;
constexpr uint32_t LONG_RENDER_BYTE = 240;
constexpr uint32_t LONG_RENDER_STEP = 3;   // byte 240: 19 blocks ... byte 255: 64
constexpr uint32_t THREADS = 3;
constexpr uint64_t COUNTER_START = 1;
constexpr uint32_t SAMPLE_RATE = 44100;
// No song's bytes are longer (the tools stop reading there): 32 tracks of 65,535 events.
constexpr size_t MAX_INPUT = 4 + 32 * 2 + 4 + 32 * PARAM_COUNT + 4 + size_t{32} * 65535 * 4 + 4;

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

// The first song version's layout. The second version's walk goes beside it, picked as
// the checks pick the version, and its seeds into song_corpus/v2/.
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
    initPlayer(*p, MACHINE_COUNTER);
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
  // A second-version song (its mark first) goes through its own check, which the
  // loader trusts as the first version's.
  const bool moving = isMovingSong(data, bytes);
  const bool accepted = checkVersionedSong(data, bytes, &problem);
  uint32_t instruments = 0;
  if (moving) {
    if (accepted) instruments = data[4] | (uint32_t{data[5]} << 8);
  } else if (accepted != plainVerdict(data, size, instruments)) {
    finding(accepted ? "the checks accepted a short stream" : "the checks refused a whole stream");
  }
  if (accepted != (problem == nullptr)) finding("the verdict and its message disagree");
  if (!accepted) return 0;

  // The song up to its last event, at most as many blocks of it as the input's last byte
  // picks (the loader reads nothing past the end marker, so the fuzzer steers the length
  // without changing the song): once as the one-thread reference, then on three threads
  // from the same counter.
  const uint32_t last = size == 0 ? 0 : data[size - 1];
  const uint32_t blocks = last < LONG_RENDER_BYTE
                              ? 1 + last % SHORT_RENDER_BLOCKS
                              : SHORT_RENDER_BLOCKS + (last - LONG_RENDER_BYTE + 1) * LONG_RENDER_STEP;
  Player& player = fuzzPlayer();
  int16_t* renders[2] = {nullptr, nullptr};
  uint32_t values[2] = {0, 0};
  // Without instruments there is no flow to compare: one pass.
  const uint32_t passes = instruments == 0 ? 1 : 2;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    player.random = seededSource(COUNTER_START);
    if (!loadVersionedSong(player, data, bytes, 0.0f)) break;  // the heap was full: nothing to check
    if (player.instrumentCount != instruments) finding("the loader built another instrument count");
    float length = songLength(player);
    const float longest = float((blocks - 1) * BLOCK_FRAMES) / float(SAMPLE_RATE);
    if (!(length < longest)) length = longest;  // also a NaN length
    values[pass] = renderSong(player, length, &renders[pass], nullptr, pass == 0 ? 1 : THREADS);
    if (renders[pass] == nullptr) finding("a song of a few blocks did not render");
  }
  if (renders[1] != nullptr &&
      (values[0] != values[1] || std::memcmp(renders[0], renders[1], values[0] * sizeof(int16_t)) != 0))
    finding("one thread and three threads rendered different bytes");
  heapFree(renders[0]);
  heapFree(renders[1]);
  // Hands back everything this input took, so that libFuzzer's leak check sees the
  // input's allocations and frees balance.
  loadSong(player, nullptr, 0, 0.0f);
  for (Track& track : player.tracks) release(track);
  return 0;
}
