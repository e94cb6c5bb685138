#include "tools/brlive/song_version.h"

#include "tools/songtool/song_file.h"

#include <cctype>
#include <functional>
#include <map>
#include <sstream>

#include "player/song_check.h"
#include "tools/songtool/song_stream.h"

namespace {

// A song source is text; song bytes start with counts, so the first NUL tells them apart
// from the readable source when the bytes fail their checks.
bool looksLikeText(const std::vector<uint8_t>& content) {
  for (uint8_t byte : content)
    if (byte == 0) return false;
  return true;
}

// Digits at `at`, moved past; -1 when there are none (or too many).
int readBars(const std::string& row, size_t& at) {
  size_t from = at;
  while (at < row.size() && std::isdigit(static_cast<unsigned char>(row[at])) && at - from < 4) ++at;
  return at == from ? -1 : std::stoi(row.substr(from, at - from));
}

// `#   17-40  verse   ...`: a range of bars and a name, the name ending at two spaces.
std::vector<Section> sectionComments(const std::string& text, int bars) {
  std::vector<Section> sections;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    size_t at = 1;
    if (row.empty() || row[0] != '#' || row.size() < 2 || row[1] != ' ') continue;
    while (at < row.size() && row[at] == ' ') ++at;
    const int first = readBars(row, at);
    if (first < 0 || at >= row.size() || row[at++] != '-') continue;
    const int last = readBars(row, at);
    if (last < 0 || at >= row.size() || row[at] != ' ') continue;
    while (at < row.size() && row[at] == ' ') ++at;
    size_t end = row.find("  ", at);
    std::string name = row.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (name.empty() || first < 1 || last < first || (bars > 0 && last > bars) || name.size() > 24)
      continue;
    sections.push_back({first, last, name});
  }
  return sections;
}

int patternBars(const SongSource& source, const std::string& name, int depth = 0) {
  if (name.empty() || name == ".") return 1;
  auto found = source.patterns.find(name);
  if (found == source.patterns.end() || depth > 32) return 1;
  const Pattern& pattern = found->second;
  if (!pattern.isChain) return pattern.bars > 0 ? pattern.bars : 1;
  int bars = 0;
  for (const PatternRef& ref : pattern.chain) bars += patternBars(source, ref.name, depth + 1) * ref.repeat;
  return bars > 0 ? bars : 1;
}

}  // namespace

bool makeSongVersion(const std::string& name, const std::vector<uint8_t>& content, SongVersion& song,
                  std::string& error) {
  song = SongVersion{};
  const char* problem = nullptr;
  if (content.size() <= UINT32_MAX &&
      checkSong(content.data(), static_cast<uint32_t>(content.size()), &problem)) {
    song.bytes = content;
    const uint32_t count = content[0] | content[1] << 8;
    song.tempo = content[2] | content[3] << 8;
    for (uint32_t i = 0; i < count; ++i) song.names.push_back(std::to_string(i));
    return true;
  }
  if (!looksLikeText(content)) {
    error = name + ": neither a song source nor song bytes (" + problem + ")";
    return false;
  }
  std::string text(content.begin(), content.end());
  try {
    SongSource source = parseSong(text);
    CompiledSong compiled = compileSong(source);
    song.bytes = encodeSong(compiled);
    song.tempo = compiled.tempo;
    song.bars = compiled.bars;
    for (size_t i = 0; i < compiled.names.size(); ++i)
      song.names.push_back(compiled.names[i].empty() ? std::to_string(i) : compiled.names[i]);
    song.sections = sectionComments(text, song.bars);
    song.source = std::move(source);
  } catch (const SongError& mistake) {
    error = mistake.line > 0 ? name + ":" + std::to_string(mistake.line) + ": " + mistake.message
                             : name + ": " + mistake.message;
    return false;
  }
  if (!checkSong(song.bytes.data(), static_cast<uint32_t>(song.bytes.size()), &problem)) {
    error = name + ": " + problem;
    return false;
  }
  return true;
}

bool readSongVersion(const std::string& path, SongVersion& song, std::string& error) {
  // The tools' one bounded reader: an endless or huge file is refused, not read on.
  std::vector<uint8_t> content;
  return readSongFile(path, content, error) && makeSongVersion(path, content, song, error);
}

std::string sectionAt(const SongVersion& song, int bar, int* firstBar, int* lastBar) {
  for (const Section& section : song.sections) {
    if (bar < section.firstBar || bar > section.lastBar) continue;
    if (firstBar) *firstBar = section.firstBar;
    if (lastBar) *lastBar = section.lastBar;
    return section.name;
  }
  if (!song.source) return "";
  const SongSource& source = *song.source;
  for (const TrackSource& track : source.tracks) {
    if (!track.defined) continue;
    for (const Placement& placement : track.placements) {
      if (bar < placement.firstBar || bar > placement.lastBar) continue;
      int length = 0;
      for (const PatternRef& ref : placement.chain) length += patternBars(source, ref.name) * ref.repeat;
      if (length <= 0) continue;
      const int offset = (bar - placement.firstBar) % length;
      int at = 0;
      for (const PatternRef& ref : placement.chain) {
        const int bars = patternBars(source, ref.name) * ref.repeat;
        if (offset < at + bars) {
          if (ref.name.empty() || ref.name == ".") break;
          const int start = bar - (offset - at);
          if (firstBar) *firstBar = start;
          if (lastBar) *lastBar = std::min(start + bars - 1, placement.lastBar);
          return ref.name;
        }
        at += bars;
      }
    }
  }
  return "";
}

int findInstrument(const SongVersion& song, const std::string& nameOrSlot) {
  for (size_t i = 0; i < song.names.size(); ++i)
    if (song.names[i] == nameOrSlot) return static_cast<int>(i);
  if (nameOrSlot.empty() || nameOrSlot.size() > 3) return -1;
  for (char c : nameOrSlot)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  const int slot = std::stoi(nameOrSlot);
  return slot < static_cast<int>(song.names.size()) ? slot : -1;
}
