// songreport: renders a song at a fixed seed, the whole mix and each instrument soloed
// (all from one render, as brrender --seed renders them), and writes into a folder what a musician mixing it needs to see:
// report.txt (levels per instrument and per bar, integrated loudness), spectrogram.png
// and lanes.png (the per-bar level of each instrument).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/song_player.h"
#include "app/wav_writer.h"
#include "player/moving_song.h"
#include "player/tempo_map.h"
#include "player/versioned_song.h"
#include "player/player.h"
#include "player/song_check.h"
#include "player/song_clock.h"
#include "platform/posix/posix_platform.h"
#include "runtime/float_mode.h"
#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "song/lumentide.h"
#include "tools/songreport/lane_chart.h"
#include "tools/songreport/levels.h"
#include "tools/songreport/loudness.h"
#include "tools/songreport/report.h"
#include "tools/songreport/spectrogram.h"
#include "tools/common/song_file.h"
#include "tools/common/tool_guard.h"
#include "tools/common/whole_number.h"

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;     // a render or an output file failed
constexpr int EXIT_BAD_INPUT = 2;  // bad options or a bad song file
constexpr uint64_t DEFAULT_SEED = 1;
constexpr uint32_t BAR_PIXELS = 10;
constexpr double BAR_EDGE_SLACK = 1e-4;  // event times land a rounding step off bar edges

constexpr char USAGE[] =
    "Usage: songreport -o FOLDER [options] [SONG]\n"
    "Renders SONG (song bytes or a song source, told apart by their content; default:\n"
    "the embedded song) with a fixed seed, as a\n"
    "whole and with each instrument soloed, and writes report.txt, spectrogram.png and\n"
    "lanes.png into FOLDER (made when missing; those three files are replaced).\n"
    "\n"
    "Options:\n"
    "  --seed N          seed of the renders, 0..18446744073709551615 (default 1)\n"
    "  --body FIRST-LAST bars whose mix level is reported as the song's body\n"
    "                    (default: every bar)\n"
    "  --masking A,B     check whether instruments A and B (slots or patch names)\n"
    "                    hide each other (repeatable)\n"
    "  --help            show this text\n";

struct Options {
  std::optional<std::string> song;
  std::optional<std::string> folder;
  uint64_t seed = DEFAULT_SEED;
  uint32_t bodyFirst = 0;  // 1-based; 0 means every bar
  uint32_t bodyLast = 0;
  std::vector<std::pair<std::string, std::string>> maskingPairs;  // resolved once loaded
  bool help = false;
};

[[noreturn]] void fail(int code, const std::string& message) {
  std::fprintf(stderr, "songreport: %s\n", message.c_str());
  std::exit(code);
}

[[noreturn]] void usageError(const std::string& message) {
  fail(EXIT_BAD_INPUT, message + " (see songreport --help)");
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "-o") {
      options.folder = value();
      if (options.folder->empty()) usageError("-o needs a folder");
    } else if (arg == "--seed") {
      std::string text = value();
      std::optional<uint64_t> seed = parseWholeNumber(text);
      if (!seed) usageError("--seed needs a whole number, not '" + text + "'");
      options.seed = *seed;
    } else if (arg == "--body") {
      std::string text = value();
      size_t dash = text.find('-');
      std::optional<uint64_t> first = parseWholeNumber(text.substr(0, dash));
      std::optional<uint64_t> last = dash == std::string::npos ? std::nullopt : parseWholeNumber(text.substr(dash + 1));
      if (!first || !last || *first < 1 || *last < *first || *last > UINT32_MAX)
        usageError("--body needs bars FIRST-LAST counted from 1, not '" + text + "'");
      options.bodyFirst = static_cast<uint32_t>(*first);
      options.bodyLast = static_cast<uint32_t>(*last);
    } else if (arg == "--masking") {
      std::string text = value();
      size_t comma = text.find(',');
      std::string a = text.substr(0, comma);
      std::string b = comma == std::string::npos ? "" : text.substr(comma + 1);
      if (a.empty() || b.empty() || a == b)
        usageError("--masking needs two different instruments A,B, not '" + text + "'");
      options.maskingPairs.push_back({a, b});
    } else if (!arg.empty() && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else {
      if (options.song) usageError("more than one song given");
      options.song = arg;
    }
  }
  return options;
}

