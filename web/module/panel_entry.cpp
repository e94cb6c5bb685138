// The patch panel's model for the page, in the compiler's module (both are hosted C++):
// the panel of a patch of the source, a control's reading, its steps and typed values,
// the one-patch song the audition plays, and the values the track's automation lanes give
// at a bar. Each result stays until the next call.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "panel/panel_document.h"
#include "panel/panel_model.h"
#include "platform/platform.h"
#include "player/moving_song.h"
#include "player/player.h"
#include "player/tempo_map.h"
#include "player/versioned_song.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/random.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

#define BR_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

std::string result;
std::vector<uint8_t> auditionSong;
const ParseOptions LIBRARY = {{"/song/patches"}};

// The result string of a failure: its line (0: none) and message.
std::string failure(int line, const std::string& message) {
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return "{\"error\":\"" + escaped + "\",\"line\":" + std::to_string(line) + "}";
}

// The patch `index` of the source, or false with `result` set to the failure.
bool patchOf(const char* text, uint32_t size, int index, Patch& patch) {
  try {
    SongSource source = parseSong(std::string(text, size), LIBRARY);
    if (index < 0 || index >= MAX_SONG_INSTRUMENTS || !source.patches[index].defined) {
      result = failure(0, "the source has no patch " + std::to_string(index));
      return false;
    }
    patch = source.patches[index];
    return true;
  } catch (const SongError& error) {
    result = failure(error.line, error.message);
  } catch (const std::exception& error) {
    result = failure(0, error.what());
  }
  return false;
}

bool validIndex(int index) { return index >= 0 && index < PARAM_COUNT; }

constexpr float HUNDREDTHS = 100.0f;   // a lane's value is shown to hundredths of a byte

// The frame the lane is read at in bar `bar` (from 1): its first point there, else the
// bar's first tick.
uint64_t readingFrame(const MovingSong& song, const MovingTrack& track, const AutomationLane& lane,
                      uint32_t bar, uint32_t rate) {
  const uint64_t start = barStartTick(song.map, bar - 1);
  const uint64_t next = barStartTick(song.map, bar);
  const AutomationPoint* points = elements<AutomationPoint>(track.points) + lane.first;
  for (uint32_t k = 0; k < lane.count; ++k)
    if (points[k].tick >= start && points[k].tick < next) return points[k].frame;
  return frameOfSeconds(secondsAtTick(song.map, static_cast<double>(start)), rate);
}

// {"lanes":[{"index":..,"byte":..,"text":..},..]} of the track's lanes.
std::string laneDocument(Player& player, int index, uint32_t bar) {
  MovingSong& song = *player.moving;
  const uint32_t rate = player.tables.sampleRate;
  std::string lanes;
  if (index >= 0 && static_cast<uint32_t>(index) < song.trackCount) {
    MovingTrack& track = song.tracks[index];
    // Frames as the player counts them at its rate before it renders.
    AutomationPoint* points = elements<AutomationPoint>(track.points);
    for (uint32_t k = 0; k < track.points.count; ++k) points[k].frame = frameOfSeconds(points[k].seconds, rate);
    for (uint32_t l = 0; l < track.laneCount; ++l) {
      AutomationLane& lane = track.lanes[l];
      const float byte = laneValue(track, lane, readingFrame(song, track, lane, bar, rate)) / STORED_BYTE_SCALE;
      const float shown = std::round(byte * HUNDREDTHS) / HUNDREDTHS;
      const ControlReading reading = readControl(lane.param, static_cast<int>(std::lround(byte)));
      if (!lanes.empty()) lanes += ',';
      lanes += "{\"index\":" + std::to_string(lane.param) + ",\"byte\":" + std::to_string(shown) +
               ",\"text\":\"" + reading.text + "\"}";
    }
  }
  return "{\"lanes\":[" + lanes + "]}";
}

}  // namespace

// The panel of patch `index` of the source (JSON, panel/panel_document.h), or
// {"error":..,"line":..} when the source does not parse: the page keeps the panel it has.
BR_EXPORT(brpPatchPanel) const char* brpPatchPanel(const char* text, uint32_t size, int index) {
  Patch patch;
  if (patchOf(text, size, index, patch)) result = panelDocument(patch.params, patch.name);
  return result.c_str();
}

