// libFuzzer target over the song source compiler: any text is parsed and compiled as
// the tools load a song source. A mistake must come out as the compiler's own error; any
// other exception, a crash or an allocation past the fuzzer's limit is a finding, and so
// are accepted song bytes that the song checks would refuse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/song_check.h"
#include "player/versioned_song.h"
#include "tools/common/song_file.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "source_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAX_SOURCE_BYTES) return -1;  // the tools refuse such files before reading on
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The project's patch library is there for `from library:NAME`, as for any source.
  ParseOptions options;
  options.libraryFolders = libraryFoldersFor("fuzz.song");
  std::vector<uint8_t> bytes;
  try {
    CompiledSong song = compileSong(parseSong(text, options));
    bytes = encodeSong(song);
  } catch (const SongError& error) {
    if (error.message.empty()) finding("an error without a message");
    return 0;
  }
  const char* problem = nullptr;
  if (bytes.size() > MAX_SONG_BYTES || !checkVersionedSong(bytes.data(), static_cast<uint32_t>(bytes.size()), &problem))
    finding(std::string("a compiled source fails the song checks: ") + (problem ? problem : "too long"));
  return 0;
}
