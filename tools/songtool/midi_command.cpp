/*
 * Converts MIDI files to song sources and songs to MIDI files, and turns each failure into a
 * message on stderr and an exit code. Both directions share one loader, which compiles a source or
 * decodes song bytes into the same CompiledSong. Towards MIDI that song goes straight to the
 * exporter; from MIDI, the songs named as patches give their patches to the import options before
 * the MIDI file is read. Output is written as the last step, so a refused input leaves the output
 * path untouched.
 */
#include "midi_command.h"

#include <cstdio>
#include <filesystem>

#include "lv2_preset.h"
#include "player/moving_song_layout.h"
#include "midi_song.h"
#include "tools/common/song_file.h"
#include "tools/common/whole_file.h"
#include "song_source.h"
#include "song_stream.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_FILE = 1;
constexpr int EXIT_BAD_INPUT = 2;

// Low byte first: 0x2C 0x01 reads as 300. There is no bounds check here, so the decoders compare
// the stream's size with what they are about to read.
uint16_t u16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The song stream back into instruments and events (already checked by the loader).
bool decodeSong(const std::vector<uint8_t>& bytes, CompiledSong& song) {
  if (bytes.size() < 4) return false;
  size_t count = u16(bytes, 0);
  song.tempo = u16(bytes, 2);
  size_t at = 4;
  // The 4 added to the table of event counts is the INST marker, stepped over below; the size test
  // for the patches adds 4 in the same way for SONG.
  if (bytes.size() < at + 2 * count + 4) return false;
  std::vector<size_t> events(count);
  for (size_t i = 0; i < count; ++i, at += 2) events[i] = u16(bytes, at);
  at += 4;  // INST
  if (bytes.size() < at + count * PATCH_PARAM_COUNT + 4) return false;
  for (size_t i = 0; i < count; ++i, at += PATCH_PARAM_COUNT)
    song.params.emplace_back(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at + PATCH_PARAM_COUNT));
  at += 4;  // SONG
  uint32_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t n = events[i];
    // A track is stored in columns: n two-byte tick deltas, then n bytes, then n bytes, 4n in all.
    // With n = 3 the deltas fill bytes 0..5, the second column 6..8 and the third 9..11.
    if (bytes.size() < at + 4 * n) return false;
    std::vector<SongEvent> track;
    uint32_t tick = 0;
    for (size_t k = 0; k < n; ++k) {
      tick += u16(bytes, at + 2 * k);
      track.push_back({tick, bytes[at + 2 * n + k], bytes[at + 3 * n + k]});
    }
    last = std::max(last, tick);
    at += 4 * n;
    song.tracks.push_back(track);
  }
  // Blank names, one per instrument, so that names[i] is valid for each patch even when no names
  // are known.
  song.names.resize(count);
  // Rounds up to whole bars: a last event at exactly TICKS_PER_BAR gives 1 bar, one tick later
  // gives 2. A song without events comes to 0 and is raised to 1.
  song.bars = static_cast<int>((last + TICKS_PER_BAR - 1) / TICKS_PER_BAR);
  if (song.bars == 0) song.bars = 1;
  return true;
}

// The upper half is widened before the shift, since a uint16_t would be promoted to a signed int
// and could shift into its sign bit.
uint32_t u32(const std::vector<uint8_t>& bytes, size_t at) {
  return u16(bytes, at) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16;
}

