// libFuzzer target over the MIDI importer: any bytes are read as a MIDI file and, when
// they are one, turned into song source. A file that cannot be imported must come out
// as the importer's one-line error; any exception, a crash or an allocation past the
// fuzzer's limit is a finding, and so is imported source that does not compile to song
// bytes passing the song checks (of either version: tempo maps, metres, lanes and slides
// make a second-version song).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/versioned_song.h"
#include "tools/songtool/midi_song.h"
#include "tools/common/song_file.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "midi_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAX_SOURCE_BYTES) return -1;
  MidiImportOptions options;
  options.libraryFolders = libraryFoldersFor("fuzz.mid");
  MidiImport imported = importMidi(std::vector<uint8_t>(data, data + size), options);
  if (!imported.ok) {
    if (imported.error.empty() || imported.error.find('\n') != std::string::npos)
      finding("a refusal that is not one line: '" + imported.error + "'");
    return 0;
  }
  ParseOptions parse;
  parse.libraryFolders = options.libraryFolders;
  std::vector<uint8_t> bytes;
  try {
    bytes = encodeSong(compileSong(parseSong(imported.source, parse)));
  } catch (const SongError& error) {
    finding("imported source does not compile: line " + std::to_string(error.line) + ": " + error.message);
  }
  const char* problem = nullptr;
  if (bytes.size() > MAX_SONG_BYTES || !checkVersionedSong(bytes.data(), static_cast<uint32_t>(bytes.size()), &problem))
    finding(std::string("imported song fails the song checks: ") + (problem ? problem : "too long"));
  return 0;
}
