// songtool: compiles a readable song source into the player's song stream, as a C++
// source for the program and optionally as a raw stream file.
#include <cstdio>
#include <sstream>
#include <string>

#include "midi_command.h"
#include "param_doc.h"
#include "song_cost.h"
#include "tools/common/song_file.h"
#include "song_source.h"
#include "song_stream.h"
#include "instrument_levels.h"
#include "sound_traps.h"
#include "tools/common/tool_guard.h"
#include "tools/common/whole_file.h"
#include "song_watch.h"
#include "synth/params.h"

namespace {

// Files that cannot be read or written also end with 1; 2 is kept for errors in the content
// itself. The last line of the usage text states these codes, so they change together.
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_SOURCE_ERROR = 2;

// Goes to standard output when asked for and to standard error after a mistake. It quotes the
// defaults of --symbol and --header, which are set at the top of main, and the 20 dB of BURIED_DB;
// a change to any of them belongs here too.
const char* const USAGE =
    "usage: songtool SOURCE [-o OUT.cpp] [--bin OUT.song] [--symbol NAME] [--header PATH] "
    "[--stats] [--check]\n"
    "       songtool --watch SOURCE --bin OUT.song\n"
    "       songtool --explain PARAMETER [BYTE]\n"
    "       songtool --parameters-doc OUT.md\n"
    "       songtool --from-midi FILE.mid [--patches SONG|DIR|PRESETS.ttl] [--by-channel]\n"
    "                -o OUT.song\n"
    "       songtool --to-midi SONG -o OUT.mid\n"
    "  -o OUT.cpp      write the stream as a C++ source defining NAME[] and NAME_SIZE\n"
    "  --bin OUT.song  write the raw stream (for brrender)\n"
    "  --symbol NAME   array name in the C++ source (default LUMENTIDE_SONG)\n"
    "  --header PATH   header the C++ source includes (default song/lumentide.h)\n"
    "  --stats         print events, note range and last tick of every track, and each\n"
    "                  instrument's share of the song's bytes after xz -9e\n"
    "  --check         only check the source (errors and warnings), and render it to\n"
    "                  warn where a sound hides: a modulation route that closes a filter,\n"
    "                  silences the oscillator or moves the pitch past x0.5..x2, an\n"
    "                  instrument that clips alone or plays 20 dB below the mix\n"
    "  --watch SOURCE  compile SOURCE again on every save and write OUT.song whole (a\n"
    "                  save with an error keeps the last song); until a signal ends it\n"
    "  --patches DIR   look for library patches in DIR first (repeatable; then the\n"
    "                  source's patches/ folder and the project's song/patches/)\n"
    "  --explain P [B] what parameter P controls, its unit and values (of byte B)\n"
    "  --parameters-doc OUT.md  write the parameter reference (docs/parameters.md)\n"
    "  --from-midi FILE.mid  write song source from a MIDI file (formats 0 and 1):\n"
    "                  one instrument per track, notes on the sixteenth grid; --patches\n"
    "                  takes patches by name from a SONG or the plugin's saved presets\n"
    "                  (PRESETS.ttl, by label), or library patches from a DIR\n"
    "  --by-channel    with --from-midi: one instrument per MIDI channel\n"
    "  --to-midi SONG  write SONG as a MIDI file, one named track per instrument\n"
    "Warnings go to standard error as FILE:LINE: warning: ...\n"
    "Exit codes: 0 done, 1 usage or file error, 2 error in the source or a bad MIDI file.\n";

// "songs/dawn.txt" gives "dawn.txt"; a path without a slash comes back whole, and one ending in a
// slash gives an empty string.
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printStats(const CompiledSong& song, size_t bytes) {
  std::printf("%zu instruments, tempo %d, %d bars, %zu bytes\n", song.params.size(), song.tempo,
              song.bars, bytes);
  size_t total = 0;
  for (size_t i = 0; i < song.tracks.size(); ++i) {
    const auto& track = song.tracks[i];
    total += track.size();
    // Both start outside the MIDI note range 0..127, so the first event sets low and high alike. A
    // track without events keeps these values, which is why the range is printed only for tracks
    // that have some.
    int low = 128, high = -1;
    for (const SongEvent& event : track) {
      if (event.note < low) low = event.note;
      if (event.note > high) high = event.note;
    }
    std::printf("track %2zu %-8s %5zu events", i, song.names[i].c_str(), track.size());
    if (!track.empty()) std::printf("  notes %d..%d  last tick %u", low, high, track.back().tick);
    std::printf("\n");
  }
  std::printf("%zu events\n", total);
  // The compressed size of the whole stream is the base of the percentages below: an instrument
  // whose removal saves 300 of 6000 bytes shows 5.0 %. Since xz also exploits repeats between
  // instruments, the shares need not add up to 100.
  const size_t compressed = xzSize(encodeSong(song));
  std::printf("%zu bytes after xz -9e; without each instrument, raw and xz bytes fewer:\n", compressed);
  for (const InstrumentCost& cost : instrumentCosts(song))
    std::printf("  %-8s %6zu %6ld  %5.1f %%\n", cost.name.c_str(), cost.raw, cost.compressed,
                100.0 * static_cast<double>(cost.compressed) / static_cast<double>(compressed));
}

}  // namespace

