/*
 * Turns a path, or content already read, into checked song bytes. Reading is bounded first, then
 * the content alone decides whether it is text to parse, compile and encode or bytes to take as
 * they are. Both ways meet in one check, so a compiled source has to pass what ready-made bytes
 * pass. Patch names come only from a source, which is why the lookup by name has a separate answer
 * for songs without them.
 */
#include "tools/common/song_file.h"

#include <filesystem>

#include "player/song_check.h"
#include "player/versioned_song.h"
#include "tools/common/whole_file.h"
#include "tools/common/whole_number.h"
#include "tools/songtool/song_stream.h"

namespace {

namespace fs = std::filesystem;

constexpr char EXPECTED[] =
    "expected song bytes from songtool --bin, or a song source: the text of a .song file";

const fs::path PROJECT_SONGS = BR_SONG_FOLDER;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Bytes from 0x80 up count as text, so UTF-8 passes; DEL and control characters other than white
// space do not.
bool isTextByte(uint8_t byte) {
  bool space = byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == '\v';
  return !((byte < 0x20 && !space) || byte == 0x7F);
}

}  // namespace

bool looksLikeSongSource(const std::vector<uint8_t>& content) {
  // Empty content goes the way of song bytes and is left to their check.
  if (content.empty()) return false;
  for (uint8_t byte : content)
    if (!isTextByte(byte)) return false;
  return true;
}

bool readSongFile(const std::string& path, std::vector<uint8_t>& content, std::string& problem,
                  bool regularOnly) {
  bool read = readBoundedFile(path, MAX_SOURCE_BYTES, "a song source", content, problem,
                              regularOnly);
  // The two forms have different bounds, and the form is known only after reading. A read that
  // failed for size still leaves its bytes here to be judged. For example, 10,000,000 bytes are
  // read without complaint, but pass only as text, since song bytes end at 8,392,144; text past 16
  // MiB keeps the reader's own message.
  bool tooLarge = content.size() > (read ? MAX_SONG_BYTES : MAX_SOURCE_BYTES);
  if (tooLarge && !looksLikeSongSource(content)) {
    problem = quoted(path) + " is larger than any song's bytes (" + withThousands(MAX_SONG_BYTES) +
              " bytes at most)";
    read = false;
  }
  if (!read) content.clear();
  return read;
}

std::vector<std::string> libraryFoldersFor(const std::string& path) {
  std::vector<std::string> folders;
  fs::path folder = fs::path(path).parent_path();
  // A bare file name has an empty parent, so "a.song" looks in "./patches".
  folders.push_back(((folder.empty() ? fs::path(".") : folder) / "patches").string());
  std::string project = (PROJECT_SONGS / "patches").string();
  std::error_code error;
  // The error overload returns false instead of throwing when a folder does not exist, so the
  // project's folder is then still added. It is left out only when both paths lead to the same
  // folder.
  if (!fs::equivalent(folders[0], project, error)) folders.push_back(project);
  return folders;
}

std::string songMessage(const std::string& path, const SongError& error, const char* kind) {
  std::string where = error.line > 0 ? path + ":" + std::to_string(error.line) : path;
  return where + ": " + kind + ": " + error.message;
}

bool loadSongContent(const std::vector<uint8_t>& content, const std::string& path,
                     LoadedSong& song, std::string& problem,
                     const std::vector<std::string>& extraLibraryFolders) {
  // Clears what an earlier load left, so a reused object never mixes two songs. After a failure it
  // may be partly filled and only the message counts.
  song = LoadedSong();
  bool source = looksLikeSongSource(content);
  if (content.size() > (source ? MAX_SOURCE_BYTES : MAX_SONG_BYTES)) {
    problem = quoted(path) + " is larger than any song";
    return false;
  }
  if (source) {
    song.fromSource = true;
    // Declared outside the try because names, bars and warnings are taken from it afterwards.
    CompiledSong compiled;
    try {
      ParseOptions options;
      // The caller's folders stand ahead of the song's own and the project's in the list.
      options.libraryFolders = extraLibraryFolders;
      for (const std::string& folder : libraryFoldersFor(path)) options.libraryFolders.push_back(folder);
      song.source = parseSong(std::string(content.begin(), content.end()), options);
      compiled = compileSong(song.source);
      song.bytes = encodeSong(compiled);
    } catch (const SongError& error) {
      problem = songMessage(path, error, "error");
      return false;
    }
    song.names = compiled.names;
    song.bars = compiled.bars;
    for (const SongError& warning : compiled.warnings)
      song.warnings.push_back(songMessage(path, warning, "warning"));
  } else {
    song.bytes = content;
  }
  // Has to come before the check below, whose size argument is narrowed to 32 bits.
  if (song.bytes.size() > UINT32_MAX) {
    problem = quoted(path) + " is too large for a song";
    return false;
  }
  const char* check = nullptr;
  if (!checkVersionedSong(song.bytes.data(), static_cast<uint32_t>(song.bytes.size()), &check)) {
    // The hint about accepted forms is added only for bytes; a source that compiled already had
    // the right form.
    problem = quoted(path) + ": " + check + (song.fromSource ? "" : std::string(" (") + EXPECTED + ")");
    return false;
  }
  return true;
}

bool loadSongFile(const std::string& path, LoadedSong& song, std::string& problem,
                  const std::vector<std::string>& extraLibraryFolders) {
  std::vector<uint8_t> content;
  if (!readSongFile(path, content, problem)) return false;
  return loadSongContent(content, path, song, problem, extraLibraryFolders);
}

std::vector<std::string> embeddedSongNames(const uint8_t* bytes, uint32_t size) {
  std::string source = (PROJECT_SONGS / "lumentide.song").string();
  LoadedSong song;
  std::string problem;
  // Names belong to slots, so they are used only if the compiled source equals the embedded song
  // byte for byte. A source that was edited since, or cannot be read, gives no names.
  if (!loadSongFile(source, song, problem) || !song.fromSource ||
      song.bytes != std::vector<uint8_t>(bytes, bytes + size))
    return {};
  return song.names;
}

int instrumentSlot(const std::string& text, const std::vector<std::string>& names,
                   uint32_t instruments, std::string& problem) {
  // Text made of digits alone is always a slot number: with 8 instruments "7" gives 7 and "8"
  // fails, even if a patch is named "8".
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    std::optional<uint64_t> slot = parseWholeNumber(text);
    if (slot && *slot < instruments) return static_cast<int>(*slot);
    problem = "no instrument in slot " + text;
    return -1;
  }
  // Unnamed slots are passed over, so empty text matches nothing, and the first of two equal names
  // wins.
  for (size_t slot = 0; slot < names.size() && slot < instruments; ++slot)
    if (!names[slot].empty() && names[slot] == text) return static_cast<int>(slot);
  if (names.empty()) {
    problem = "song bytes carry no patch names: give a slot number, not " + quoted(text);
    return -1;
  }
  std::string known;
  for (const std::string& name : names)
    if (!name.empty()) known += (known.empty() ? "" : ", ") + name;
  problem = "no patch named " + quoted(text) + " (its patches: " + known + ")";
  return -1;
}
