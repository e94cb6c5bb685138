/*
 * Recompiles a song whenever its source is saved and replaces the output in one step. watchSong
 * waits for changes and hands each save to compileAndWrite, which writes through writeWhole only
 * after the song has compiled. A mistake in the song is reported and the watch goes on; only a
 * failing watch ends it.
 */
#include "song_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/live_platform.h"
#include "tools/common/song_file.h"
#include "song_source.h"
#include "song_stream.h"
#include "tools/common/tool_guard.h"

namespace {

constexpr int EXIT_NO_WATCH = 1;

// Compiles the source and writes the stream whole; says what became of the save.
void compileAndWrite(const std::string& source, const std::string& binOut,
                     const std::vector<std::string>& patchFolders) {
  std::vector<uint8_t> content;
  std::string problem;
  if (!readSongFile(source, content, problem)) {
    std::fprintf(stderr, "songtool: %s; %s keeps the last song\n", problem.c_str(), binOut.c_str());
    return;
  }
  std::vector<uint8_t> bytes;
  try {
    ParseOptions options;
    options.libraryFolders = patchFolders;
    // Added after the folders the caller gave, which are therefore searched first.
    for (const std::string& folder : libraryFoldersFor(source)) options.libraryFolders.push_back(folder);
    const CompiledSong song = compileSong(parseSong(std::string(content.begin(), content.end()), options));
    for (const SongError& warning : song.warnings)
      std::fprintf(stderr, "%s\n", songMessage(source, warning, "warning").c_str());
    // Still inside the try: a SongError from parsing or compiling returns before the output is
    // touched.
    bytes = encodeSong(song);
  } catch (const SongError& error) {
    std::fprintf(stderr, "%s; %s keeps the last song\n", songMessage(source, error, "error").c_str(),
                 binOut.c_str());
    return;
  }
  if (!writeWhole(binOut, bytes, problem)) {
    std::fprintf(stderr, "songtool: cannot write %s: %s\n", binOut.c_str(), problem.c_str());
    return;
  }
  std::printf("wrote %s: %zu bytes\n", binOut.c_str(), bytes.size());
  // The process keeps running, so on a pipe the line could otherwise sit in the buffer for long.
  std::fflush(stdout);
}

}  // namespace

// Writes beside the target and renames over it, so a reader finds the old bytes or the new ones,
// not a half-written file. On failure the old file stays and `problem` gets the reason.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem) {
  std::string temporary;
  int ticket = -1;
  int fd = -1;
  {
    SignalsHeld held;
    fd = createTemporaryBeside(path, temporary, ticket);
  }
  if (fd < 0) {
    problem = reasonOf(errno);
    return false;
  }
  const bool written = writeAll(fd, bytes.data(), bytes.size());
  // Saved at once because close may change errno.
  const int writeError = errno;
  const bool closed = close(fd) == 0;
  const bool moved = written && closed && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!moved) {
    problem = reasonOf(written && closed ? errno : writeError);
    unlink(temporary.c_str());
  }
  forgetOnSignal(ticket);
  return moved;
}

int watchSong(const std::string& source, const std::string& binOut,
              const std::vector<std::string>& patchFolders) {
  FileWatch* watch = platformWatchFile(source.c_str());
  if (watch == nullptr) {
    std::fprintf(stderr, "songtool: cannot watch the folder of %s\n", source.c_str());
    return EXIT_NO_WATCH;
  }
  // The watch is in place before the first compile: no save falls between them.
  compileAndWrite(source, binOut, patchFolders);
  pollfd ready{platformFileWatchDescriptor(watch), POLLIN, 0};
  for (;;) {
    // Waits without a time limit. An interrupted wait is no failure: it falls through, and a
    // compile follows only if a save is reported.
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
      std::fprintf(stderr, "songtool: the watch of %s failed: %s\n", source.c_str(), reasonOf(errno).c_str());
      platformCloseFileWatch(watch);
      return EXIT_NO_WATCH;
    }
    if (platformReadFileChanges(watch) == FILE_SAVED) compileAndWrite(source, binOut, patchFolders);
  }
}
