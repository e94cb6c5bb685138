// Ended by SIGINT, SIGTERM or SIGHUP in the middle of their work, the tools leave
// nothing behind: no temporary, no half-written output, no scratch folder. Each dies by the signal it was sent, as a shell expects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/test_process.h"

namespace {

using namespace test_process;
using Clock = std::chrono::steady_clock;

const std::string BRRENDER = BRRENDER_PATH;
const std::string SONGREPORT = SONGREPORT_PATH;

pid_t spawn(const std::vector<std::string>& words, const fs::path& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(99);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(98);
  }
  return pid;
}

// Waits (up to a minute) until `ready` holds; false when the program ended first.
template <typename Ready>
bool waitUntil(pid_t pid, Ready ready) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (ready()) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool anyEntry(const fs::path& dir) {
  std::error_code error;
  return fs::exists(dir, error) && !fs::is_empty(dir, error);
}

// True once a file in dir holds more than `bytes`.
bool holdsMoreThan(const fs::path& dir, uintmax_t bytes) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (entry.is_regular_file(error) && entry.file_size(error) > bytes) return true;
  return false;
}

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

TEST(Signals, BrrenderEndedWhileWritingLeavesNoTemporary) {
  for (int number : SIGNALS) {
    ScratchDir dir;
    // Long and on one thread: the temporary is there for seconds.
    pid_t pid = spawn({BRRENDER, "--threads", "1", "--seconds", "3000", "-o", "out.wav"}, dir.path());
    // The temporary is there and the song is going into it.
    constexpr uintmax_t WRITTEN_BYTES = 1 << 20;
    ASSERT_TRUE(waitUntil(pid, [&] { return holdsMoreThan(dir.path(), WRITTEN_BYTES); })) << strsignal(number);
    kill(pid, number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << strsignal(number);
    EXPECT_TRUE(listDir(dir.path()).empty()) << strsignal(number);
  }
}

// Sent to songreport alone, and to its whole process group as Ctrl-C sends it, while it
// renders into its scratch folder: the scratch folder goes, and so do the output folder
// and those above it that songreport made; a folder that was there stays.
TEST(Signals, SongreportEndedWhileRenderingRemovesItsScratchFolder) {
  struct Output {
    const char* folder;  // where the scratch folder appears
    bool existed;
  };
  const Output outputs[] = {{"out", false}, {"a/b/out", false}, {"out", true}};
  for (const Output& output : outputs) {
    for (bool group : {false, true}) {
      for (int number : SIGNALS) {
        std::string label = std::string(strsignal(number)) + (group ? " to the group" : "") + " -o " +
                            output.folder + (output.existed ? " (there before)" : "");
        ScratchDir dir;
        if (output.existed) fs::create_directories(dir / output.folder);
        pid_t pid = fork();
        if (pid == 0) {
          setpgid(0, 0);
          if (chdir(dir.path().c_str()) != 0) _exit(99);
          freopen("/dev/null", "w", stdout);
          freopen("/dev/null", "w", stderr);
          execl(SONGREPORT.c_str(), SONGREPORT.c_str(), "-o", output.folder, static_cast<char*>(nullptr));
          _exit(98);
        }
        setpgid(pid, pid);
        ASSERT_TRUE(waitUntil(pid, [&] { return anyEntry(dir / output.folder); })) << label;
        kill(group ? -pid : pid, number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << label;
        if (output.existed) {
          EXPECT_TRUE(fs::is_directory(dir / output.folder)) << label;
          EXPECT_TRUE(listDir(dir / output.folder).empty()) << label;
        } else {
          EXPECT_TRUE(listDir(dir.path()).empty()) << label;
        }
      }
    }
  }
}

}  // namespace