BR_EXPORT(brpControl) const char* brpControl(int index, int byte) {
  result = validIndex(index) ? controlDocument(index, byte) : failure(0, "no such parameter");
  return result.c_str();
}

BR_EXPORT(brpStep) int brpStep(int index, int byte, int direction, bool fine) {
  return validIndex(index) ? stepControl(index, byte, direction, fine) : byte;
}

// {"byte":..,"note":..} or {"error":..}.
BR_EXPORT(brpType) const char* brpType(int index, const char* text, uint32_t size) {
  uint8_t byte = 0;
  std::string problem, note;
  if (!validIndex(index)) {
    result = failure(0, "no such parameter");
  } else if (typeControl(index, std::string(text, size), byte, problem, note)) {
    result = "{\"byte\":" + std::to_string(byte) + ",\"source\":\"" + sourceValue(index, byte) + "\"}";
  } else {
    result = failure(0, problem);
  }
  return result.c_str();
}

// A song of patch `index` alone and no notes, for the audition's player; its size, 0 (with
// brpAuditionProblem) when the source does not parse.
BR_EXPORT(brpAuditionSong) uint32_t brpAuditionSong(const char* text, uint32_t size, int index) {
  auditionSong.clear();
  Patch patch;
  if (!patchOf(text, size, index, patch)) return 0;
  CompiledSong song;
  song.tempo = 120;
  song.bars = 1;
  song.params.emplace_back(patch.params, patch.params + PATCH_PARAM_COUNT);
  song.names.push_back(patch.name);
  song.tracks.emplace_back();
  auditionSong = encodeSong(song);
  return static_cast<uint32_t>(auditionSong.size());
}
// Whether the text is a .patch file the library would take: {"ok":true}, or the first
// mistake with its line in the file, {"error":..,"line":..}.
BR_EXPORT(brpPatchFile) const char* brpPatchFile(const char* text, uint32_t size) {
  static const char FOLDER[] = "/tmp";   // emscripten's file system has it
  static const char PATH[] = "/tmp/opened.patch";
  static const std::string MARK = std::string("(") + PATH + ":";
  std::ofstream(PATH, std::ios::binary).write(text, size);
  const ParseOptions options = {{FOLDER, "/song/patches"}};
  try {
    parseSong("tempo 120\nbars 1\npatch 0 opened from library:opened\nend\n", options);
    result = "{\"ok\":true}";
  } catch (const SongError& error) {
    // The library names the file's line: "library patch 'opened' (PATH:LINE): problem".
    const size_t at = error.message.find(MARK);
    const size_t close = error.message.find("): ", at);
    if (at == std::string::npos || close == std::string::npos) {
      result = failure(0, error.message);
    } else {
      const int line = std::atoi(error.message.c_str() + at + MARK.size());
      result = failure(line, error.message.substr(close + 3));
    }
  }
  return result.c_str();
}

BR_EXPORT(brpAuditionData) const uint8_t* brpAuditionData() { return auditionSong.data(); }
BR_EXPORT(brpProblem) const char* brpProblem() { return result.c_str(); }

// The lanes of track `index` at bar `bar` of the source (JSON above; none for a
// first-version song or a track without lanes), or {"error":..}.
BR_EXPORT(brpLaneValues) const char* brpLaneValues(const char* text, uint32_t size, int index, uint32_t bar) {
  std::vector<uint8_t> bytes;
  try {
    bytes = encodeSong(compileSong(parseSong(std::string(text, size), LIBRARY)));
  } catch (const SongError& error) {
    result = failure(error.line, error.message);
    return result.c_str();
  } catch (const std::exception& error) {
    result = failure(0, error.what());
    return result.c_str();
  }
  bool loadedWhole = false;
  Player* player = createSongPlayer(bytes.data(), static_cast<uint32_t>(bytes.size()), seededSource(0),
                                    &loadedWhole, loadVersionedSong);
  if (player == nullptr || !loadedWhole) {
    result = failure(0, "the song does not fit the player");
  } else {
    result = player->moving ? laneDocument(*player, index, bar < 1 ? 1 : bar) : "{\"lanes\":[]}";
  }
  if (player != nullptr) {
    destroyPlayer(*player);
    platformHeapFree(player);
  }
  return result.c_str();
}
