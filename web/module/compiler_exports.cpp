// The song source's compiler for the page: songtool's own parser and encoder, built as a
// module of their own (hosted C++ with exceptions), so that the player's module stays
// free of a C++ runtime. One compile at a time; its results stay until the next one.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songtool/song_sections.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

#define BR_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

std::vector<uint8_t> songBytes;
int errorLine = 0;
std::string errorMessage;
// What the page shows beside the song: "tempo bars" on the first line, then the
// instruments' names, one a line.
std::string songFacts;
// The source's sections (song/form_sections.h), "first last name" a line.
std::string songSections;

// The patch library, embedded in the module's own file system.
const ParseOptions LIBRARY = {{"/song/patches"}};

}  // namespace

BR_EXPORT(brcAllocate) char* brcAllocate(uint32_t bytes) { return new char[bytes + 1]; }
BR_EXPORT(brcRelease) void brcRelease(char* block) { delete[] block; }

// Compiles the source (size bytes of UTF-8 text); true on success, else the mistake is
// in brcErrorLine (0: no line) and brcErrorMessage.
BR_EXPORT(brcCompile) bool brcCompile(const char* text, uint32_t size) {
  songBytes.clear();
  songFacts.clear();
  songSections.clear();
  errorLine = 0;
  errorMessage.clear();
  try {
    CompiledSong song = compileSong(parseSong(std::string(text, size), LIBRARY));
    songBytes = encodeSong(song);
    songFacts = std::to_string(song.tempo) + " " + std::to_string(song.bars) + "\n";
    for (const std::string& name : song.names) songFacts += name + "\n";
    for (const SongSection& section : formSections(std::string(text, size))) {
      songSections += std::to_string(section.firstBar) + " " + std::to_string(section.lastBar) +
                      " " + section.name + "\n";
    }
    return true;
  } catch (const SongError& error) {
    errorLine = error.line;
    errorMessage = error.message;
  } catch (const std::exception& error) {
    errorMessage = error.what();
  }
  songBytes.clear();
  return false;
}

BR_EXPORT(brcSongData) const uint8_t* brcSongData() { return songBytes.data(); }
BR_EXPORT(brcSongSize) uint32_t brcSongSize() { return static_cast<uint32_t>(songBytes.size()); }
BR_EXPORT(brcSongFacts) const char* brcSongFacts() { return songFacts.c_str(); }
BR_EXPORT(brcSongSections) const char* brcSongSections() { return songSections.c_str(); }
BR_EXPORT(brcErrorLine) int brcErrorLine() { return errorLine; }
BR_EXPORT(brcErrorMessage) const char* brcErrorMessage() { return errorMessage.c_str(); }
