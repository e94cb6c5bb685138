// brrender: renders a song file, or the embedded song, to a WAV file from the command
// line, the same way the player's export does.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "player/versioned_song.h"
#include "app/wav_writer.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "player/song_check.h"
#include "runtime/float_mode.h"
#include "song/lumentide.h"
#include "synth/instrument.h"
#include "synth/params.h"
#include "tools/common/song_file.h"
#include "tools/common/tool_guard.h"
#include "tools/common/whole_number.h"

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_OK = 0;
constexpr int EXIT_OUTPUT_FAILED = 1;  // the output could not be written
constexpr int EXIT_BAD_INPUT = 2;      // bad options, bad song file, existing output
constexpr char EMBEDDED_OUTPUT[] = "lumentide.wav";
// Blocks written at once: about 3 s of sound, 0.5 MB, twice that held.
constexpr uint32_t STRETCH_BLOCKS = 256;

// The player lives until the process ends, which reclaims it; held here rather than on
// main's stack so that a leak checker sees it in use.
Player* player = nullptr;

constexpr char USAGE[] =
    "Usage: brrender [options] [SONG]\n"
    "Renders SONG (song bytes from songtool --bin or a song source, told apart by\n"
    "their content; default: the embedded song) to a 16-bit stereo 44,100 Hz WAV file.\n"
    "\n"
    "Options:\n"
    "  -o FILE        output file (default: lumentide.wav for the embedded song,\n"
    "                 else SONG's file name with .wav for its extension, in the\n"
    "                 current folder); - for standard output\n"
    "  --force        replace an existing output file (through a link, the file it\n"
    "                 names), or write into a device or a pipe (-o /dev/null)\n"
    "  --seconds S    render S seconds instead of the song's length\n"
    "  --seed N       seed the random details with N (0..18446744073709551615):\n"
    "                 equal seeds give equal files\n"
    "  --solo N|NAME  hear only instrument slot N (0..31) or the patch named NAME;\n"
    "                 repeat for several\n"
    "  --mute N|NAME  silence an instrument; repeatable, applied after --solo\n"
    "  --threads N    render on N threads (default: one per processor); every\n"
    "                 count gives the same file\n"
    "  --help         show this text\n"
    "\n"
    "Exit codes: 0 done, 1 the output could not be written, 2 bad options, a bad\n"
    "song file or an existing output without --force.\n";

struct Options {
  std::optional<std::string> song;
  std::optional<std::string> output;
  std::optional<double> seconds;
  std::optional<uint64_t> seed;
  std::vector<std::string> solo;  // slot numbers or patch names, resolved once loaded
  std::vector<std::string> mute;
  uint32_t threads = platformProcessorCount();
  bool force = false;
  bool help = false;
};

[[noreturn]] void fail(int code, const std::string& message) {
  std::fprintf(stderr, "brrender: %s\n", message.c_str());
  std::exit(code);
}

[[noreturn]] void usageError(const std::string& message) {
  fail(EXIT_BAD_INPUT, message + " (see brrender --help)");
}

std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

std::string secondsText(float seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(seconds));
  return text;
}

std::optional<double> parseSeconds(const char* text) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  bool whole = end != text && *end == '\0' && errno == 0;
  if (!whole || !std::isfinite(value) || value < 0.0 || !std::isfinite(static_cast<float>(value)))
    return std::nullopt;
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) usageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      if (options.song) usageError("more than one song given");
      options.song = arg;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "-o") {
      options.output = value("-o");
      if (options.output->empty()) usageError("-o needs a file name");
    } else if (arg == "--seconds") {
      const char* text = value("--seconds");
      options.seconds = parseSeconds(text);
      if (!options.seconds) usageError("--seconds needs a number of seconds, not " + inQuotes(text));
    } else if (arg == "--seed") {
      const char* text = value("--seed");
      options.seed = parseWholeNumber(text);
      if (!options.seed) usageError("--seed needs a whole number, not " + inQuotes(text));
    } else if (arg == "--solo" || arg == "--mute") {
      std::string text = value(arg.c_str());
      bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
      if (text.empty() || (number && !parseWholeNumber(text, MAX_INSTRUMENTS - 1)))
        usageError(arg + " needs an instrument slot 0..31 or a patch name, not " + inQuotes(text));
      (arg == "--solo" ? options.solo : options.mute).push_back(text);
    } else if (arg == "--threads") {
      const char* text = value("--threads");
      std::optional<uint64_t> threads = parseWholeNumber(text, UINT32_MAX);
      if (!threads || *threads < 1) usageError("--threads needs a whole number from 1, not " + inQuotes(text));
      options.threads = static_cast<uint32_t>(*threads);
    } else {
      usageError("unknown option " + inQuotes(arg));
    }
  }
  return options;
}