bool isNoteOn(const NoteEvent& event) { return event.velocity != 0 && event.note != 0; }

// Each slot's events with their times: a moving song's from its own tracks.
std::vector<std::vector<NoteEvent>> songEvents(const Player& player) {
  std::vector<std::vector<NoteEvent>> slots(player.instrumentCount);
  for (uint32_t slot = 0; slot < player.instrumentCount; ++slot) {
    if (player.moving != nullptr) {
      const DynArray& track = player.moving->tracks[slot].events;
      const MovingEvent* events = elements<MovingEvent>(track);
      for (uint32_t k = 0; k < track.count; ++k)
        slots[slot].push_back({static_cast<float>(events[k].seconds), events[k].note, events[k].velocity});
    } else {
      const NoteEvent* events = elements<NoteEvent>(player.tracks[slot]);
      slots[slot].assign(events, events + player.tracks[slot].count);
    }
  }
  return slots;
}

// Where bars start in seconds, bar 0 to `bars`: evenly at the one tempo, or through a
// moving song's tempo map and metres.
std::vector<double> barStartsOf(const Player& player, double barSeconds, uint32_t bars) {
  std::vector<double> starts;
  for (uint32_t bar = 0; bar <= bars; ++bar) {
    starts.push_back(player.moving != nullptr
                         ? secondsAtTick(player.moving->map, static_cast<double>(barStartTick(player.moving->map, bar)))
                         : bar * barSeconds);
  }
  return starts;
}

// The bars a song whose last event is at `length` spans: the first bar start at or after it.
uint32_t movingBars(const Player& player, double length) {
  uint32_t bars = 1;
  while (secondsAtTick(player.moving->map, static_cast<double>(barStartTick(player.moving->map, bars))) <
             length - BAR_EDGE_SLACK &&
         bars < 65535)
    ++bars;
  return bars;
}

// Bars (0-based) during which each instrument holds a note: from each note-on to the
// next note-off of its note (or the end of the song).
std::vector<std::vector<bool>> playingBars(const std::vector<std::vector<NoteEvent>>& slots,
                                           const std::vector<double>& starts, uint32_t bars) {
  std::vector<std::vector<bool>> playing(slots.size(), std::vector<bool>(bars, false));
  auto barOf = [&](double seconds) {
    uint32_t bar = 0;
    while (bar + 1 < bars && (seconds - starts[bar]) / (starts[bar + 1] - starts[bar]) + BAR_EDGE_SLACK >= 1.0) ++bar;
    return bar;
  };
  for (size_t slot = 0; slot < slots.size(); ++slot) {
    const std::vector<NoteEvent>& events = slots[slot];
    const size_t count = events.size();
    for (size_t k = 0; k < count; ++k) {
      if (!isNoteOn(events[k])) continue;
      double end = starts[bars];
      for (size_t j = k + 1; j < count; ++j) {
        if (events[j].note == events[k].note && events[j].velocity == 0) {
          end = events[j].time;
          break;
        }
      }
      // A note ending on a bar line does not sound in the bar that starts there.
      const uint32_t endBar = barOf(end);
      const double slack = BAR_EDGE_SLACK * (starts[endBar + 1] - starts[endBar]);
      const uint32_t last = end > events[k].time ? barOf(end - slack) : endBar;
      for (uint32_t bar = barOf(events[k].time); bar <= last; ++bar) playing[slot][bar] = true;
    }
  }
  return playing;
}

uint32_t noteOnCount(const std::vector<NoteEvent>& events) {
  uint32_t count = 0;
  for (const NoteEvent& event : events) count += isNoteOn(event);
  return count;
}

