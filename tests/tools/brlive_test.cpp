// brlive end to end: driven through a pseudo-terminal, its sound written into a WAV file
// by the file plugin of the ALSA configuration in tests/fixtures.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_process.h"

namespace {

using namespace test_process;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string BRLIVE = BRLIVE_PATH;
const std::string BRRENDER = BRRENDER_PATH;
const std::string SOURCE = BR_SOURCE_DIR "/song/lumentide.song";
const std::string CAPTURE_CONFIG = BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf";
const std::string NO_DEVICE_CONFIG = BR_SOURCE_DIR "/tests/fixtures/alsa_no_device.conf";
constexpr size_t WAV_HEADER_BYTES = 44;
constexpr uint32_t BLOCK_FRAMES = 512;
constexpr char SCREEN_TOP[] = "\x1b[H";  // each drawing of the screen starts there
// A long lead keeps a busy test machine from underrunning the capture; the short default
// is for the ears (and `make bench`).
constexpr char TEST_LEAD[] = "200";

bool alsaInstalled() {
  void* library = dlopen("libasound.so.2", RTLD_NOW);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// which has to be the test itself. With CI set a missing library is a failure, so the sound tests
// cannot drop out unnoticed there.
#define REQUIRE_ALSA()                                                             \
  do {                                                                             \
    if (!alsaInstalled()) {                                                        \
      if (std::getenv("CI") != nullptr) FAIL() << "libasound.so.2 is not installed"; \
      GTEST_SKIP() << "libasound.so.2 is not installed: nothing to play through";  \
    }                                                                              \
  } while (0)

std::vector<int16_t> samplesOf(const fs::path& wav) {
  std::vector<uint8_t> bytes = readBytes(wav);
  std::vector<int16_t> samples;
  // Each sample is two bytes, low byte first: 0x34 0x12 gives 0x1234. A lone last byte, possible
  // while the capture is still being written, is left out, and a file no longer than the header
  // gives no samples.
  for (size_t i = WAV_HEADER_BYTES; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
  return samples;
}

// Returns an even index, the left sample of the frame that holds the first nonzero one: a sound at
// index 7 gives 6. This keeps the channels of two recordings aligned. Without any sound the result
// is the size.
size_t firstSound(const std::vector<int16_t>& samples, size_t from = 0) {
  for (size_t i = from; i < samples.size(); ++i)
    if (samples[i] != 0) return i & ~size_t{1};
  return samples.size();
}

// brlive on a pseudo-terminal, its sound captured into capture.
class LiveChild {
 public:
  LiveChild(const fs::path& cwd, const fs::path& capture, std::vector<std::string> args) {
    // A new pseudo-terminal has no size of its own; without this the child would be told 0 rows
    // and 0 columns.
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 110;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    // Only the child runs this branch. It leaves through execv or _exit, never by returning, or a
    // second copy of the test program would go on running the tests. Codes 99 (chdir failed) and
    // 98 (execv failed) tell a failed start from brlive's own codes.
    if (pid_ == 0) {
      setenv("ALSA_CONFIG_PATH", CAPTURE_CONFIG.c_str(), 1);
      setenv("BR_ALSA_CAPTURE", capture.c_str(), 1);
      if (chdir(cwd.c_str()) != 0) _exit(99);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(BRLIVE.c_str()));
      // The pointers lead into args, which is this constructor's own copy and lives until execv
      // has replaced the process.
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(BRLIVE.c_str(), argv.data());
      _exit(98);
    }
    // The parent holds the terminal's other end open too, so its settings can still be read after
    // the child has ended. O_NOCTTY keeps it from becoming the test program's controlling
    // terminal.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~LiveChild() {
    // A test that stops at a failed ASSERT leaves the child running, so it is killed and reaped
    // here. Once wait() has reaped it, the pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  void send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads the screen until what came since `from` holds text; false when time runs out.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = 30000ms) {
    const size_t from = mark_;
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (seen_.find(text, from) != std::string::npos) return true;
      pump(20);
    }
    return seen_.find(text, from) != std::string::npos;
  }
  // Waits for text since the mark, as waitFor, and moves the mark past it: texts waited
  // for one after another are seen in that order.
  bool waitForNext(const std::string& text) {
    if (!waitFor(text)) return false;
    mark_ = seen_.find(text, mark_) + text.size();
    return true;
  }
  // Reads the screen until it was drawn `count` more times (each drawing starts at the
  // top); false when time runs out.
  bool waitForDrawings(size_t count, std::chrono::milliseconds limit = 30000ms) {
    const size_t from = seen_.size();
    auto drawings = [&] {
      size_t n = 0;
      for (size_t at = seen_.find(SCREEN_TOP, from); at != std::string::npos; at = seen_.find(SCREEN_TOP, at + 1)) ++n;
      return n;
    };
    auto end = Clock::now() + limit;
    while (drawings() < count && Clock::now() < end) pump(20);
    return drawings() >= count;
  }
  // Reads the screen until the capture holds at least `samples` samples and `holds`
  // them; false when time runs out.
  template <typename Holds>
  bool waitForCapture(const fs::path& capture, size_t samples, Holds holds,
                      std::chrono::milliseconds limit = 30000ms) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      std::error_code missing;
      const uintmax_t bytes = fs::file_size(capture, missing);
      if (!missing && bytes >= WAV_HEADER_BYTES + 2 * samples && holds(samplesOf(capture))) return true;
      pump(20);
    }
    return false;
  }
  void mark() { mark_ = seen_.size(); }
  std::string sinceMark() const { return seen_.substr(mark_); }
  void pump(int ms) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, ms) <= 0) return;
    char chunk[4096];
    ssize_t got = read(master_, chunk, sizeof chunk);
    if (got > 0) seen_.append(chunk, static_cast<size_t>(got));
  }
  // The exit status once the child ended within the limit; -1 otherwise.
  int wait(std::chrono::milliseconds limit = 30000ms) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pump(10);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        pump(10);
        status_ = status;
        return status;
      }
    }
    return -1;
  }
  pid_t pid() const { return pid_; }
  int slave() const { return slave_; }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string seen_;
  // An index into seen_, which only grows, so it stays valid.
  size_t mark_ = 0;
};

