// A song file as every tool takes it: song bytes (songtool --bin) or the readable source,
// told apart by their content, never by the file's name. The source is compiled in
// process with songtool's compiler.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songtool/song_source.h"

struct LoadedSong {
  std::vector<uint8_t> bytes;       // the song stream, checked as brrender checks it
  std::vector<std::string> names;   // patch names by slot; none for song bytes
  std::vector<std::string> warnings;  // the source's, as FILE:LINE: warning: MESSAGE
  bool fromSource = false;
  int bars = 0;                     // the source's; 0 for song bytes
  SongSource source;                // as parsed, for what a bar plays (empty for bytes)
};

// The largest song bytes there can be: the counts, 32 instruments' parameters and 32
// tracks of 65,535 events of four bytes, with the markers. Reading stops past it (or,
// for a source, past MAX_SOURCE_BYTES), so an endless file costs no more than that.
constexpr size_t MAX_SONG_BYTES = 4 + 32 * 2 + 4 + 32 * 112 + 4 + size_t{32} * 65535 * 4 + 4;
constexpr size_t MAX_SOURCE_BYTES = size_t{16} << 20;

// Reads the whole file within those bounds; false with a one-line message when it is
// unreadable, a folder, or larger than any song. With regularOnly (a watched song, which
// a reload reads while the program waits on nothing else), anything but a regular file
// (a FIFO, a device) is refused, and its open never waits for a writer.
bool readSongFile(const std::string& path, std::vector<uint8_t>& content, std::string& problem,
                  bool regularOnly = false);

// True when the content reads as text: song bytes never do, since an instrument count
// below 256 puts a zero byte at offset 1.
bool looksLikeSongSource(const std::vector<uint8_t>& content);
// Reads and, where it is source, compiles `path`. False with a one-line message
// (FILE:LINE: error: ... for a source) when it is unreadable, bad, or neither form.
bool loadSongFile(const std::string& path, LoadedSong& song, std::string& problem,
                  const std::vector<std::string>& extraLibraryFolders = {});
// The same for content already read (a live reload reads the file itself).
bool loadSongContent(const std::vector<uint8_t>& content, const std::string& path,
                     LoadedSong& song, std::string& problem,
                     const std::vector<std::string>& extraLibraryFolders = {});

// Where `from library:NAME` looks for a source at `path`: its folder's patches/, then the
// project's song/patches/.
std::vector<std::string> libraryFoldersFor(const std::string& path);
// "FILE:LINE: KIND: MESSAGE" (no line part for line 0).
std::string songMessage(const std::string& path, const SongError& error, const char* kind);

// The patch names of the embedded song, taken from the project's song/lumentide.song
// when it compiles to exactly `bytes`; empty otherwise.
std::vector<std::string> embeddedSongNames(const uint8_t* bytes, uint32_t size);

// The slot of an instrument given as a slot number or a patch name; -1 with a one-line
// reason when the song has no such instrument.
int instrumentSlot(const std::string& text, const std::vector<std::string>& names,
                   uint32_t instruments, std::string& problem);