std::vector<double> noteOnTimes(const std::vector<NoteEvent>& events) {
  std::vector<double> times;
  for (const NoteEvent& event : events)
    if (isNoteOn(event)) times.push_back(event.time);
  return times;
}

// Written under a fresh name beside the file (created new, so a link planted there is
// never followed), then renamed over it.
void writeAtomically(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::string temporary;
  int ticket = -1;
  int fd = createTemporaryBeside(file.string(), temporary, ticket);
  if (fd < 0) fail(EXIT_FAILED, "cannot write '" + file.string() + "': " + reasonOf(errno));
  bool written = writeAll(fd, bytes.data(), bytes.size());
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && std::rename(temporary.c_str(), file.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) unlink(temporary.c_str());
  forgetOnSignal(ticket);
  if (!written) fail(EXIT_FAILED, "cannot write '" + file.string() + "': " + reasonOf(error));
}

// The output folder and those above it that songreport makes: removed again when a
// signal ends it or the renders fail, kept once the report is written.
struct MadeFolders {
  std::vector<fs::path> made;  // outermost first
  std::vector<int> tickets;
  bool make(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, error)); at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      SignalsHeld held;
      if (mkdir(it->c_str(), 0777) != 0) {
        if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs
        return false;
      }
      made.push_back(*it);
      tickets.push_back(removeFolderOnSignal(it->string()));
    }
    return fs::is_directory(folder, error);
  }
  void removeNow() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
    keep();
  }
  void keep() {
    for (int ticket : tickets) forgetOnSignal(ticket);
    made.clear();
    tickets.clear();
  }
};

// A scratch folder inside the output folder for the renders, removed on every path.
// A signal that ends songreport removes it too: its files (the renders' own temporaries
// go with the renders, which end first) and then the folder.
struct ScratchFolder {
  fs::path path;
  std::vector<int> tickets;
  explicit ScratchFolder(const fs::path& inside) {
    std::string pattern = (inside / ".songreport-XXXXXX").string();
    SignalsHeld held;
    if (!mkdtemp(pattern.data())) return;
    path = pattern;
    tickets.push_back(removeFolderOnSignal(path.string()));
  }
  // Registers a file of the folder; false when the table is full.
  bool holds(const fs::path& file) {
    tickets.push_back(removeOnSignal(file.string()));
    return tickets.back() >= 0;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
    for (int ticket : tickets) forgetOnSignal(ticket);
  }
};

