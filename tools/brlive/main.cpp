// brlive: plays a song source or song file through the sound output in a terminal, from
// any bar, and swaps every save of the file in while it plays.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/exit_table.h"
#include "app/song_player.h"
#include "player/song_position.h"
#include "player/versioned_song.h"
#include "audio/audio_output.h"
#include "platform/posix/live_platform.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "player/live_song.h"
#include "player/song_clock.h"
#include "player/song_swap.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "song/lumentide.h"
#include "synth/instrument.h"
#include "tools/brlive/looped_blocks.h"
#include "tools/brlive/song_version.h"
#include "tools/brlive/tempo_heard.h"
#include "tools/common/whole_number.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int EXIT_OK = 0;
constexpr int EXIT_SYSTEM = 1;      // no sound device, out of memory
constexpr int EXIT_BAD_INPUT = 2;   // bad options, a song that does not load
constexpr uint32_t FLOAT_MODE = PLAYER_FLOAT_MODE;
constexpr uint32_t DEFAULT_LEAD_MS = 40;
// What ALSA itself may queue in front of the device: the listen flow's 100 ms alone would
// take most of the time from a save to its sound.
constexpr uint32_t DEFAULT_DEVICE_QUEUE_MS = 30;
constexpr uint32_t WAIT_MS = 5;              // the loop's wake-up, for keys and meters
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(40);
constexpr auto TAILS_EVERY = std::chrono::milliseconds(500);
constexpr int METER_WIDTH = 30;
constexpr float METER_FLOOR_DB = -48.0f;
constexpr float METER_FALL_DB = 2.0f;         // per redraw
constexpr char DEFAULT_SOURCE[] = "song/lumentide.song";
// The play time never reaches past this many blocks (the longest render's).
constexpr uint32_t MAX_CLOCK_BLOCKS = 1u << 21;

constexpr char USAGE[] =
    "Usage: brlive [options] [SONG]\n"
    "Plays SONG (a song source or a song file; default: the embedded song's source,\n"
    "song/lumentide.song) and plays every save of it from where it stands.\n"
    "\n"
    "Options:\n"
    "  --from BAR      start at bar BAR (1 is the first)\n"
    "  --loop A-B      play bars A to B over and over\n"
    "  --solo NAME|N   hear only this instrument (patch name or slot); repeatable\n"
    "  --mute NAME|N   silence this instrument; repeatable\n"
    "  --seed N        seed the random details with N, as brrender --seed does\n"
    "  --exact         render silently from the song's start up to every start and\n"
    "                  seek, so tails and random details are the full render's\n"
    "  --lead MS       sound queued ahead of what plays (default 40, at most 500)\n"
    "  --device-queue MS  what ALSA may queue in front of the device (default 30)\n"
    "  --help          show this text\n"
    "\n"
    "Keys: space pause, left/right one bar, shift+left/right or PgUp/PgDn eight bars,\n"
    "Home the start, l loop the section, s/m then a name or slot and Enter to solo or\n"
    "mute (again to undo), a all on, q quit.\n"
    "\n"
    "Exit codes: 0 done, 1 no sound device (or out of memory), 2 bad options or a song\n"
    "that does not load.\n";

// The optionals tell an option that was not given from any value it could have; start() relies on
// this to choose the first bar and to leave the counter unseeded.
struct Options {
  std::optional<std::string> song;
  std::optional<int> from;
  std::optional<std::pair<int, int>> loop;
  std::vector<std::string> solo;
  std::vector<std::string> mute;
  std::optional<uint64_t> seed;
  bool exact = false;
  uint32_t leadMs = DEFAULT_LEAD_MS;
  uint32_t deviceQueueMs = DEFAULT_DEVICE_QUEUE_MS;
  bool help = false;
};

// Ends key input before it prints. It is called from option parsing, loading and start(), all
// before run() begins reading keys; once the song plays, problems go to the status line instead.
[[noreturn]] void fail(int code, const std::string& message) {
  platformEndKeyInput();
  std::fprintf(stderr, "brlive: %s\n", message.c_str());
  std::exit(code);
}

[[noreturn]] void usageError(const std::string& message) {
  fail(EXIT_BAD_INPUT, message + " (see brlive --help)");
}

std::optional<uint64_t> parseWhole(const std::string& text) { return parseWholeNumber(text); }

