// Plays a table of live steps through the live song (player/live_song) as brlive and the
// page's module play it, and writes the blocks' PCM to standard output: the tests of the
// module (tests/web) and of the library run the same table and compare their bytes.
//
// Usage: live_steps STEPS, a file of one step a line:
//   open SONG SEED      a song file or source (- for the embedded song), seeded
//   render BLOCKS       that many blocks
//   heard MASK          bit s: slot s heard (decimal)
//   seek SECONDS        a quick seek
//   exact SECONDS       an exact seek (rendered from the start)
//   swap SONG           a new version at the next block
// Songs are read by the tools' loader, as brlive reads them and as the page compiles them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "platform/posix/posix_platform.h"
#include "player/live_song.h"
#include "player/song_swap.h"
#include "player/versioned_song.h"
#include "runtime/float_mode.h"
#include "song/lumentide.h"
#include "tools/common/song_file.h"

namespace {


// The song's bytes; empty (with the message on standard error) when it does not load.
std::vector<uint8_t> songBytes(const std::string& path) {
  if (path == "-") return {LUMENTIDE_SONG, LUMENTIDE_SONG + LUMENTIDE_SONG_SIZE};
  LoadedSong song;
  std::string problem;
  if (!loadSongFile(path, song, problem)) std::fprintf(stderr, "live_steps: %s\n", problem.c_str());
  return song.bytes;
}

Player* makeSeeded(void* context, const uint8_t* song, uint32_t size) {
  bool whole = false;
  Player* player =
      createSongPlayer(song, size, seededSource(*static_cast<const uint64_t*>(context)), &whole,
                       loadVersionedSong);
  if (player != nullptr && !whole) {
    destroySongHolder(player);
    return nullptr;
  }
  return player;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "live_steps: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: live_steps STEPS");
  std::ifstream steps(argv[1]);
  if (!steps) return fail(std::string("cannot read ") + argv[1]);
  setFloatMode(PLAYER_FLOAT_MODE);
  LiveSong live = {};
  uint64_t seed = 0;
  std::string line;
  while (std::getline(steps, line)) {
    std::istringstream words(line);
    std::string step;
    if (!(words >> step) || step[0] == '#') continue;
    if (step == "open") {
      std::string song;
      words >> song >> seed;
      const std::vector<uint8_t> bytes = songBytes(song);
      if (bytes.empty() || !openLiveSong(live, bytes.data(), static_cast<uint32_t>(bytes.size()), makeSeeded, &seed))
        return fail("cannot open " + song);
    } else if (step == "render") {
      uint32_t blocks = 0;
      words >> blocks;
      for (uint32_t b = 0; b < blocks; ++b) {
        const int16_t* block = renderLiveBlock(live);
        Instrument* gone[MAX_INSTRUMENTS];
        const uint32_t count = takeFinishedTails(live, gone);
        for (uint32_t i = 0; i < count; ++i) destroyInstrument(gone[i]);
        std::fwrite(block, sizeof(int16_t), 2 * BLOCK_FRAMES, stdout);
      }
    } else if (step == "heard") {
      uint32_t mask = 0;
      words >> mask;
      setHeardSlots(live, mask);
    } else if (step == "seek" || step == "exact") {
      double given = 0.0;
      words >> given;
      const float seconds = static_cast<float>(given);   // as a number reaches the module
      if (step == "seek") {
        seekLiveSong(live, seconds);
      } else if (!seekLiveSongExactly(live, seconds)) {
        return fail("out of memory for the seek");
      }
    } else if (step == "swap") {
      std::string song;
      words >> song;
      const std::vector<uint8_t> bytes = songBytes(song);
      if (bytes.empty()) return 1;
      if (!swapLiveSong(live, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return fail("out of memory for the swap");
    } else {
      return fail("unknown step '" + step + "'");
    }
  }
  closeLiveSong(live);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
