// The patch panel's model for the page, in the compiler's module (both are hosted C++):
// the panel of a patch of the source, a control's reading, its steps and typed values,
// and the one-patch song the audition plays. Each result stays until the next call.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "panel/panel_document.h"
#include "panel/panel_model.h"
#include "synth/params.h"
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