std::string defaultOutput(const std::optional<std::string>& song) {
  if (!song) return EMBEDDED_OUTPUT;
  fs::path name = fs::path(*song).filename();
  if (name.empty() || name == "." || name == "..") name = "song";
  name.replace_extension(".wav");
  return name.string();
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Where the WAV goes: a new file written under a temporary name beside its final one and
// moved into place only complete, or a stream (standard output, a character device, a
// pipe) written as it comes.
struct Output {
  std::string name;       // as given, for messages
  std::string final;      // the file moved into place: a link's own file when replacing
  std::string temporary;  // empty for a stream
  int fd = -1;
  int ticket = -1;
  bool replace = false;   // the final file exists and --force replaces it
  int error = 0;          // of the write that failed
};

[[noreturn]] void cannotCreate(const std::string& name, int error) {
  fail(EXIT_OUTPUT_FAILED, "cannot create a file beside " + inQuotes(name) + ": " + reasonOf(error));
}

// Decided before anything renders: a name that may not be written is refused at once.
// --force replaces a regular file only (through a link, the file it names: the link
// stays) and writes into a character device or a pipe; anything else that exists is
// refused, as is any existing name without --force.
Output openOutput(const std::string& name, bool force) {
  Output output;
  output.name = name;
  if (name == "-") {
    output.fd = STDOUT_FILENO;
    return output;
  }
  struct stat entry;
  if (lstat(name.c_str(), &entry) == 0) {
    if (!force) fail(EXIT_BAD_INPUT, inQuotes(name) + " exists (use --force to replace it)");
    struct stat named;
    if (stat(name.c_str(), &named) != 0)
      fail(EXIT_BAD_INPUT, inQuotes(name) + " is a link to nothing (" + reasonOf(errno) + ")");
    if (S_ISCHR(named.st_mode) || S_ISFIFO(named.st_mode)) {
      int fd;
      do {
        fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      } while (fd < 0 && errno == EINTR);
      struct stat opened;
      if (fd < 0) fail(EXIT_OUTPUT_FAILED, "cannot write to " + inQuotes(name) + ": " + reasonOf(errno));
      if (fstat(fd, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode)))
        fail(EXIT_OUTPUT_FAILED, inQuotes(name) + " changed while it was opened");
      output.fd = fd;
      return output;
    }
    if (S_ISDIR(named.st_mode)) fail(EXIT_BAD_INPUT, inQuotes(name) + " is a folder");
    if (!S_ISREG(named.st_mode))
      fail(EXIT_BAD_INPUT, inQuotes(name) + " is neither a file, a device nor a pipe");
    char resolved[PATH_MAX];
    if (!realpath(name.c_str(), resolved)) cannotCreate(name, errno);
    output.final = resolved;
    output.replace = true;
  } else if (errno != ENOENT) {
    cannotCreate(name, errno);
  } else {
    output.final = name;
  }
  output.fd = createTemporaryBeside(output.final, output.temporary, output.ticket);
  if (output.fd < 0) cannotCreate(name, errno);
  return output;
}

[[noreturn]] void writeFailed(Output& output, int error) {
  if (!output.temporary.empty()) {
    close(output.fd);
    unlink(output.temporary.c_str());
    forgetOnSignal(output.ticket);
  }
  fail(EXIT_OUTPUT_FAILED, "cannot write " + inQuotes(output.name) + ": " + reasonOf(error));
}

void writeOutput(Output& output, const void* bytes, size_t size) {
  if (!writeAll(output.fd, bytes, size)) writeFailed(output, errno);
}

// A file is synced, closed and moved into place; a stream only ends.
void finishOutput(Output& output, bool force) {
  if (output.temporary.empty()) {
    if (output.fd != STDOUT_FILENO && close(output.fd) != 0 && errno != EINTR) writeFailed(output, errno);
    return;
  }
  if (fsync(output.fd) != 0) writeFailed(output, errno);
  int fd = output.fd;
  output.fd = -1;
  if (close(fd) != 0 && errno != EINTR) writeFailed(output, errno);
  bool moved = output.replace ? std::rename(output.temporary.c_str(), output.final.c_str()) == 0
                              : platformRenameFile(output.temporary.c_str(), output.final.c_str(), false);
  int error = errno;
  if (!moved) unlink(output.temporary.c_str());
  forgetOnSignal(output.ticket);
  if (moved) return;
  if (!output.replace && exists(output.final))
    fail(EXIT_BAD_INPUT, inQuotes(output.name) + (force ? " appeared while rendering" : " exists (use --force to replace it)"));
  fail(EXIT_OUTPUT_FAILED, "cannot create " + inQuotes(output.name) + ": " + reasonOf(error));
}