// The render files of one report being written: fds[WHOLE_MIX] the mix, fds[slot] each
// solo; closed when done with.
struct RenderFiles {
  std::vector<int> fds = std::vector<int>(WHOLE_MIX + 1, -1);
  int error = 0;
  ~RenderFiles() { closeAll(); }
  void closeAll() {
    for (int& fd : fds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
};

void writeBlock(void* context, uint32_t slot, uint32_t, const int16_t* pcm) {
  RenderFiles& files = *static_cast<RenderFiles*>(context);
  const size_t bytes = 2 * BLOCK_FRAMES * sizeof(int16_t);
  if (files.error == 0 && write(files.fds[slot], pcm, bytes) != static_cast<ssize_t>(bytes))
    files.error = errno ? errno : ENOSPC;
}

// The mix and every slot soloed, from one render of the song in this process (each
// solo is its instrument's blocks alone through the mix, as brrender --seed --solo
// renders it), read back from a scratch folder that is gone when this returns; the
// reason when a render failed, else empty.
// mixForPicture is the mix once more, for a thread of its own.
std::string renderAll(const Options& options, const std::vector<uint8_t>& songBytes,
                      uint32_t instruments, const fs::path& folder,
                      std::vector<Pcm>& renders, std::optional<Pcm>& mixForPicture) {
  ScratchFolder scratch(folder);
  if (scratch.path.empty() || scratch.tickets[0] < 0)
    return "cannot make a scratch folder in '" + folder.string() + "': " + reasonOf(errno);
  std::vector<fs::path> paths(WHOLE_MIX + 1);
  paths[WHOLE_MIX] = scratch.path / "mix.wav";
  for (uint32_t slot = 0; slot < instruments; ++slot)
    paths[slot] = scratch.path / ("solo" + std::to_string(slot) + ".wav");
  RenderFiles files;
  for (uint32_t k = 0; k <= WHOLE_MIX; ++k) {
    if (paths[k].empty()) continue;
    if (!scratch.holds(paths[k])) return "too many renders to keep track of";
    files.fds[k] = open(paths[k].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (files.fds[k] < 0)
      return "cannot write the renders in '" + folder.string() + "': " + reasonOf(errno);
  }
  // The same counter reads, in the same order, as brrender --seed makes.
  setFloatMode(PLAYER_FLOAT_MODE);
  bool loadedWhole = false;
  Player* player = createSongPlayer(songBytes.data(), static_cast<uint32_t>(songBytes.size()),
                                    seededSource(options.seed), &loadedWhole, loadVersionedSong);
  if (!player || !loadedWhole) return "out of memory";
  const float length = songLength(*player);
  uint8_t header[WAV_HEADER_BYTES];
  fillWavHeader(header, songPcmBytes(*player, length));
  for (int fd : files.fds)
    if (fd >= 0 && write(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header))
      files.error = errno ? errno : ENOSPC;
  if (files.error == 0 && renderSongSolos(*player, length, writeBlock, &files) == 0) files.error = ENOMEM;
  files.closeAll();
  destroyPlayer(*player);
  heapFree(player);
  if (files.error != 0) return "cannot write the renders in '" + folder.string() + "': " + reasonOf(files.error);
  // The mix first, then the solos in slot order; held open, each is read a window at a
  // time once the scratch folder is gone.
  for (uint32_t k = 0; k <= instruments; ++k) {
    const fs::path& path = paths[k == 0 ? WHOLE_MIX : k - 1];
    std::optional<Pcm> samples = Pcm::openWav(path.string());
    if (!samples) return "cannot read the render " + path.string();
    renders.push_back(std::move(*samples));
  }
  std::optional<Pcm> again = Pcm::openWav(paths[WHOLE_MIX].string());
  if (again) mixForPicture.emplace(std::move(*again));
  if (!mixForPicture) return "cannot read the render " + paths[WHOLE_MIX].string();
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  guardTool("songreport");
  Options options = parseOptions(argc, argv);
  if (options.help) {
    std::fputs(USAGE, stdout);
    return EXIT_OK;
  }
  if (!options.folder) usageError("-o FOLDER is needed");

  LoadedSong loaded;
  const uint8_t* song = LUMENTIDE_SONG;
  uint32_t songSize = LUMENTIDE_SONG_SIZE;
  std::string songName = "the embedded song";
  if (options.song) {
    std::string problem;
    if (!loadSongFile(*options.song, loaded, problem)) fail(EXIT_BAD_INPUT, problem);
    for (const std::string& warning : loaded.warnings)
      std::fprintf(stderr, "songreport: %s\n", warning.c_str());
    song = loaded.bytes.data();
    songSize = static_cast<uint32_t>(loaded.bytes.size());
    songName = "'" + *options.song + "'";
  } else {
    loaded.names = embeddedSongNames(song, songSize);
  }
  bool loadedWhole = false;
  Player* player = createSongPlayer(song, songSize, MACHINE_COUNTER, &loadedWhole, loadVersionedSong);
  if (!player || !loadedWhole) fail(EXIT_FAILED, "out of memory");
  if (player->instrumentCount == 0 || player->tempo == 0)
    fail(EXIT_BAD_INPUT, songName + " has no instruments or no tempo");

  SongTiming timing;
  timing.tempo = player->tempo;
  timing.barSeconds = double(static_cast<float>(TICKS_PER_BAR) * secondsPerTick(player->tempo));
  timing.length = songLength(*player);
  timing.bars = player->moving != nullptr
                    ? movingBars(*player, timing.length)
                    : std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(timing.length / timing.barSeconds - BAR_EDGE_SLACK)));
  timing.barStarts = barStartsOf(*player, timing.barSeconds, timing.bars);
  timing.tempoMap = player->moving != nullptr;
  timing.sampleRate = OUTPUT_SAMPLE_RATE;
  std::vector<std::pair<uint32_t, uint32_t>> maskingPairs;
  for (const auto& [a, b] : options.maskingPairs) {
    std::string problem;
    int first = instrumentSlot(a, loaded.names, player->instrumentCount, problem);
    int second = first < 0 ? -1 : instrumentSlot(b, loaded.names, player->instrumentCount, problem);
    if (second < 0) usageError("--masking: " + problem);
    if (first == second) usageError("--masking needs two different instruments, not " + a + "," + b);
    maskingPairs.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(second)});
  }
  if (options.bodyLast > timing.bars)
    usageError("--body ends after the song's last bar, " + std::to_string(timing.bars));

  fs::path folder(*options.folder);
  MadeFolders made;
  if (!made.make(folder)) {
    made.removeNow();
    fail(EXIT_FAILED, "cannot make the folder '" + folder.string() + "'");
  }

  std::vector<Pcm> renders;  // the mix, then each slot soloed
  std::optional<Pcm> mixForPicture;
  std::string problem = renderAll(options, std::vector<uint8_t>(song, song + songSize),
                                  player->instrumentCount, folder, renders, mixForPicture);
  if (!problem.empty()) {
    made.removeNow();
    fail(EXIT_FAILED, problem);
  }

  ReportInput input;
  input.songName = songName;
  input.seed = options.seed;
  input.timing = timing;
  input.bodyFirst = options.bodyFirst ? options.bodyFirst : 1;
  input.bodyLast = options.bodyLast ? options.bodyLast : timing.bars;
  input.renders = &renders;
  const std::vector<std::vector<NoteEvent>> events = songEvents(*player);
  input.playing = playingBars(events, timing.barStarts, timing.bars);
  for (uint32_t slot = 0; slot < player->instrumentCount; ++slot) {
    input.noteOns.push_back(noteOnCount(events[slot]));
    input.noteOnSeconds.push_back(noteOnTimes(events[slot]));
  }
  // The song's notes are all read: the player has served.
  destroyPlayer(*player);
  heapFree(player);
  player = nullptr;
  input.maskingPairs = maskingPairs;
  input.names = loaded.names;
  input.names.resize(renders.size() - 1);
  // The mix's spectrogram is drawn beside the report's measures, which read other renders
  // (and the mix's own copy of its window).
  RgbImage spectrogram;
  std::thread drawing([&] {
    spectrogram = drawSpectrogram(*mixForPicture, {timing.sampleRate, timing.barSeconds, timing.bars, BAR_PIXELS});
  });
  input.loudness = integratedLoudness(renders[0], timing.sampleRate);
  Report report = buildReport(input);
  drawing.join();

  std::vector<std::vector<double>> lanes;
  std::vector<std::string> labels;
  for (size_t slot = 1; slot < renders.size(); ++slot) {
    lanes.push_back(report.instruments[slot - 1].barRms);
    labels.push_back(input.names[slot - 1].empty() ? std::to_string(slot - 1)
                                                   : std::to_string(slot - 1) + " " + input.names[slot - 1]);
  }
  lanes.push_back(report.mixBarRms);
  labels.push_back("mix");
  RgbImage laneChart = drawLaneChart(lanes, labels, BAR_PIXELS);

  std::vector<uint8_t> lanePng = encodePng(laneChart);
  std::vector<uint8_t> spectrogramPng = encodePng(spectrogram);
  if (lanePng.empty() || spectrogramPng.empty()) fail(EXIT_FAILED, "cannot compress the pictures");
  // From the first file on the folder holds the report: it stays, whatever ends songreport.
  made.keep();
  writeAtomically(folder / "report.txt", std::vector<uint8_t>(report.text.begin(), report.text.end()));
  writeAtomically(folder / "spectrogram.png", spectrogramPng);
  writeAtomically(folder / "lanes.png", lanePng);
  return EXIT_OK;
}