std::optional<std::pair<int, int>> parseRange(const std::string& text) {
  size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto a = parseWhole(text.substr(0, dash));
  auto b = parseWhole(text.substr(dash + 1));
  // The upper bound makes both casts to int fit. "5-" fails on its empty second half, and "1-2-3"
  // on the dash left in "2-3".
  if (!a || !b || *a < 1 || *b < *a || *b > 100000) return std::nullopt;
  return std::make_pair(static_cast<int>(*a), static_cast<int>(*b));
}

// Reads the whole line before anything acts on it, so an error after --help is still reported. A
// repeated option replaces its earlier value, except --solo and --mute, which collect.
Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Steps the loop's own index past the value, so the value is not read as an option afterwards,
    // even if it starts with a dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--from") {
      std::string text = value();
      auto bar = parseWhole(text);
      if (!bar || *bar < 1 || *bar > 100000) usageError("--from needs a bar number from 1, not '" + text + "'");
      options.from = static_cast<int>(*bar);
    } else if (arg == "--loop") {
      std::string text = value();
      options.loop = parseRange(text);
      if (!options.loop) usageError("--loop needs bars A-B (A <= B), not '" + text + "'");
    } else if (arg == "--solo") {
      options.solo.push_back(value());
    } else if (arg == "--mute") {
      options.mute.push_back(value());
    } else if (arg == "--seed") {
      std::string text = value();
      options.seed = parseWhole(text);
      if (!options.seed) usageError("--seed needs a whole number, not '" + text + "'");
    } else if (arg == "--exact") {
      options.exact = true;
    } else if (arg == "--lead") {
      std::string text = value();
      auto ms = parseWhole(text);
      // The limit comes from the audio code's constant while the message and the usage text spell
      // out 500; they have to change together.
      if (!ms || *ms < 1 || *ms > DEFAULT_LEAD_MILLISECONDS)
        usageError("--lead needs milliseconds 1..500, not '" + text + "'");
      options.leadMs = static_cast<uint32_t>(*ms);
    } else if (arg == "--device-queue") {
      std::string text = value();
      auto ms = parseWhole(text);
      if (!ms || *ms < 1 || *ms > 1000)
        usageError("--device-queue needs milliseconds 1..1000, not '" + text + "'");
      options.deviceQueueMs = static_cast<uint32_t>(*ms);
    } else if (!arg.empty() && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else {
      if (options.song) usageError("more than one song given");
      options.song = arg;
    }
  }
  return options;
}

// The embedded song's source: beside the working folder, else in the tree the program
// was built in (binary/ sits at its top).
std::optional<std::string> defaultSource(const char* argv0) {
  namespace fs = std::filesystem;
  // The overloads that take an error code do not throw for a file system error, so an unreadable
  // folder simply counts as one without the song.
  std::error_code ignored;
  if (fs::exists(DEFAULT_SOURCE, ignored)) return std::string(DEFAULT_SOURCE);
  fs::path self = fs::canonical("/proc/self/exe", ignored);
  if (self.empty()) self = fs::path(argv0);
  // Walks up from the program's folder: for /work/tree/binary/brlive it tries /work/tree/binary,
  // then /work/tree, then /work. The root itself is not tried, and a bare program name without a
  // folder ends the walk at once.
  for (fs::path folder = self.parent_path(); !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    fs::path candidate = folder / DEFAULT_SOURCE;
    if (fs::exists(candidate, ignored)) return candidate.string();
  }
  return std::nullopt;
}