// Reads all arguments first, then picks one mode in a fixed order: MIDI conversion, --explain,
// --parameters-doc, --watch, and last the plain compile. Each mode checks its own combination of
// options and returns, so the code further down can rely on the earlier modes being ruled out.
int main(int argc, char** argv) {
  guardTool("songtool");
  // An empty string stands for an option not given, so passing an empty value has the same effect
  // as leaving the option out.
  std::string source, cppOut, binOut, symbol = "LUMENTIDE_SONG", header = "song/lumentide.h";
  std::string docOut, explain, explainByte, fromMidi, toMidi;
  std::vector<std::string> patchFolders;
  bool stats = false, check = false, byChannel = false, watch = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read a value as an option.
    // It fails only at the end of the line; a value starting with '-' is accepted as it is. When
    // an option is repeated, the last value stays.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "-o") {
      ok = value(cppOut);
    } else if (arg == "--bin") {
      ok = value(binOut);
    } else if (arg == "--symbol") {
      ok = value(symbol);
    } else if (arg == "--header") {
      ok = value(header);
    } else if (arg == "--stats") {
      stats = true;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--watch") {
      watch = true;
      // The watched file fills the same variable as a plain SOURCE, so giving both is refused in
      // either order: here when the source came first, and in the last branches when it comes
      // after.
      ok = source.empty() && value(source);
    } else if (arg == "--patches") {
      std::string folder;
      ok = value(folder);
      // Without a value this adds an empty folder, but the check after the branches returns before
      // the list is used.
      patchFolders.push_back(folder);
    } else if (arg == "--from-midi") {
      ok = value(fromMidi);
    } else if (arg == "--to-midi") {
      ok = value(toMidi);
    } else if (arg == "--by-channel") {
      byChannel = true;
    } else if (arg == "--parameters-doc") {
      ok = value(docOut);
    } else if (arg == "--explain") {
      ok = value(explain);
      // The byte is optional, so the next argument is taken as one unless it starts with '-',
      // which leaves following options to the loop.
      if (ok && i + 1 < argc && argv[i + 1][0] != '-') explainByte = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && source.empty()) {
      // Only the first plain argument lands here; a second one finds source filled and is reported
      // as bad.
      source = arg;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "songtool: bad argument '%s'\n%s", arg.c_str(), USAGE);
      return EXIT_USAGE;
    }
  }
  // The output path comes from -o, which fills cppOut in every mode. The MIDI or song file is the
  // value of its own option, so a separate SOURCE is an error, as is asking for both directions at
  // once.
  if (!fromMidi.empty() || !toMidi.empty()) {
    if (!source.empty() || cppOut.empty() || (!fromMidi.empty() && !toMidi.empty())) {
      std::fprintf(stderr, "songtool: --from-midi and --to-midi take one file and -o OUT\n%s", USAGE);
      return EXIT_USAGE;
    }
    // Exactly one of the two is set by now, so an empty fromMidi means --to-midi. The result of
    // the conversion becomes the exit code.
    return fromMidi.empty() ? songToMidi(toMidi, patchFolders, cppOut)
                            : songFromMidi(fromMidi, patchFolders, byChannel, cppOut);
  }
  if (!explain.empty()) {
    if (!source.empty() || !docOut.empty()) {
      std::fprintf(stderr, "songtool: --explain takes no source\n%s", USAGE);
      return EXIT_USAGE;
    }
    return explainParameter(explain, explainByte);
  }
  if (!docOut.empty()) {
    if (!source.empty()) {
      std::fprintf(stderr, "songtool: --parameters-doc takes no source\n%s", USAGE);
      return EXIT_USAGE;
    }
    std::string doc = parametersDoc(), problem;
    if (!writeFileWhole(docOut, doc.data(), doc.size(), problem)) {
      std::fprintf(stderr, "songtool: %s\n", problem.c_str());
      return EXIT_USAGE;
    }
    return 0;
  }
  if (source.empty()) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  if (watch) {
    // The raw stream is the only output of watching, so --bin is required and the other outputs
    // and checks are refused before the watch starts.
    if (binOut.empty() || !cppOut.empty() || stats || check) {
      std::fprintf(stderr, "songtool: --watch writes --bin OUT.song only\n%s", USAGE);
      return EXIT_USAGE;
    }
    return watchSong(source, binOut, patchFolders);
  }
  // --stats and --check count as work of their own, so either is enough without an output file.
  if (cppOut.empty() && binOut.empty() && !stats && !check) {
    std::fprintf(stderr, "songtool: nothing to write: give -o, --bin, --stats or --check\n%s",
                 USAGE);
    return EXIT_USAGE;
  }

  std::vector<uint8_t> content;
  std::string problem;
  if (!readSongFile(source, content, problem)) {
    std::fprintf(stderr, "songtool: %s\n", problem.c_str());
    return EXIT_USAGE;
  }

  std::vector<uint8_t> bytes;
  CompiledSong song;
  try {
    // Parsing, compiling, encoding and checking share one try block: a SongError from any of them
    // ends with code 2 before an output file is written, which leaves earlier outputs as they
    // were.
    ParseOptions options;
    options.libraryFolders = patchFolders;
    // Appended after the --patches folders, so those keep their place at the front of the list.
    for (const std::string& folder : libraryFoldersFor(source)) options.libraryFolders.push_back(folder);
    const SongSource parsed = parseSong(std::string(content.begin(), content.end()), options);
    song = compileSong(parsed);
    bytes = encodeSong(song);
    if (check) {
      addSoundTraps(parsed, song.warnings);
      // Needs the encoded bytes because it renders the song. Both checks append to the warnings
      // the compile left, so the loop below prints them all together.
      addLevelWarnings(parsed, bytes, song.warnings);
    }
  } catch (const SongError& error) {
    std::fprintf(stderr, "%s\n", songMessage(source, error, "error").c_str());
    return EXIT_SOURCE_ERROR;
  }
  // Warnings leave the exit code alone: a song that only has warnings is still written and ends
  // with 0.
  for (const SongError& warning : song.warnings)
    std::fprintf(stderr, "%s\n", songMessage(source, warning, "warning").c_str());

  if (stats) printStats(song, bytes.size());
  // The stream goes out before the C++ source, so when writing the latter fails, a new OUT.song is
  // already in place.
  if (!binOut.empty() && !writeFileWhole(binOut, bytes.data(), bytes.size(), problem)) {
    std::fprintf(stderr, "songtool: %s\n", problem.c_str());
    return EXIT_USAGE;
  }
  if (!cppOut.empty()) {
    // Only the file name is passed on, so the generated text does not depend on the folder the
    // source was given in.
    std::string cpp = songAsCpp(bytes, symbol, header, baseName(source));
    if (!writeFileWhole(cppOut, cpp.data(), cpp.size(), problem)) {
      std::fprintf(stderr, "songtool: %s\n", problem.c_str());
      return EXIT_USAGE;
    }
  }
  return 0;
}
