// WebAssembly has no flush-to-zero: its float arithmetic keeps denormal results, while
// every native build renders with flush-to-zero on. Denormals do arise (a voice's filter
// state decaying after its note), but they lie far below one step of the 16-bit output
// and vanish exactly once added to any normal signal, so the output must not change.
// This test program supplies the float mode itself, so that it can render natively
// without flush-to-zero as WebAssembly does, and compares that with the usual render.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <vector>

#include "app/song_player.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "runtime/dyn_array.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "song/lumentide.h"
#include "song/songtool_runner.h"

namespace {

constexpr uint32_t REGISTER_DEFAULT = 0x1F80;  // all exceptions masked, nearest
constexpr uint32_t REGISTER_FLUSH_TO_ZERO = 1u << 15;
constexpr uint64_t SEED = 4242;

bool flushToZero = true;

std::vector<int16_t> renderWith(bool flush, const uint8_t* song, uint32_t size) {
  flushToZero = flush;
  _mm_setcsr(REGISTER_DEFAULT | (flush ? REGISTER_FLUSH_TO_ZERO : 0));
  Player* player = createSongPlayer(song, size, seededSource(SEED));
  EXPECT_NE(player, nullptr);
  int16_t* samples = nullptr;
  uint32_t count = renderSong(*player, songLength(*player), &samples);
  std::vector<int16_t> render(samples, samples + count);
  heapFree(samples);
  // The song and the player go back, so that a leak checker sees only real leaks.
  loadSong(*player, nullptr, 0, 0.0f);
  for (Track& track : player->tracks) release(track);
  heapFree(player);
  _mm_setcsr(REGISTER_DEFAULT);
  return render;
}

void expectSameWithoutFlushing(const uint8_t* song, uint32_t size) {
  std::vector<int16_t> flushed = renderWith(true, song, size);
  std::vector<int16_t> kept = renderWith(false, song, size);
  ASSERT_GT(flushed.size(), 0u);
  EXPECT_TRUE(flushed == kept);
}

}  // namespace

// Replaces the runtime's float mode in this program only (the linker takes this one and
// leaves the library's out); the player's flag words all ask for round to nearest.
void setFloatMode(uint32_t) {
  _mm_setcsr(REGISTER_DEFAULT | (flushToZero ? REGISTER_FLUSH_TO_ZERO : 0));
}

TEST(DenormalRender, EmbeddedSongRendersAlikeWithoutFlushToZero) {
  expectSameWithoutFlushing(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
}

TEST(DenormalRender, EveryFilterAndEffectKindRendersAlikeWithoutFlushToZero) {
  SongtoolResult song = runSongtool(BR_SOURCE_DIR "/tests/web/every_kind.song");
  ASSERT_EQ(song.exitCode, 0) << song.errors;
  expectSameWithoutFlushing(song.stream.data(), static_cast<uint32_t>(song.stream.size()));
}