bool contains(const std::vector<uint32_t>& slots, uint32_t slot) {
  for (uint32_t s : slots)
    if (s == slot) return true;
  return false;
}

// Every instrument named by --solo or --mute, by slot or patch name, must be in the song.
void resolveSlots(const Player& player, const Options& options, const std::string& songName,
                  const std::vector<std::string>& names, std::vector<uint32_t>& solo,
                  std::vector<uint32_t>& mute) {
  for (auto [given, slots] : {std::pair{&options.solo, &solo}, std::pair{&options.mute, &mute}}) {
    for (const std::string& text : *given) {
      std::string problem;
      int slot = instrumentSlot(text, names, player.instrumentCount, problem);
      if (slot >= 0 && !player.instruments[slot])
        problem = "no instrument in slot " + text;
      if (slot < 0 || !problem.empty()) fail(EXIT_BAD_INPUT, songName + ": " + problem);
      slots->push_back(static_cast<uint32_t>(slot));
    }
  }
}

// A silenced instrument (the player's mask) still takes every note, so each random
// draw of the other instruments stays where it is in the full mix, and a solo render is
// exactly that instrument's share of the mix; it is not rendered.
void applySoloAndMute(Player& player, const std::vector<uint32_t>& solo,
                      const std::vector<uint32_t>& mute) {
  uint32_t silenced = 0;
  for (uint32_t slot = 0; slot < player.instrumentCount; ++slot) {
    bool heard = solo.empty() || contains(solo, slot);
    if (contains(mute, slot)) heard = false;
    if (!heard && player.instruments[slot]) silenced |= 1u << slot;
  }
  silenceSlots(player, silenced);
}

}  // namespace

int main(int argc, char** argv) {
  guardTool("brrender");
  Options options = parseOptions(argc, argv);
  if (options.help) {
    std::fputs(USAGE, stdout);
    return EXIT_OK;
  }

  std::string songName = options.song ? inQuotes(*options.song) : "the embedded song";
  LoadedSong loaded;
  const uint8_t* song = LUMENTIDE_SONG;
  uint32_t songSize = LUMENTIDE_SONG_SIZE;
  if (options.song) {
    std::string problem;
    if (!loadSongFile(*options.song, loaded, problem)) fail(EXIT_BAD_INPUT, problem);
    for (const std::string& warning : loaded.warnings)
      std::fprintf(stderr, "brrender: %s\n", warning.c_str());
    song = loaded.bytes.data();
    songSize = static_cast<uint32_t>(loaded.bytes.size());
  } else if (!options.solo.empty() || !options.mute.empty()) {
    loaded.names = embeddedSongNames(song, songSize);
  }

  std::string outputName = options.output ? *options.output : defaultOutput(options.song);
  setFloatMode(PLAYER_FLOAT_MODE);
  bool loadedWhole = false;
  player = createSongPlayer(song, songSize,
                            options.seed ? seededSource(*options.seed) : MACHINE_COUNTER,
                            &loadedWhole, loadVersionedSong);
  if (!player || !loadedWhole) fail(EXIT_OUTPUT_FAILED, "out of memory");
  std::vector<uint32_t> solo, mute;
  resolveSlots(*player, options, songName, loaded.names, solo, mute);
  applySoloAndMute(*player, solo, mute);

  float length = options.seconds ? static_cast<float>(*options.seconds) : songLength(*player);
  if (!std::isfinite(length))
    fail(EXIT_BAD_INPUT, songName + ": the song's length is not finite (is its tempo 0?)");
  if (songBlockCount(*player, length) == 0)
    fail(EXIT_BAD_INPUT, songName + ": " + secondsText(length) + " is too long to render");

  Output output = openOutput(outputName, options.force);
  // The header with its sizes filled in: the length is known before the first sample, so
  // a stream that cannot seek back gets a whole file too.
  uint8_t header[WAV_HEADER_BYTES];
  fillWavHeader(header, songPcmBytes(*player, length));
  writeOutput(output, header, sizeof header);
  // The samples go out a stretch at a time, so memory stays the same for any length.
  auto sink = [](void* context, const int16_t* values, uint32_t count) {
    Output& output = *static_cast<Output*>(context);
    if (writeAll(output.fd, values, size_t{count} * sizeof(int16_t))) return true;
    output.error = errno;
    return false;
  };
  if (!streamSong(*player, length, STRETCH_BLOCKS, sink, &output, platformShowProgress, options.threads))
    writeFailed(output, output.error ? output.error : ENOMEM);
  finishOutput(output, options.force);
  return EXIT_OK;
}