// A second of stereo: what the captures are compared over.
constexpr size_t COMPARED_SAMPLES = 44100 * 2;

// True once the capture holds COMPARED_SAMPLES after its first sound.
bool holdsTheComparedStretch(const std::vector<int16_t>& capture) {
  return firstSound(capture) + COMPARED_SAMPLES < capture.size();
}

// The capture, from its first sound, against the render from `renderFrom` (a sample
// index) on: equal for `count` samples.
void expectCaptureIsRender(const std::vector<int16_t>& capture, const std::vector<int16_t>& render,
                           size_t renderFrom, size_t count) {
  // The capture may begin with extra silence, so the two are lined up at their first sounds. With
  // renderFrom 1000, a render sounding at 1200 and a capture at 5200, the comparison starts at
  // 1000 and 5000 and covers the 200 silent samples plus count.
  const size_t heard = firstSound(capture);
  const size_t rendered = firstSound(render, renderFrom);
  ASSERT_LT(heard + count, capture.size()) << "too little was captured";
  ASSERT_LT(rendered + count, render.size());
  // Leading silence of the render belongs to it as well.
  ASSERT_GE(heard, rendered - renderFrom) << "the capture starts later than its silence";
  EXPECT_TRUE(std::equal(render.begin() + static_cast<long>(renderFrom),
                         render.begin() + static_cast<long>(rendered + count),
                         capture.begin() + static_cast<long>(heard - (rendered - renderFrom))));
}