// A second-version stream back into its time, instruments, events and lanes (already
// checked by the loader: player/moving_song_layout.h).
bool decodeMovingSong(const std::vector<uint8_t>& bytes, CompiledSong& song) {
  if (bytes.size() < MOVING_HEADER_BYTES) return false;
  song.moving = true;
  const size_t count = u16(bytes, 4);
  song.ticksPerBeat = u16(bytes, 6);
  song.gain = u16(bytes, 8);
  const size_t tempos = u16(bytes, 10), metres = u16(bytes, 12);
  size_t at = MOVING_HEADER_BYTES;
  // This one test covers the tempo points, metres, track headers, INST marker and patches, so the
  // loops down to the patches need none of their own. Events and lane points vary in number per
  // track and are tested track by track.
  if (bytes.size() < at + tempos * MOVING_TEMPO_POINT_BYTES + metres * MOVING_METRE_BYTES +
                         count * MOVING_TRACK_HEADER_BYTES + MOVING_MARKER_BYTES + count * PATCH_PARAM_COUNT)
    return false;
  for (size_t i = 0; i < tempos; ++i, at += MOVING_TEMPO_POINT_BYTES)
    song.tempos.push_back({u32(bytes, at), u16(bytes, at + 4), bytes[at + 6] == MOVING_RAMP});
  for (size_t i = 0; i < metres; ++i, at += MOVING_METRE_BYTES)
    song.metres.push_back({u32(bytes, at), bytes[at + 4], bytes[at + 5]});
  // The whole beats per minute of the first tempo point, with the fraction dropped: 12050 gives
  // 120. The full values stay in song.tempos.
  song.tempo = song.tempos.empty() ? 0 : static_cast<int>(song.tempos[0].centiBpm / 100);
  std::vector<size_t> events(count), points(count);
  for (size_t i = 0; i < count; ++i, at += MOVING_TRACK_HEADER_BYTES) {
    events[i] = u16(bytes, at);
    points[i] = u16(bytes, at + 2);
    song.swing.push_back(u16(bytes, at + 4));
  }
  at += MOVING_MARKER_BYTES;  // INST
  for (size_t i = 0; i < count; ++i, at += PATCH_PARAM_COUNT)
    song.params.emplace_back(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at + PATCH_PARAM_COUNT));
  at += MOVING_MARKER_BYTES;  // SONG
  uint64_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    if (bytes.size() < at + events[i] * MOVING_EVENT_BYTES) return false;
    std::vector<SongEvent> track;
    uint32_t tick = 0;
    for (size_t k = 0; k < events[i]; ++k, at += MOVING_EVENT_BYTES) {
      // Event ticks are stored as deltas and add up within a track, while the lane points further
      // down hold absolute ticks.
      tick += u32(bytes, at);
      track.push_back({tick, bytes[at + 4], bytes[at + 5], bytes[at + 6], u16(bytes, at + 8)});
    }
    last = std::max<uint64_t>(last, tick);
    song.tracks.push_back(track);
  }
  at += MOVING_MARKER_BYTES;  // AUTO
  song.points.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (bytes.size() < at + points[i] * MOVING_POINT_BYTES) return false;
    for (size_t k = 0; k < points[i]; ++k, at += MOVING_POINT_BYTES) {
      song.points[i].push_back({u32(bytes, at), bytes[at + 4], bytes[at + 5] == MOVING_RAMP, u16(bytes, at + 6)});
      // The extra tick makes a point that lies on a bar line count the bar it opens. With bars of
      // 384 ticks, a point at 384 gives two bars, where an event at 384 gives one.
      last = std::max<uint64_t>(last, song.points[i].back().tick + 1);
    }
  }
  // The song's bars: through its metres, to the bar that holds its last event.
  uint64_t start = 0;
  uint32_t bar = 0;
  size_t section = 0;
  // Adds bar lengths until the last tick is covered, moving to the next metre once its bar is
  // reached. With 96 ticks a beat, 4 beats from bar 0, 3 beats from bar 2 and a last tick of 800,
  // the starts run 384, 768, 1056, so the song has 3 bars. Without metres a bar has 4 beats.
  while (start < last) {
    while (section + 1 < song.metres.size() && song.metres[section + 1].bar <= bar) ++section;
    start += uint64_t{song.metres.empty() ? 4 : song.metres[section].beats} * song.ticksPerBeat;
    ++bar;
  }
  song.bars = static_cast<int>(std::max<uint32_t>(bar, 1));
  song.names.resize(count);
  return true;
}

// Song bytes may hold parameter bytes above 100, which the player reads as values above
// 1.0; a source takes 0..100 only, so a patch holding one is refused rather than written
// into a source that would not compile (or changed behind the musician's back).
bool sourceCanHold(const CompiledSong& song, std::string& problem) {
  for (size_t i = 0; i < song.params.size(); ++i)
    for (size_t p = 0; p < song.params[i].size() && p < PARAM_COUNT; ++p) {
      // Stops at the first byte that is too large, so the message names one patch and one
      // parameter even when more are out of range.
      if (song.params[i][p] <= STORED_BYTE_MAX) continue;
      problem = "patch " + std::to_string(i) + (song.names[i].empty() ? "" : " (" + song.names[i] + ")") +
                ": " + PARAM_NAMES[p] + " byte " + std::to_string(song.params[i][p]) +
                " is above 100, which a source cannot hold";
      return false;
    }
  return true;
}

// A song file compiled (a source) or decoded (song bytes); false with a message.
bool loadCompiled(const std::string& path, const std::vector<std::string>& folders,
                  CompiledSong& song, std::string& problem) {
  std::vector<uint8_t> content;
  if (!readSongFile(path, content, problem)) {
    // The callers look for this prefix followed by "cannot read" to choose between the two exit
    // codes, so the wording here and their tests must change together.
    problem = "songtool: " + problem;
    return false;
  }
  if (looksLikeSongSource(content)) {
    try {
      ParseOptions options;
      options.libraryFolders = folders;
      for (const std::string& folder : libraryFoldersFor(path)) options.libraryFolders.push_back(folder);
      // Parsing and compiling report trouble by throwing SongError; it is turned into a message
      // here, so callers deal with a false return alone.
      song = compileSong(parseSong(std::string(content.begin(), content.end()), options));
    } catch (const SongError& error) {
      problem = songMessage(path, error, "error");
      return false;
    }
    return true;
  }
  LoadedSong loaded;
  if (!loadSongContent(content, path, loaded, problem, folders)) return false;
  // The two stream versions have different headers and event layouts, so the version must be known
  // before either decoder touches the bytes.
  const bool moving = isMovingSong(loaded.bytes.data(), static_cast<uint32_t>(loaded.bytes.size()));
  if (moving ? !decodeMovingSong(loaded.bytes, song) : !decodeSong(loaded.bytes, song)) {
    problem = path + ": error: not a song stream";
    return false;
  }
  // Song bytes carry no names; the embedded song's are known.
  std::vector<std::string> names = embeddedSongNames(loaded.bytes.data(),
                                                     static_cast<uint32_t>(loaded.bytes.size()));
  // Names are matched to patches by position, so a list of another length is dropped and the blank
  // names from the decoder stay.
  if (names.size() == song.names.size()) song.names = names;
  return true;
}

}  // namespace