std::string clockText(double seconds) {
  // Written as a negation so that a NaN becomes zero too, before the cast to int. 125.7 seconds
  // show as 02:05.
  if (!(seconds > 0.0)) seconds = 0.0;
  const int whole = static_cast<int>(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", whole / 60, whole % 60);
  return text;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Live {
 public:
  Live(const Options& options, std::string path, bool watched)
      : options_(options), path_(std::move(path)), watched_(watched) {
    std::fill(std::begin(meters_), std::end(meters_), METER_FLOOR_DB);
    blocks_.live = &live_;
  }

  void start(SongVersion song);
  int run();

 private:
  // Everything that touches the playing player holds the output's lock: the writer
  // renders between two of its steps only.
  struct Locked {
    // The lock lasts for the enclosing scope. No method here takes it twice: those that need it
    // inside a locked scope call helpers that expect it held, such as applyHeard and
    // heardTimeLocked.
    Locked() { lockOutput(); }
    ~Locked() { unlockOutput(); }
  };

  double songEndTick() const {
    return static_cast<double>(song_.bars) * TICKS_PER_BAR;
  }
  Player& player() const { return *live_.player; }
  // Past the song's last bar by the time its tails need.
  bool songEndedAt(float heard) const {
    if (player().moving != nullptr) return heard >= barStartTime(player(), static_cast<uint32_t>(song_.bars) + 3);
    return tickAt(player().tempo, heard) >= songEndTick() + 2 * TICKS_PER_BAR;
  }
  // What is heard now: the frame handed out the buffer's lead ago, at the song's time it
  // was handed out from (a loop's jump or a seek is heard once what was queued before it
  // has played). The writer hands frames out, so it is read under the lock
  // (heardTimeLocked: the caller holds it).
  float heardTimeLocked() const { return heardSeconds(blocks_, audioOutput.leadBytes / 4); }
  float heardTime() const {
    Locked locked;
    return heardTimeLocked();
  }
  // The bar and beat heard: the events of the block that holds the time have started.
  BarBeatTick heardPosition(float seconds) const {
    return positionHeard(player(), seconds, MAX_CLOCK_BLOCKS);
  }
  int heardBar() const { return static_cast<int>(heardPosition(heardTime()).bar); }
  float barTime(int bar) const {
    return barStartTime(player(), static_cast<uint32_t>(bar));
  }
  float seekTime(int bar) const { return barSeekTime(player(), static_cast<uint32_t>(bar)); }
  bool isHeard(int slot) const {
    return (solo_.empty() || solo_.count(slot)) && !mute_.count(slot);
  }
  void applyHeard();   // under the lock
  // An exact seek renders from the start first; the loop's jumps never wait for that.
  void seekTo(int bar) { seekTo(bar, options_.exact); }
  void seekTo(int bar, bool exact);
  // A seek out of the loop ends the loop.
  void seekByKey(int bar) {
    if (loop_ && (bar < loop_->first || bar > loop_->second)) loopOver(std::nullopt);
    seekTo(bar);
  }
  void loopOver(std::optional<std::pair<int, int>> bars);
  void exactStartAt(int bar);
  void reload();
  void fileChanged();
  void key(int32_t key);
  void promptKey(int32_t key);
  void toggle(std::set<int>& set, const std::string& who);
  void checkLoop();
  void dropTails();
  void measureMeters();
  void draw();
  void status(const std::string& text) { status_ = text; }

  Options options_;
  std::string path_;
  bool watched_;
  FileWatch* watch_ = nullptr;
  SongVersion song_;
  LiveSong live_ = {};
  LoopedBlocks blocks_ = {};   // what the output plays of it
  // Slot numbers, not names: after a reload the choice stays with the slot, whichever instrument
  // is in it now.
  std::set<int> solo_;
  std::set<int> mute_;
  bool paused_ = false;
  // Set together with paused_ when the song runs out. A seek clears only this flag, so playback
  // stays paused at the new bar until space is pressed.
  bool ended_ = false;
  std::optional<std::pair<int, int>> loop_;
  std::string status_;
  char prompt_ = 0;   // 's' or 'm' while a name is typed
  std::string typed_;
  float meters_[MAX_INSTRUMENTS] = {};
  bool quit_ = false;
};

// The slots heard, as brrender's --solo and --mute hear them: the player's silence mask.
void Live::applyHeard() {
  uint32_t heard = 0;
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot)
    if (isHeard(static_cast<int>(slot))) heard |= 1u << slot;
  setHeardSlots(live_, heard);
}

// Every player is made as brrender makes it, so that a seeded --exact start or seek draws
// the very numbers of the full render.
Player* makePlayer(void* context, const uint8_t* song, uint32_t size) {
  const std::optional<uint64_t>& seed = *static_cast<const std::optional<uint64_t>*>(context);
  bool whole = false;
  Player* player = createSongPlayer(song, size, seed ? seededSource(*seed) : MACHINE_COUNTER,
                                    &whole, loadVersionedSong);
  if (player && !whole) {
    destroySongHolder(player);
    return nullptr;
  }
  return player;
}

void Live::start(SongVersion song) {
  song_ = std::move(song);
  if (!openLiveSong(live_, song_.bytes.data(), static_cast<uint32_t>(song_.bytes.size()),
                    makePlayer, &options_.seed))
    fail(EXIT_SYSTEM, "out of memory");
  if (song_.bars == 0) song_.bars = static_cast<int>(songBarsUpTo(player(), songLength(player())));
  for (const auto* names : {&options_.solo, &options_.mute}) {
    for (const std::string& who : *names) {
      int slot = findInstrument(song_, who);
      if (slot < 0) fail(EXIT_BAD_INPUT, path_ + " has no instrument '" + who + "'");
      (names == &options_.solo ? solo_ : mute_).insert(slot);
    }
  }
  applyHeard();
  loopOver(options_.loop);
  const int from = options_.from ? *options_.from : loop_ ? loop_->first : 1;
  if (loop_ && loop_->second > song_.bars)
    fail(EXIT_BAD_INPUT, path_ + " has " + std::to_string(song_.bars) + " bars, not " + std::to_string(loop_->second));
  if (from > song_.bars) fail(EXIT_BAD_INPUT, path_ + " has " + std::to_string(song_.bars) + " bars, not " + std::to_string(from));
  if (options_.exact && from > 1) {
    Clock::time_point begun = Clock::now();
    if (!seekLiveSongExactly(live_, barTime(from))) fail(EXIT_SYSTEM, "out of memory");
    status("exact start at bar " + std::to_string(from) + ": rendered in " +
           std::to_string(static_cast<int>(millisecondsSince(begun))) + " ms");
  } else {
    seekLiveSong(live_, seekTime(from));
  }
  player().playing = false;   // until the output runs
  platformUseSoundLatency(options_.deviceQueueMs * 1000);
  if (!openOutput(OUTPUT_SAMPLE_RATE, options_.leadMs))
    fail(EXIT_SYSTEM, "no sound device: the default ALSA device could not be opened");
  {
    // The output plays the player through the loop's blocks, not as a registered player.
    Locked locked;
    audioOutput.source = nextLoopedBlock;
    audioOutput.sourceContext = &blocks_;
    player().playing = true;
  }
  if (watched_) {
    watch_ = platformWatchFile(path_.c_str());
    if (!watch_) status("cannot watch " + path_ + ": saves will not be heard");
  }
}

void Live::seekTo(int bar, bool exact) {
  bar = std::clamp(bar, 1, std::max(1, song_.bars));
  ended_ = false;
  if (exact) {
    exactStartAt(bar);
    return;
  }
  Locked locked;
  seekLiveSong(live_, seekTime(bar));
  player().playing = !paused_;
}

// A new player rendered from the start, seeded again as at the program's start, takes
// the live one's place whole.
void Live::exactStartAt(int bar) {
  Clock::time_point begun = Clock::now();
  SongChange change;
  if (!prepareExactSeek(live_, barTime(bar), change)) {
    status("out of memory for the seek");
    return;
  }
  {
    Locked locked;
    commitChange(live_, change);
    player().playing = !paused_;
  }
  finishChange(change);
  status("exact seek to bar " + std::to_string(bar) + ": rendered in " +
         std::to_string(static_cast<int>(millisecondsSince(begun))) + " ms");
}

void Live::reload() {
  Clock::time_point begun = Clock::now();
  SongVersion next;
  std::string error;
  if (!readSongVersion(path_, next, error)) {
    status(error);
    return;
  }
  SongChange change;
  if (!prepareSwap(live_, next.bytes.data(), static_cast<uint32_t>(next.bytes.size()), change)) {
    status("out of memory for the new song; the old one plays on");
    return;
  }
  {
    Locked locked;
    commitChange(live_, change);
    // The loop's bars stand where the new version's tempo map and metres put them.
    if (loop_) setLoop(blocks_, static_cast<uint32_t>(loop_->first), static_cast<uint32_t>(loop_->second));
    for (auto* set : {&solo_, &mute_})
      for (auto it = set->begin(); it != set->end();)
        it = *it >= static_cast<int>(player().instrumentCount) ? set->erase(it) : std::next(it);
    applyHeard();
  }
  const double swapped = millisecondsSince(begun);
  finishChange(change);
  if (next.bars == 0) next.bars = static_cast<int>(songBarsUpTo(player(), songLength(player())));
  song_ = std::move(next);
  // A song that ended goes on when the new version reaches past where it stopped: the end
  // is the song's, not the place's.
  if (ended_ && !songEndedAt(heardTime())) {
    ended_ = false;
    paused_ = false;
    Locked locked;
    player().playing = true;
  }
  char text[160];
  std::snprintf(text, sizeof text, "reloaded in %.1f ms: %u of %u instruments changed", swapped,
                change.changed, player().instrumentCount);
  status(text);
}

void Live::fileChanged() {
  FileChange change = platformReadFileChanges(watch_);
  if (change == FILE_SAVED) reload();
  if (change == FILE_DELETED) status(path_ + " was deleted; playing on");
}

void Live::toggle(std::set<int>& set, const std::string& who) {
  int slot = findInstrument(song_, who);
  if (slot < 0) {
    status("no instrument '" + who + "'");
    return;
  }
  // erase returns 0 when the slot was not in the set, and then it is added; the same key sequence
  // thus switches on and off.
  if (!set.erase(slot)) set.insert(slot);
  Locked locked;
  applyHeard();
}

void Live::promptKey(int32_t key) {
  // The prompt is closed before the name is looked up, so the status line shows again and can
  // report an unknown instrument. Enter on an empty name only closes it.
  if (key == KEY_ENTER) {
    char which = prompt_;
    prompt_ = 0;
    if (!typed_.empty()) toggle(which == 's' ? solo_ : mute_, typed_);
  } else if (key == KEY_ESCAPE) {
    prompt_ = 0;
  } else if (key == KEY_BACKSPACE) {
    if (!typed_.empty()) typed_.pop_back();
  } else if (key >= 0x20 && key < 0x7f) {
    typed_.push_back(static_cast<char>(key));
  }
}

void Live::key(int32_t key) {
  if (prompt_) {
    promptKey(key);
    return;
  }
  const int bar = heardBar();
  switch (key) {
    case 'q':
    case 'Q':
      quit_ = true;
      break;
    case ' ': {
      if (ended_) {
        paused_ = false;
        seekTo(1);
        break;
      }
      paused_ = !paused_;
      Locked locked;
      player().playing = !paused_;
      break;
    }
    case KEY_LEFT: seekByKey(bar - 1); break;
    case KEY_RIGHT: seekByKey(bar + 1); break;
    case KEY_SHIFT_LEFT:
    case KEY_PAGE_UP: seekByKey(bar - 8); break;
    case KEY_SHIFT_RIGHT:
    case KEY_PAGE_DOWN: seekByKey(bar + 8); break;
    case KEY_HOME: seekByKey(1); break;
    case 'l':
      if (loop_) {
        loopOver(std::nullopt);
      } else {
        int first = bar, last = bar;
        sectionAt(song_, bar, &first, &last);
        loopOver(std::make_pair(first, last));
      }
      break;
    case 's':
    case 'm':
      prompt_ = static_cast<char>(key);
      typed_.clear();
      break;
    case 'a': {
      solo_.clear();
      mute_.clear();
      Locked locked;
      applyHeard();
      break;
    }
    default: break;
  }
}

// The output's blocks go round at the loop's end; a position that stands well before
// its start (a reload that moved the bars) is brought into it here.
void Live::checkLoop() {
  if (!loop_ || paused_) return;
  bool back = false;
  {
    Locked locked;
    back = player().playTime < barTime(loop_->first) - 0.5f;
  }
  if (back) seekTo(loop_->first, false);
}

void Live::loopOver(std::optional<std::pair<int, int>> bars) {
  loop_ = bars;
  Locked locked;
  if (bars) {
    setLoop(blocks_, static_cast<uint32_t>(bars->first), static_cast<uint32_t>(bars->second));
  } else {
    clearLoop(blocks_);
  }
}

void Live::dropTails() {
  Instrument* gone[MAX_INSTRUMENTS];
  uint32_t count = 0;
  {
    Locked locked;
    count = takeFinishedTails(live_, gone);
    // The song's end: stop once what was rendered reaches it and every tail is out.
    if (!loop_ && !paused_ && songEndedAt(heardTimeLocked())) {
      player().playing = false;
      paused_ = true;
      ended_ = true;
    }
  }
  for (uint32_t i = 0; i < count; ++i) destroyInstrument(gone[i]);
}

// The level of each instrument in the last block, its effects' tails included: each
// slot's block stays in the player's output of that slot until the next one.
void Live::measureMeters() {
  Locked locked;
  measureLevels(live_);
  for (uint32_t slot = 0; slot < player().instrumentCount && slot < MAX_INSTRUMENTS; ++slot) {
    // A silenced instrument shows silence, as does a paused song.
    const float peak = player().playing ? live_.levels[slot] : 0.0f;
    const float db = peak > 0.0f ? 20.0f * std::log10(peak) : METER_FLOOR_DB;
    meters_[slot] = std::max(std::max(db, METER_FLOOR_DB), meters_[slot] - METER_FALL_DB);
  }
}

void Live::draw() {
  std::string screen = "\x1b[H";
  auto line = [&](const std::string& text) { screen += text + "\x1b[K\r\n"; };
  const float heard = heardTime();
  const BarBeatTick position = heardPosition(heard);
  const int bar = static_cast<int>(position.bar);
  const int beat = static_cast<int>(position.beat);
  const double total = barTime(song_.bars + 1);
  int first = 0, last = 0;
  std::string section = sectionAt(song_, bar, &first, &last);
  std::string state = ended_ ? "end" : paused_ ? "paused" : "playing";
  line("brlive  " + path_ + (watched_ ? "  (watched)" : "") + "  [" + state + "]" +
       (options_.exact ? "  exact" : "") + (options_.seed ? "  seed " + std::to_string(*options_.seed) : ""));
  char head[160];
  std::snprintf(head, sizeof head, "bar %3d:%d   %s / %s   %d bars  tempo %u", bar, beat,
                clockText(heard).c_str(), clockText(total).c_str(), song_.bars, tempoHeard(player(), heard));
  std::string where = head;
  if (!section.empty()) where += "   " + section + " (" + std::to_string(first) + "-" + std::to_string(last) + ")";
  if (loop_) where += "   loop " + std::to_string(loop_->first) + "-" + std::to_string(loop_->second);
  line(where);
  line("");
  for (uint32_t slot = 0; slot < player().instrumentCount; ++slot) {
    const int s = static_cast<int>(slot);
    const bool heardHere = isHeard(s);
    const int filled = static_cast<int>((meters_[slot] - METER_FLOOR_DB) / -METER_FLOOR_DB * METER_WIDTH + 0.5f);
    std::string bar(METER_WIDTH, '.');
    for (int i = 0; i < std::clamp(filled, 0, METER_WIDTH); ++i) bar[i] = '#';
    char row[200];
    std::snprintf(row, sizeof row, "%2u %-10.10s %s %s", slot,
                  slot < song_.names.size() ? song_.names[slot].c_str() : "?", bar.c_str(),
                  mute_.count(s) ? "muted" : solo_.count(s) ? "solo" : heardHere ? "" : "-");
    line(row);
  }
  line("");
  line(prompt_ ? std::string(prompt_ == 's' ? "solo" : "mute") + " (name or slot, Enter): " + typed_ : status_);
  line("space pause  <-/-> bar  PgUp/PgDn 8 bars  Home start  l loop  s solo  m mute  a all  q quit");
  screen += "\x1b[J";
  platformWriteScreen(screen.data(), static_cast<uint32_t>(screen.size()));
}

int Live::run() {
  platformStartKeyInput();
  Clock::time_point lastDraw = Clock::now() - REDRAW_EVERY;
  Clock::time_point lastTails = Clock::now();
  while (!quit_) {
    bool fileReady = false;
    int32_t pressed = platformWaitForKeyOrChange(watch_, WAIT_MS, &fileReady);
    if (fileReady) fileChanged();
    if (pressed == KEY_END_OF_INPUT) break;
    if (pressed != KEY_NONE) key(pressed);
    checkLoop();
    if (Clock::now() - lastTails >= TAILS_EVERY) {
      dropTails();
      lastTails = Clock::now();
    }
    if (Clock::now() - lastDraw >= REDRAW_EVERY) {
      measureMeters();
      draw();
      lastDraw = Clock::now();
    }
  }
  draw();
  platformEndKeyInput();
  stopOutputPlayback(live_.player);
  {
    Locked locked;
    audioOutput.source = nullptr;
  }
  closeOutput();
  runExitFunctions();
  closeLiveSong(live_);
  platformCloseFileWatch(watch_);
  watch_ = nullptr;
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (options.help) {
    std::fputs(USAGE, stdout);
    return EXIT_OK;
  }
  setFloatMode(FLOAT_MODE);
  initAudioOutput();
  SongVersion song;
  std::string path;
  bool watched = true;
  if (options.song) {
    path = *options.song;
  } else if (auto source = defaultSource(argv[0])) {
    path = *source;
  }
  if (!path.empty()) {
    std::string error;
    if (!readSongVersion(path, song, error)) fail(EXIT_BAD_INPUT, error);
  } else {
    // No source at hand: the embedded song itself, with nothing to watch.
    std::vector<uint8_t> bytes(LUMENTIDE_SONG, LUMENTIDE_SONG + LUMENTIDE_SONG_SIZE);
    std::string error;
    if (!makeSongVersion("the embedded song", bytes, song, error)) fail(EXIT_BAD_INPUT, error);
    path = "the embedded song";
    watched = false;
  }
  // Static, so that what it holds stays reachable (for a leak checker) on every exit.
  static Live live(options, path, watched);
  live.start(std::move(song));
  return live.run();
}
