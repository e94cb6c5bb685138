// The program as a person meets it on a Linux terminal (a pseudo-terminal here): one key
// answers the question, and the notices tell what happened. The texts are the screen's.
#include <dlfcn.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_process.h"

namespace {

using namespace test_process;
using Clock = std::chrono::steady_clock;

const std::string BRPLAYER = BRPLAYER_PATH;
const std::string NO_DEVICE_CONFIG = BR_SOURCE_DIR "/tests/fixtures/alsa_no_device.conf";
constexpr char KEYS_PROMPT[] = "Press y (yes), n (no), or c or Escape (cancel): ";
constexpr char NO_DEVICE_LINE[] =
    "No sound: ALSA's default device cannot be opened (No such file or directory); Enter closes";
constexpr char KEPT_LINE[] = "lumentide.wav exists: kept as it is";

bool alsaInstalled() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

// brplayer on a pseudo-terminal of its own, in folder cwd with extra environment.
class Terminal {
 public:
  Terminal(const fs::path& cwd, const std::vector<std::string>& environment) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(99);
      for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
      execl(BRPLAYER.c_str(), BRPLAYER.c_str(), static_cast<char*>(nullptr));
      _exit(98);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Types the keys and waits until the program has read them, a byte a read as it reads
  // keys, and, done with them, waits in a read of its terminal for the next; false when
  // the time runs out. (The terminal hands typed bytes on later, so the count of reads
  // tells when they were taken, not an empty queue.)
  bool typeAndWaitUntilRead(const std::string& keys, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const long before = readCalls();
    type(keys);
    const long wanted = before + static_cast<long>(keys.size());
    return waitFor([&] { return readCalls() >= wanted && inReadOfTerminal(); }, limit);
  }
  // Waits until the program waits in a read of its terminal; false when the time runs out.
  bool waitsForKey(std::chrono::seconds limit = std::chrono::seconds(30)) {
    return waitFor([&] { return inReadOfTerminal(); }, limit);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads the screen until it holds `text`; false when the time runs out or it closes. A
  // pause in the output is no end: a program under the sanitizers starts slowly.
  bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (screen_.find(text) == std::string::npos) {
      if (Clock::now() > end || readSome(100) == CLOSED) return false;
    }
    return true;
  }
  // The exit code once the program ended, its last output read; -1 when it did not
  // end normally within the limit.
  int exitCode(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) return -1;
      readSome(10);
    }
    pid_ = -1;
    while (readSome(10) == GOT) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& screen() const { return screen_; }

 private:
  enum Read { GOT, QUIET, CLOSED };
  // GOT when output came within the time, QUIET when none did, CLOSED once the terminal
  // closed.
  Read readSome(int milliseconds) {
    pollfd ready{master_, POLLIN, 0};
    const int polled = poll(&ready, 1, milliseconds);
    if (polled == 0) return QUIET;
    if (polled < 0 || !(ready.revents & POLLIN)) return CLOSED;
    char chunk[512];
    ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) return CLOSED;
    screen_.append(chunk, static_cast<size_t>(n));
    return GOT;
  }

  template <typename Holds>
  bool waitFor(Holds holds, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      readSome(0);
      if (holds()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The read() calls the program has made, from /proc (-1 when it cannot be read).
  long readCalls() const {
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string name;
    long value = 0;
    while (io >> name >> value)
      if (name == "syscr:") return value;
    return -1;
  }
  // The main thread blocked in read() of its standard input: /proc gives the system call's
  // number and its first argument (in hex) while it is blocked.
  bool inReadOfTerminal() const {
    std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    std::string descriptor;
    return static_cast<bool>(call >> number >> descriptor) && number == SYS_read && descriptor == "0x0";
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
};

TEST(BrplayerTerminalTest, OneKeyCancelsAndOtherKeysAreNoAnswer) {
  // Each step: keys typed, and the program done with them before the next, so that an
  // arrow's sequence arrives on its own, as from a keyboard.
  const std::vector<std::vector<std::string>> cases = {
      {"c"}, {"C"}, {"\x1b"}, {"\x04"}, {"x", "\r", "\x1b[A", "c"}};
  for (const auto& keys : cases) {
    ScratchDir dir;
    Terminal terminal(dir.path(), {});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor(KEYS_PROMPT)) << terminal.screen();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i + 1 == keys.size()) {
        terminal.type(keys[i]);
      } else {
        ASSERT_TRUE(terminal.typeAndWaitUntilRead(keys[i])) << terminal.screen();
      }
    }
    EXPECT_EQ(terminal.exitCode(), 0) << terminal.screen();
    EXPECT_NE(terminal.screen().find(std::string(KEYS_PROMPT) + "cancel\r\n"), std::string::npos)
        << terminal.screen();
    EXPECT_TRUE(listDir(dir.path()).empty());
  }
}

