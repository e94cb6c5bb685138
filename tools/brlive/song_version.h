// One version of the song brlive plays: its bytes, the instruments' names and the named
// stretches of bars (sections) it was read with, from a song source or from song bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/songtool/song_sections.h"
#include "tools/songtool/song_source.h"

using Section = SongSection;

struct SongVersion {
  std::vector<uint8_t> bytes;
  std::vector<std::string> names;   // per slot; the slot number where the song has none
  std::vector<Section> sections;    // the source's `# Form` list (song/form_sections.h)
  std::optional<SongSource> source; // for the patterns at a bar
  int tempo = 0;
  int bars = 0;
};

// Reads a song source (text) or song bytes, told apart by their content. False with a
// one-line message ("file:line: message" for a mistake in the source).
bool readSongVersion(const std::string& path, SongVersion& song, std::string& error);
// The same from bytes already read; name is the file's name in messages.
bool makeSongVersion(const std::string& name, const std::vector<uint8_t>& content, SongVersion& song,
                  std::string& error);

// What the bar is part of: the section comment that covers it, else the pattern that
// the first track's arrangement line names there (one round of it); its bars in
// first/last. Empty when neither.
std::string sectionAt(const SongVersion& song, int bar, int* firstBar = nullptr,
                      int* lastBar = nullptr);

// The slot of an instrument given by patch name or slot number; -1 when there is none.
int findInstrument(const SongVersion& song, const std::string& nameOrSlot);