int songFromMidi(const std::string& midiPath, const std::vector<std::string>& patches,
                 bool byChannel, const std::string& out) {
  MidiImportOptions options;
  options.byChannel = byChannel;
  std::vector<std::string> dirs;
  for (const std::string& item : patches) {
    // The error code picks the overload that does not throw. A path that cannot be examined counts
    // as no folder and goes on to be opened as a file, where the failure gets its message.
    std::error_code ignored;
    if (fs::is_directory(item, ignored)) {
      dirs.push_back(item);
      continue;
    }
    std::string problem;
    if (fs::path(item).extension() == ".ttl") {
      // Presets saved from the plugin (brsynth.lv2), by their labels.
      std::vector<uint8_t> content;
      if (!readBoundedFile(item, MAX_SOURCE_BYTES, "a preset file", content, problem)) {
        std::fprintf(stderr, "songtool: %s\n", problem.c_str());
        return EXIT_FILE;
      }
      if (!readLv2Presets(std::string(content.begin(), content.end()), options.patches, problem)) {
        std::fprintf(stderr, "songtool: %s: %s\n", item.c_str(), problem.c_str());
        return EXIT_BAD_INPUT;
      }
      continue;
    }
    CompiledSong song;
    if (!loadCompiled(item, {}, song, problem)) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      // rfind with position 0 is a test for a prefix: the exit code is read back from the message
      // that loadCompiled built.
      return problem.rfind("songtool: cannot read", 0) == 0 ? EXIT_FILE : EXIT_BAD_INPUT;
    }
    if (!sourceCanHold(song, problem)) {
      std::fprintf(stderr, "songtool: %s: %s\n", item.c_str(), problem.c_str());
      return EXIT_BAD_INPUT;
    }
    // Patches are added in the order of the arguments and, within a song, by slot.
    for (size_t i = 0; i < song.params.size(); ++i)
      options.patches.push_back({song.names[i], song.params[i]});
  }
  options.libraryFolders = dirs;
  for (const std::string& folder : libraryFoldersFor(out)) options.libraryFolders.push_back(folder);
  options.heading = "From " + fs::path(midiPath).filename().string() + ".";
  if (!dirs.empty()) {
    std::string flags;
    // The folders are recorded as flags in the source's heading, so a reader of the source can see
    // how to find its patches again: one folder named lib adds " --patches lib".
    for (const std::string& dir : dirs) flags += " --patches " + dir;
    options.heading += " Its library patches are found with songtool" + flags + ".";
  }

  std::vector<uint8_t> bytes;
  std::string problem;
  if (!readBoundedFile(midiPath, MAX_MIDI_BYTES, "an imported MIDI file", bytes, problem)) {
    std::fprintf(stderr, "songtool: %s\n", problem.c_str());
    return EXIT_FILE;
  }
  MidiImport imported = importMidi(bytes, options);
  if (!imported.ok) {
    std::fprintf(stderr, "%s: error: %s\n", midiPath.c_str(), imported.error.c_str());
    return EXIT_BAD_INPUT;
  }
  // Notes tell what the import reported without failing; they leave the exit code at 0.
  for (const std::string& report : imported.reports)
    std::fprintf(stderr, "%s: note: %s\n", midiPath.c_str(), report.c_str());
  if (!writeFileWhole(out, imported.source.data(), imported.source.size(), problem)) {
    std::fprintf(stderr, "songtool: %s\n", problem.c_str());
    return EXIT_FILE;
  }
  return 0;
}

int songToMidi(const std::string& songPath, const std::vector<std::string>& patchFolders,
               const std::string& out) {
  CompiledSong song;
  std::string problem;
  if (!loadCompiled(songPath, patchFolders, song, problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return problem.rfind("songtool: cannot read", 0) == 0 ? EXIT_FILE : EXIT_BAD_INPUT;
  }
  MidiExport exported = exportMidi(song);
  // The exporter signals failure by a non-empty error text, where the importer has an ok flag.
  if (!exported.error.empty()) {
    std::fprintf(stderr, "%s: error: %s\n", songPath.c_str(), exported.error.c_str());
    return EXIT_BAD_INPUT;
  }
  for (const std::string& report : exported.reports)
    std::fprintf(stderr, "%s: note: %s\n", songPath.c_str(), report.c_str());
  if (!writeFileWhole(out, exported.bytes.data(), exported.bytes.size(), problem)) {
    std::fprintf(stderr, "songtool: %s\n", problem.c_str());
    return EXIT_FILE;
  }
  return 0;
}