TEST(BrplayerTerminalTest, NoWithoutADeviceSaysSoInOneLineAndWaitsForEnter) {
  if (!alsaInstalled()) {
    if (std::getenv("CI") != nullptr) FAIL() << "libasound.so.2 is not installed";
    GTEST_SKIP() << "libasound.so.2 is not installed: its device cannot be missing";
  }
  ScratchDir dir;
  Terminal terminal(dir.path(), {"ALSA_CONFIG_PATH=" + NO_DEVICE_CONFIG});
  ASSERT_TRUE(terminal.waitFor(KEYS_PROMPT)) << terminal.screen();
  terminal.type("n");
  ASSERT_TRUE(terminal.waitFor(std::string(KEYS_PROMPT) + "no\r\n== Brellin4 ==")) << terminal.screen();
  ASSERT_TRUE(terminal.waitFor(NO_DEVICE_LINE)) << terminal.screen();
  EXPECT_TRUE(terminal.waitsForKey()) << "the notice must wait for Enter";
  EXPECT_TRUE(terminal.running());
  terminal.type("\r");
  EXPECT_EQ(terminal.exitCode(), 0) << terminal.screen();
  EXPECT_EQ(terminal.screen().find(" / "), std::string::npos) << "no time runs without sound";
}

TEST(BrplayerTerminalTest, YesWithTheFileThereKeepsItUntouchedAndRendersNothing) {
  ScratchDir dir;
  const fs::path wav = dir / "lumentide.wav";
  const std::vector<uint8_t> bytes = {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', '\n'};
  writeBytes(wav, bytes);
  // A time long past, so that any write would show.
  ASSERT_EQ(std::system(("touch -d '2001-02-03 04:05:06' " + quote(wav.string())).c_str()), 0);
  struct stat before{};
  ASSERT_EQ(stat(wav.c_str(), &before), 0);

  Terminal terminal(dir.path(), {});
  ASSERT_TRUE(terminal.waitFor(KEYS_PROMPT)) << terminal.screen();
  terminal.type("y");
  EXPECT_EQ(terminal.exitCode(), 0);
  EXPECT_NE(terminal.screen().find(std::string(KEYS_PROMPT) + "yes\r\n" + KEPT_LINE + "\r\n"),
            std::string::npos)
      << terminal.screen();
  EXPECT_EQ(terminal.screen().find("Rendering"), std::string::npos) << terminal.screen();

  struct stat after{};
  ASSERT_EQ(stat(wav.c_str(), &after), 0);
  EXPECT_EQ(readBytes(wav), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"lumentide.wav"});
}

// Without the library the notice names it and the loader's reason; here the library
// found first is no library at all, which the loader refuses as it refuses a missing one.
// Standard input is a pipe: the answers are lines, as in scripts.
TEST(BrplayerTerminalTest, WithoutAlsaOrItsDeviceThePipedListenSaysWhatIsMissing) {
  ScratchDir dir;
  ScratchDir lib;
  writeBytes(lib / "libasound.so.2", {});
  struct Case {
    std::string prefix, line;
  };
  const std::vector<Case> cases = {
      {"LD_LIBRARY_PATH=" + quote(lib.path().string()),
       "No sound: ALSA's library is missing (" + (lib / "libasound.so.2").string() +
           ": file too short); Enter closes"},
      {"ALSA_CONFIG_PATH=" + quote(NO_DEVICE_CONFIG), NO_DEVICE_LINE},
  };
  for (const Case& c : cases) {
    if (c.line == NO_DEVICE_LINE && !alsaInstalled()) {
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << "libasound.so.2 is not installed";
      continue;
    }
    RunResult run = runProgram(BRPLAYER, "", "n\n\n", dir.path(), c.prefix);
    EXPECT_EQ(run.exitCode, 0) << c.prefix;
    EXPECT_NE(run.out.find("Visit "), std::string::npos);
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Press Enter to stop."), std::string::npos) << run.out;
  }
}

}  // namespace
