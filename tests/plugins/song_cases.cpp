/*
 * Compiles songs from text, cuts or converts them for single tests, and plays them either through
 * the external renderer or through a hosted plugin. playSlot places its notes with tickFrame,
 * which uses the player's tempo map, while playerBlock follows the player's block loop to tell in
 * which block a note falls. Rendering goes through files in a scratch folder that belongs to the
 * process.
 */
#include "plugins/song_cases.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "player/moving_song_layout.h"
#include "player/tempo_map.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One folder per test process, removed when the process ends.
struct ScratchFolder {
  // The process number keeps test programs that run at the same time out of each other's files.
  fs::path path = fs::temp_directory_path() / ("brsynth_test_" + std::to_string(getpid()));
  ScratchFolder() { fs::create_directories(path); }
  ~ScratchFolder() {
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& scratchFolder() {
  // Made at the first call and destroyed at normal process exit, so a test that renders nothing
  // creates no folder.
  static const ScratchFolder folder;
  return folder.path;
}

}  // namespace

CompiledSong compileText(const std::string& text) {
  ParseOptions options;
  options.libraryFolders = {std::string(BR_SOURCE_DIR) + "/song/patches"};
  return compileSong(parseSong(text, options));
}

CompiledSong lumentide() {
  return compileText(readText(fs::path(BR_SOURCE_DIR) / "song" / "lumentide.song"));
}

// Cuts one slot's part out of a song, starting at the bar of its first sounding note and lasting
// the given seconds. The events must be in tick order, since the loop stops at the first one past
// the end.
CompiledSong soloSong(const CompiledSong& song, int slot, double seconds) {
  CompiledSong solo;
  solo.tempo = song.tempo;
  solo.params = {song.params[slot]};
  solo.names = {song.names[slot]};
  const std::vector<SongEvent>& events = song.tracks[slot];
  uint32_t start = 0;
  for (const SongEvent& event : events)
    if (event.velocity != 0) {
      // Integer division rounds down to the bar line: with 16 ticks to a bar, tick 37 gives 32.
      start = event.tick / TICKS_PER_BAR * TICKS_PER_BAR;
      break;
    }
  // A tick is a quarter of a beat, so at tempo 120 it lasts 0.125 s and 10 seconds make 80 ticks.
  const double secondsPerTick = 60.0 / (4.0 * song.tempo);
  const uint32_t end = static_cast<uint32_t>(seconds / secondsPerTick);
  std::vector<SongEvent> kept;
  bool held[128] = {};
  for (const SongEvent& event : events) {
    if (event.tick < start) continue;
    const uint32_t tick = event.tick - start;
    if (tick >= end) break;
    kept.push_back({tick, event.note, event.velocity});
    held[event.note] = event.velocity != 0;
  }
  // Notes whose end was cut away get a closing event at the last tick, so that none is left
  // hanging.
  for (int note = 0; note < 128; ++note)
    if (held[note]) kept.push_back({end, static_cast<uint8_t>(note), 0});
  solo.tracks = {kept};
  solo.bars = static_cast<int>(end / TICKS_PER_BAR) + 1;
  return solo;
}

CompiledSong movingSong(CompiledSong song) {
  song.moving = true;
  song.ticksPerBeat = 4;
  // The tempo is kept in hundredths here, so 120 becomes 12000.
  song.tempos = {{0, static_cast<uint32_t>(song.tempo) * 100, false}};
  song.metres = {{0, 4, 4}};
  song.swing.assign(song.params.size(), 0);
  song.points.assign(song.params.size(), {});
  return song;
}

// Gives the frame at RATE; a caller whose plugin runs at another rate has to scale it.
uint64_t tickFrame(uint32_t tick, int tempo) {
  // Through the player's tempo map, as its loader places a note.
  TempoPoint point = {0, static_cast<uint32_t>(tempo) * 100, MOVING_STEP, 0.0};
  MetreSection metre = {0, 4, 4, 0};
  setUpTempoMap(&point, 1, &metre, 1, 4);
  const TempoMap map = {&point, 1, &metre, 1, 4};
  return frameOfSeconds(secondsAtTick(map, tick), RATE);
}

uint32_t playerBlock(uint32_t tick, int tempo) {
  // As the loader and the player's loop do it, in single precision.
  const float secondsPerTick = 0x1.dffffep+5f / static_cast<float>(4 * tempo);
  const float time = static_cast<float>(tick) * secondsPerTick;
  float playTime = 0.0f;
  uint32_t block = 0;
  for (;;) {
    // Each block's end is rounded to float before the next is added, so the rounding builds up.
    // Dividing the time by the block length could give a different block.
    const float blockEnd = static_cast<float>(static_cast<double>(playTime) + 512.0 / RATE);
    if (time < blockEnd) return block;
    playTime = blockEnd;
    ++block;
  }
}

std::vector<int16_t> renderWithBrrender(const CompiledSong& song,
                                        const std::vector<std::string>& options) {
  // Numbers the files so that calls within one process do not reuse a name.
  static int count = 0;
  const fs::path songPath = scratchFolder() / ("song" + std::to_string(count) + ".bin");
  const fs::path wavPath = scratchFolder() / ("song" + std::to_string(count) + ".wav");
  ++count;
  const std::vector<uint8_t> bytes = encodeSong(song);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(songPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string command = std::string(BRRENDER_PATH) + " --force -o " + wavPath.string();
  for (const std::string& option : options) command += " " + option;
  command += " " + songPath.string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("brrender failed: " + command);
  const std::string wav = readText(wavPath);
  fs::remove(songPath);
  fs::remove(wavPath);
  const size_t data = wav.find("data");
  if (data == std::string::npos) throw std::runtime_error("no data chunk");
  // Skips the four letters and the four-byte size after them, then takes the rest of the file as
  // 16-bit samples. With the tag at byte 36, a file of 1044 bytes gives 500.
  std::vector<int16_t> samples((wav.size() - data - 8) / 2);
  std::memcpy(samples.data(), wav.data() + data + 8, samples.size() * 2);
  return samples;
}

// Plays a slot in calls of random length from 1 to maxCall, the last one cut to fit. The seed
// fixes the lengths, so a run can be repeated.
void playSlot(PluginInstance& plugin, const CompiledSong& song, int slot, uint64_t frames,
              uint32_t seed, uint32_t maxCall) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> size(1, maxCall);
  const std::vector<SongEvent>& events = song.tracks[slot];
  size_t next = 0;
  uint64_t at = 0;
  bool first = true;
  while (at < frames) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size(random), frames - at));
    std::vector<HostEvent> call;
    if (first) call.push_back({0, {}, 0, 1.0f});
    first = false;
    for (; next < events.size(); ++next) {
      const uint64_t frame = tickFrame(events[next].tick, song.tempo);
      // A note on the call's end belongs to the next call: with at 1000 and n 500, frame 1499 goes
      // out at offset 499, but 1500 waits and starts the next call at 0.
      if (frame >= at + n) break;
      const SongEvent& e = events[next];
      const uint8_t velocity = e.velocity > 127 ? 127 : e.velocity;
      std::vector<uint8_t> midi = e.velocity == 0 ? std::vector<uint8_t>{0x80, e.note, 0}
                                                  : std::vector<uint8_t>{0x90, e.note, velocity};
      call.push_back({static_cast<uint32_t>(frame - at), midi});
    }
    plugin.run(n, call);
    at += n;
  }
}

int16_t toPcm(float sample) {
  float v = sample * 32768.0f;
  // Written as a negated test so that NaN enters too; v == v is false for NaN alone, which becomes
  // 0. At the other end 1.0 scales to 32768 and is cut to 32767.
  if (!(v >= -32768.0f)) v = v == v ? -32768.0f : 0.0f;
  if (v > 32767.0f) v = 32767.0f;
  return static_cast<int16_t>(std::nearbyint(v));
}
