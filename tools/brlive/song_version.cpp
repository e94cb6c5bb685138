#include "tools/brlive/song_version.h"

#include <algorithm>
#include <cctype>

#include "player/moving_song_layout.h"
#include "tools/common/song_file.h"

namespace {

// A longer section name would push the screen's position line past its width.
constexpr size_t MAX_SECTION_NAME = 24;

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

bool makeSongVersion(const std::string& name, const std::vector<uint8_t>& content,
                     SongVersion& song, std::string& error) {
  song = SongVersion{};
  // Every tool's one loader: the same library folders, checks and messages.
  LoadedSong loaded;
  if (!loadSongContent(content, name, loaded, error)) return false;
  if (loaded.bytes.size() < 4) {
    error = name + ": the song is empty";
    return false;
  }
  song.bytes = std::move(loaded.bytes);
  // The second version: the count after its mark and version, the first tempo point's
  // beats per minute (after the header) as the one the screen shows.
  const bool moving = isMovingSong(song.bytes.data(), static_cast<uint32_t>(song.bytes.size()));
  const size_t at = moving ? 4 : 0;
  const uint32_t count = song.bytes[at] | song.bytes[at + 1] << 8;
  song.tempo = moving ? (song.bytes[MOVING_HEADER_BYTES + 4] | song.bytes[MOVING_HEADER_BYTES + 5] << 8) / 100
                      : song.bytes[2] | song.bytes[3] << 8;
  for (uint32_t i = 0; i < count; ++i) {
    const bool named = i < loaded.names.size() && !loaded.names[i].empty();
    song.names.push_back(named ? loaded.names[i] : std::to_string(i));
  }
  if (!loaded.fromSource) return true;
  song.bars = loaded.bars;
  for (const SongSection& section : formSections(std::string(content.begin(), content.end()))) {
    if (section.lastBar <= song.bars && section.name.size() <= MAX_SECTION_NAME)
      song.sections.push_back(section);
  }
  song.source = std::move(loaded.source);
  return true;
}

bool readSongVersion(const std::string& path, SongVersion& song, std::string& error) {
  // The tools' one bounded reader: an endless or huge file is refused, not read on.
  std::vector<uint8_t> content;
  // A FIFO or a device put in the song's place is refused at once: its open or its read
  // would hold the screen and the keys until a writer came.
  return readSongFile(path, content, error, true) && makeSongVersion(path, content, song, error);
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