// The first block that holds bar's start, as the player's play time steps block by block.
size_t firstBlockOfBar(int bar, int tempo) {
  // At tempo 125 a tick lasts about 0.12 s and a bar of 16 ticks 1.92 s, so bar 41 starts near
  // 76.8 s. That is 3386880 frames, or 6615 blocks with nothing left over, so rounding alone can
  // decide between two neighbouring blocks. The float steps must therefore stay as they are and
  // not become one division.
  const float perTick = 0x1.dffffep+5f / static_cast<float>(4 * tempo);
  const float start = static_cast<float>((bar - 1) * 16) * perTick;
  float time = 0.0f;
  size_t block = 0;
  for (;;) {
    float end = static_cast<float>(static_cast<double>(time) + 512.0 / 44100.0);
    // A block that ends exactly at the bar's start does not hold it; the next one does. Bar 1
    // starts at 0 and gives block 0.
    if (!(end <= start)) return block;
    time = end;
    ++block;
  }
}

std::vector<int16_t> brrenderSamples(const ScratchDir& dir, const std::string& options) {
  RunResult result = runProgram(BRRENDER, options + " -o render.wav", "", dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return samplesOf(dir / "render.wav");
}

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// The source with one parameter line of one patch changed.
std::string editedSource(const std::string& source, const std::string& from, const std::string& to) {
  std::string edited = source;
  size_t at = edited.find(from);
  // Only the first match is replaced. If from does not occur, the text comes back unchanged.
  if (at != std::string::npos) edited.replace(at, from.size(), to);
  return edited;
}

TEST(Brlive, BadInputAndAMissingDeviceEndWithTheirCodes) {
  ScratchDir dir;
  writeFile(dir / "noise.bin", std::string("\x01\x00\x7f\x00garbage", 11));
  struct Case {
    std::string args;
    std::string config;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {quote(SOURCE), NO_DEVICE_CONFIG, 1, "no sound device"},
      {"missing.song", CAPTURE_CONFIG, 2, "cannot read 'missing.song'"},
      {"noise.bin", CAPTURE_CONFIG, 2, "expected song bytes from songtool --bin, or a song source"},
      {"--solo nobody " + quote(SOURCE), CAPTURE_CONFIG, 2, "no instrument 'nobody'"},
      {"--loop 9-3 " + quote(SOURCE), CAPTURE_CONFIG, 2, "--loop needs bars A-B"},
      {"--from 500 " + quote(SOURCE), CAPTURE_CONFIG, 2, "has 120 bars"},
      {"--loop 100-130 " + quote(SOURCE), CAPTURE_CONFIG, 2, "has 120 bars, not 130"},
  };
  for (const Case& c : cases) {
    RunResult result = runProgram(BRLIVE, c.args, "", dir.path(), "ALSA_CONFIG_PATH=" + quote(c.config));
    EXPECT_EQ(result.exitCode, c.code) << c.args << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
  }
}

TEST(Brlive, EndOfInputEndsWithZero) {
  REQUIRE_ALSA();
  ScratchDir dir;
  RunResult result = runProgram(BRLIVE, quote(SOURCE), "", dir.path(),
                                "ALSA_CONFIG_PATH=" + quote(CAPTURE_CONFIG) + " BR_ALSA_CAPTURE=" +
                                    quote((dir / "capture.wav").string()));
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(Brlive, AnExactStartAtABarIsTheFullRenderFromThatBarsFirstBlock) {
  REQUIRE_ALSA();
  ScratchDir dir;
  const std::vector<int16_t> full = brrenderSamples(dir, "--seed 7 --seconds 84");
  {
    LiveChild live(dir.path(), dir / "capture.wav",
                   {"--exact", "--from", "41", "--seed", "7", "--lead", TEST_LEAD, SOURCE});
    ASSERT_TRUE(live.waitFor("exact start at bar 41")) << live.seen();
    ASSERT_TRUE(live.waitFor("chorus (41-56)")) << live.seen();
    ASSERT_TRUE(live.waitForCapture(dir / "capture.wav", COMPARED_SAMPLES, holdsTheComparedStretch));
    // A seek by key renders from the start as well (after the stretch compared below).
    live.mark();
    live.send("\x1b[6~");
    EXPECT_TRUE(live.waitFor("exact seek to bar ")) << live.seen();
    live.send("q");
    EXPECT_EQ(live.wait(), 0);
  }
  const size_t from = firstBlockOfBar(41, 125) * BLOCK_FRAMES * 2;
  expectCaptureIsRender(samplesOf(dir / "capture.wav"), full, from, COMPARED_SAMPLES);
}

TEST(Brlive, SoloAndMuteTakePatchNames) {
  REQUIRE_ALSA();
  struct Case {
    std::vector<std::string> live;
    std::string render;
  };
  const std::vector<Case> cases = {
      {{"--solo", "kick", "--solo", "arp"}, "--solo 5 --solo 0"},
      {{"--mute", "bass", "--mute", "hat"}, "--mute 2 --mute 4"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::vector<int16_t> render = brrenderSamples(dir, "--seed 3 --seconds 5 " + c.render);
    std::vector<std::string> args = c.live;
    for (const char* extra : {"--seed", "3", "--lead", TEST_LEAD}) args.push_back(extra);
    args.push_back(SOURCE);
    {
      LiveChild live(dir.path(), dir / "capture.wav", args);
      ASSERT_TRUE(live.waitFor("bar   1:")) << live.seen();
      ASSERT_TRUE(live.waitForCapture(dir / "capture.wav", COMPARED_SAMPLES, holdsTheComparedStretch));
      live.send("q");
      EXPECT_EQ(live.wait(), 0);
    }
    expectCaptureIsRender(samplesOf(dir / "capture.wav"), render, 0, COMPARED_SAMPLES);
  }
}

TEST(Brlive, SavesAreHeardErrorsShownAndTheOldSongPlaysOn) {
  REQUIRE_ALSA();
  ScratchDir dir;
  const std::string source = readText(SOURCE);
  const fs::path song = dir / "song.song";
  writeFile(song, source);
  LiveChild live(dir.path(), dir / "capture.wav", {"--from", "41", "--lead", TEST_LEAD, "song.song"});
  ASSERT_TRUE(live.waitFor("chorus (41-56)")) << live.seen();
  // A meter per instrument by name: the chorus has a kick, the choir never plays.
  auto meter = [&](const std::string& row) {
    size_t at = live.seen().rfind(row);
    return at == std::string::npos ? std::string() : live.seen().substr(at, live.seen().find("\x1b[K", at) - at);
  };
  const auto meterLimit = Clock::now() + 30s;
  while (meter(" 5 kick").find('#') == std::string::npos && Clock::now() < meterLimit) live.pump(20);
  EXPECT_NE(meter(" 5 kick").find('#'), std::string::npos) << meter(" 5 kick");
  EXPECT_EQ(meter(" 7 choir").find('#'), std::string::npos) << meter(" 7 choir");

  // An editor's save by rename, with a mistake in it.
  live.mark();
  writeFile(dir / ".song.tmp", editedSource(source, "tempo 125", "tempo fast"));
  fs::rename(dir / ".song.tmp", song);
  ASSERT_TRUE(live.waitFor("song.song:")) << live.sinceMark();
  EXPECT_NE(live.sinceMark().find("tempo must be a whole number"), std::string::npos);
  // Half a second of the capture after the mistake was shown holds sound.
  const size_t before = samplesOf(dir / "capture.wav").size();
  const size_t halfSecond = 44100;
  ASSERT_TRUE(live.waitForCapture(dir / "capture.wav", before + halfSecond, [](const auto&) { return true; }));
  const std::vector<int16_t> after = samplesOf(dir / "capture.wav");
  EXPECT_LT(firstSound(after, before), before + halfSecond) << "the old song went silent";

  // A save in two steps is read once, whole: nothing is reported before its close.
  live.mark();
  std::string fixed = editedSource(source, "patch 5 kick", "patch 5 kick\n  NOISE_LEVEL 3");
  {
    int file = open(song.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, fixed.data(), fixed.size() / 2), static_cast<ssize_t>(fixed.size() / 2));
    // Ten drawings of the screen: the loop has waited for keys and changes ten times.
    ASSERT_TRUE(live.waitForDrawings(10));
    // The screen still shows the last save's mistake, and only that one.
    const std::string shown = live.sinceMark();
    EXPECT_EQ(shown.find("reloaded"), std::string::npos);
    size_t messages = 0, mistakes = 0;
    for (size_t at = shown.find("song.song:"); at != std::string::npos; at = shown.find("song.song:", at + 1)) {
      ++messages;
      mistakes += shown.compare(shown.find(' ', at) + 1, 27, "error: tempo must be a whol") == 0 ? 1 : 0;
    }
    EXPECT_EQ(messages, mistakes) << shown;
    const size_t rest = fixed.size() - fixed.size() / 2;
    ASSERT_EQ(write(file, fixed.data() + fixed.size() / 2, rest), static_cast<ssize_t>(rest));
    close(file);
  }
  ASSERT_TRUE(live.waitFor("1 of 12 instruments changed")) << live.sinceMark();

  live.mark();
  fs::remove(song);
  ASSERT_TRUE(live.waitFor("was deleted; playing on")) << live.sinceMark();
  const size_t whenDeleted = samplesOf(dir / "capture.wav").size();
  EXPECT_TRUE(live.waitForCapture(dir / "capture.wav", whenDeleted, [&](const std::vector<int16_t>& capture) {
    return firstSound(capture, whenDeleted) < capture.size();
  })) << "nothing was heard after the deletion";
  live.send("q");
  EXPECT_EQ(live.wait(), 0);
}

// What may come to stand in the song's place: a FIFO (refused at once, the keys still
// answered), a song reached through a link (its saves heard), and a shorter song saved
// past its end (the end shown, and left again when the long song comes back).
TEST(Brlive, TheSongsPlaceMayHoldAFifoALinkOrAShorterSong) {
  REQUIRE_ALSA();
  ScratchDir dir;
  const std::string source = readText(SOURCE);
  fs::create_directories(dir / "real");
  writeFile(dir / "real" / "actual.song", source);
  fs::create_symlink(fs::path("real") / "actual.song", dir / "song.song");
  LiveChild live(dir.path(), dir / "capture.wav", {"--from", "100", "--lead", TEST_LEAD, "song.song"});
  ASSERT_TRUE(live.waitFor("bar 100:")) << live.seen();

  // A save of the file the link names, by rename beside it.
  live.mark();
  writeFile(dir / "real" / ".actual.tmp", editedSource(source, "patch 5 kick", "patch 5 kick\n  NOISE_LEVEL 3"));
  fs::rename(dir / "real" / ".actual.tmp", dir / "real" / "actual.song");
  ASSERT_TRUE(live.waitFor("1 of 12 instruments changed")) << live.sinceMark();

  // A shorter song: the end is shown; the long one back, it plays on.
  live.mark();
  writeFile(dir / "real" / ".actual.tmp", readText(BR_SOURCE_DIR "/tests/web/sixteen_seconds.song"));
  fs::rename(dir / "real" / ".actual.tmp", dir / "real" / "actual.song");
  ASSERT_TRUE(live.waitFor("[end]")) << live.sinceMark();
  live.mark();
  writeFile(dir / "real" / ".actual.tmp", source);
  fs::rename(dir / "real" / ".actual.tmp", dir / "real" / "actual.song");
  ASSERT_TRUE(live.waitFor("[playing]")) << live.sinceMark();

  // A FIFO renamed into the link's place: refused, and q still quits.
  live.mark();
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::rename(dir / "fifo", dir / "song.song");
  ASSERT_TRUE(live.waitFor("not a regular file")) << live.sinceMark();
  live.send("q");
  EXPECT_EQ(live.wait(), 0);
}

TEST(Brlive, KeysSeekLoopAndQuit) {
  REQUIRE_ALSA();
  ScratchDir dir;
  LiveChild live(dir.path(), dir / "capture.wav", {"--from", "41", "--lead", TEST_LEAD, SOURCE});
  ASSERT_TRUE(live.waitFor("bar  41:")) << live.seen();
  struct Step {
    std::string keys;
    std::string shows;
  };
  const std::vector<Step> steps = {
      {"\x1b[6~", "bar  49:"},          // eight bars on
      {"\x1b[1;2D", "bar  41:"},        // eight back
      {"\x1b[C", "bar  42:"},           // one on
      {"\x1b[H", "bar   1:"},           // the start
      {"l", "loop 1-16"},               // the section
      {" ", "[paused]"},
      {" ", "[playing]"},
      {"mkick\r", "muted"},
      {"a", "[playing]"},
  };
  for (const Step& step : steps) {
    live.mark();
    live.send(step.keys);
    EXPECT_TRUE(live.waitFor(step.shows)) << step.keys << ": " << live.sinceMark();
  }
  live.send("q");
  EXPECT_EQ(live.wait(), 0);
}

TEST(Brlive, ALoopPlaysItsBarsOverAndOver) {
  REQUIRE_ALSA();
  ScratchDir dir;
  LiveChild live(dir.path(), dir / "capture.wav", {"--loop", "2-2", "--lead", TEST_LEAD, SOURCE});
  ASSERT_TRUE(live.waitFor("loop 2-2")) << live.seen();
  // The bar's last beat, then its first again, twice over; never the next bar, nor the
  // one before (what was queued before a jump is heard before it).
  live.mark();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(live.waitForNext("bar   2:4")) << pass << ": " << live.seen();
    EXPECT_TRUE(live.waitForNext("bar   2:1")) << pass << ": " << live.seen();
  }
  EXPECT_EQ(live.seen().find("bar   3:"), std::string::npos) << live.seen();
  EXPECT_EQ(live.seen().find("bar   1:"), std::string::npos) << live.seen();
  live.send("q");
  EXPECT_EQ(live.wait(), 0);
}

// Every signal whose default ends the process leaves the terminal as it was, the cursor
// shown, and still ends the process by that signal.
TEST(Brlive, EndingSignalsRestoreTheTerminal) {
  REQUIRE_ALSA();
  for (int number : {SIGTERM, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM}) {
    ScratchDir dir;
    LiveChild live(dir.path(), dir / "capture.wav", {"--lead", TEST_LEAD, SOURCE});
    ASSERT_TRUE(live.waitFor("bar")) << live.seen();
    termios raw{};
    ASSERT_EQ(tcgetattr(live.slave(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    kill(live.pid(), number);
    int status = live.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(number) << ": " << status;
    EXPECT_EQ(WTERMSIG(status), number);
    termios after{};
    ASSERT_EQ(tcgetattr(live.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
        << strsignal(number);
    const std::string seen = live.seen();
    const size_t shown = seen.rfind("\x1b[?25h");
    EXPECT_NE(shown, std::string::npos) << strsignal(number);
    EXPECT_NE(seen.rfind("\x1b[?1049l"), std::string::npos) << strsignal(number);
  }
}

}  // namespace

// A song that moves (song/examples/moving.song): an exact start plays brrender's render
// of it; a loop of its bar of 7/8 counts seven beats, and stays on that bar while saves
// change its lanes and its tempo map, which are heard.
TEST(Brlive, ASongThatMovesPlaysLoopsAndReloadsWithItsLanesAndTempoMap) {
  REQUIRE_ALSA();
  ScratchDir dir;
  const std::string source = readText(BR_SOURCE_DIR "/song/examples/moving.song");
  writeFile(dir / "song.song", source);
  const std::vector<int16_t> full = brrenderSamples(dir, "--seed 7 song.song");
  {
    LiveChild live(dir.path(), dir / "capture.wav",
                   {"--exact", "--from", "5", "--seed", "7", "--lead", TEST_LEAD, "song.song"});
    ASSERT_TRUE(live.waitFor("exact start at bar 5")) << live.seen();
    EXPECT_TRUE(live.waitFor("16 bars  tempo 118")) << live.seen();
    ASSERT_TRUE(live.waitForCapture(dir / "capture.wav", COMPARED_SAMPLES, holdsTheComparedStretch));
    live.send("q");
    EXPECT_EQ(live.wait(), 0);
  }
  // Bar 5 starts on beat 16 at 118 beats per minute, in the block that holds its frame.
  const size_t barFrame = static_cast<size_t>(16 * 60.0 / 118 * 44100 + 0.5);
  expectCaptureIsRender(samplesOf(dir / "capture.wav"), full, barFrame / BLOCK_FRAMES * BLOCK_FRAMES * 2,
                        COMPARED_SAMPLES);

  fs::remove(dir / "capture.wav");
  LiveChild live(dir.path(), dir / "capture.wav", {"--loop", "9-9", "--lead", TEST_LEAD, "song.song"});
  ASSERT_TRUE(live.waitFor("loop 9-9")) << live.seen();
  const std::vector<std::string> saves = {
      editedSource(source, "auto LOWPASS_CUTOFF 9 78.5", "auto LOWPASS_CUTOFF 9 20"),
      editedSource(editedSource(source, "tempo 118\n", "tempo 90\n"), "tempo 118 at 13", "tempo 90 at 13"),
  };
  for (const std::string& save : saves) {
    live.mark();
    EXPECT_TRUE(live.waitForNext("bar   9:7")) << live.seen();
    EXPECT_TRUE(live.waitForNext("bar   9:1")) << live.seen();
    writeFile(dir / ".song.tmp", save);
    fs::rename(dir / ".song.tmp", dir / "song.song");
    ASSERT_TRUE(live.waitForNext("instruments changed")) << live.sinceMark();
    const size_t reloaded = samplesOf(dir / "capture.wav").size();
    EXPECT_TRUE(live.waitForNext("bar   9:7")) << live.sinceMark();
    EXPECT_TRUE(live.waitForNext("bar   9:1")) << live.sinceMark();
    EXPECT_TRUE(live.waitForCapture(dir / "capture.wav", reloaded, [&](const std::vector<int16_t>& capture) {
      return firstSound(capture, reloaded) < capture.size();
    })) << "nothing was heard after the reload";
  }
  EXPECT_EQ(live.seen().find("bar   9:8"), std::string::npos);
  EXPECT_EQ(live.seen().find("bar  10:"), std::string::npos);
  EXPECT_EQ(live.seen().find("bar   8:"), std::string::npos);
  EXPECT_NE(live.seen().find("tempo 90"), std::string::npos) << "the header shows the new tempo";
  live.send("q");
  EXPECT_EQ(live.wait(), 0);
}

// A loop of one bar goes round on the bar's end, pass after pass: its first pass (an
// exact start) is brrender's render up to the bar's last frame, and every pass after it
// starts exactly one bar later on the bar's first frame, where the kick, heard alone,
// sounds out of silence. A first-version song's bar is the blocks from the one that
// starts its notes to the one that starts the next bar's; a moving song's bar of 7/8
// ends inside a block, on the next bar's frame.
TEST(Brlive, ALoopOfABarPlaysTheBarsFramesPassAfterPass) {
  REQUIRE_ALSA();
  struct Case {
    std::string song;
    std::string bar;
    std::string kickSlot;
    size_t first;   // the bar's first frame, where a seek to it goes
    size_t end;     // the next bar's
  };
  auto beatFrame = [](int beats) { return static_cast<size_t>(beats * 60.0 / 118 * 44100 + 0.5); };
  const std::vector<Case> cases = {
      {SOURCE, "41", "5", firstBlockOfBar(41, 125) * BLOCK_FRAMES, firstBlockOfBar(42, 125) * BLOCK_FRAMES},
      {BR_SOURCE_DIR "/song/examples/moving.song", "9", "0", beatFrame(32), beatFrame(39)},
  };
  constexpr size_t PASSES = 2;     // after the first
  constexpr size_t QUIET = 64;     // frames of silence before each pass's downbeat
  constexpr size_t ONSET = 16;     // frames within which the downbeat sounds
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::vector<int16_t> render = brrenderSamples(dir, "--seed 7 --solo " + c.kickSlot + " " + quote(c.song));
    const size_t exactStart = c.first / BLOCK_FRAMES * BLOCK_FRAMES;   // the block that holds the bar
    const size_t bar = c.end - c.first;
    const size_t rendered = firstSound(render, exactStart * 2);
    ASSERT_LT(rendered, c.end * 2) << c.song;
    const size_t wanted = (c.end - exactStart + PASSES * bar + ONSET) * 2;
    {
      LiveChild live(dir.path(), dir / "capture.wav",
                     {"--exact", "--seed", "7", "--solo", "kick", "--loop", c.bar + "-" + c.bar, "--lead",
                      TEST_LEAD, c.song});
      ASSERT_TRUE(live.waitFor("loop " + c.bar + "-" + c.bar)) << live.seen();
      ASSERT_TRUE(live.waitForCapture(dir / "capture.wav", wanted, [&](const std::vector<int16_t>& capture) {
        return firstSound(capture) + wanted < capture.size();
      }, 60000ms)) << c.song;
      live.send("q");
      EXPECT_EQ(live.wait(), 0);
    }
    const std::vector<int16_t> capture = samplesOf(dir / "capture.wav");
    // The capture's sample of the render's exactStart.
    const size_t offset = firstSound(capture) - (rendered - exactStart * 2);
    EXPECT_TRUE(std::equal(render.begin() + static_cast<long>(exactStart * 2), render.begin() + static_cast<long>(c.end * 2),
                           capture.begin() + static_cast<long>(offset)))
        << c.song << ": the first pass is not the render up to the bar's end";
    for (size_t pass = 0; pass < PASSES; ++pass) {
      const size_t start = offset + (c.end - exactStart + pass * bar) * 2;
      const auto from = capture.begin() + static_cast<long>(start);
      EXPECT_TRUE(std::all_of(from - QUIET * 2, from, [](int16_t s) { return s == 0; }))
          << c.song << ": pass " << pass + 2 << " does not start on the bar's end";
      EXPECT_FALSE(std::all_of(from, from + ONSET * 2, [](int16_t s) { return s == 0; }))
          << c.song << ": pass " << pass + 2 << " does not start with the bar's downbeat";
    }
  }
}

// The header shows the tempo heard: a moving song's ritardando (118 falling evenly to 92
// over bars 13 and 14) is 118 where it starts, below it and moving in its second bar (the
// hundredths dropped), and 92 from bar 15 on, never rising on the way.
TEST(Brlive, TheHeaderShowsTheTempoAtThePlaceHeard) {
  REQUIRE_ALSA();
  ScratchDir dir;
  LiveChild live(dir.path(), dir / "capture.wav",
                 {"--from", "13", "--lead", TEST_LEAD, BR_SOURCE_DIR "/song/examples/moving.song"});
  ASSERT_TRUE(live.waitFor("bar  15:2")) << live.seen();
  live.send("q");
  EXPECT_EQ(live.wait(), 0);
  const std::regex header(R"(bar +(\d+):\d+ .* tempo (\d+))");
  std::optional<int> last;
  std::set<int> inTheRamp;
  const std::string& seen = live.seen();
  for (auto it = std::sregex_iterator(seen.begin(), seen.end(), header); it != std::sregex_iterator(); ++it) {
    const int bar = std::stoi((*it)[1]), tempo = std::stoi((*it)[2]);
    if (last) {
      EXPECT_LE(tempo, *last) << it->str();
    } else {
      EXPECT_GE(tempo, 117) << it->str();
    }
    if (bar == 14) {
      EXPECT_GE(tempo, 92) << it->str();
      EXPECT_LT(tempo, 118) << it->str();
      inTheRamp.insert(tempo);
    }
    if (bar >= 15) {
      EXPECT_EQ(tempo, 92) << it->str();
    }
    last = tempo;
  }
  EXPECT_EQ(last, std::optional<int>(92));
  EXPECT_GT(inTheRamp.size(), 1u) << "the tempo moves within the ramp's second bar";
}
