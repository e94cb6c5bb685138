// The Yes flow under the ways it can be cut short or refused: signals while it writes,
// a folder that takes no file, a temporary an ended run left. lumentide.wav appears
// whole or not at all, and its random details are new in every run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/lumentide_expected.h"
#include "support/test_process.h"

namespace {

using namespace test_process;
using Clock = std::chrono::steady_clock;

const std::string BRPLAYER = BRPLAYER_PATH;
const std::string FOLDER_LINE =
    "brplayer: cannot create .lumentide.wav.tmp here (the folder takes no file, or an ended "
    "export left it); nothing was written\n";

// brplayer answering y from a pipe that stays open, in dir.
pid_t startExport(const fs::path& dir) {
  int answer[2];
  if (pipe(answer) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(answer[0], STDIN_FILENO);
    close(answer[1]);
    if (chdir(dir.c_str()) != 0) _exit(99);
    freopen("/dev/null", "w", stdout);
    execl(BRPLAYER.c_str(), BRPLAYER.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  close(answer[0]);
  ssize_t written = write(answer[1], "y\n", 2);
  (void)written;
  return pid;
}

// While it renders (no file yet) and while it writes (the temporary only).
TEST(BrplayerExport, SignalsWhileExportingLeaveNoFile) {
  for (bool writing : {false, true}) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      std::string label = std::string(strsignal(number)) + (writing ? " while writing" : " while rendering");
      ScratchDir dir;
      pid_t pid = startExport(dir.path());
      ASSERT_GT(pid, 0);
      if (writing) {
        // The temporary appears once the render is done and stays until the rename.
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (listDir(dir.path()).empty() && Clock::now() < end)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_FALSE(listDir(dir.path()).empty()) << label;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      kill(pid, number);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), number) << label;
        EXPECT_TRUE(listDir(dir.path()).empty()) << label;
      } else {
        // The export won the race: then it is whole, under its name only.
        EXPECT_EQ(WEXITSTATUS(status), 0) << label;
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"lumentide.wav"}) << label;
        EXPECT_EQ(readBytes(dir / "lumentide.wav").size(), 44u + lumentide::WAV_DATA_BYTES);
      }
    }
  }
}

TEST(BrplayerExport, AFolderThatTakesNoFileIsToldAndFails) {
  // Not even root may make a file in /proc.
  RunResult run = runProgram(BRPLAYER, "", "y\n", "/proc");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, FOLDER_LINE);
}

// A temporary another export holds (or an ended one left) is never taken over or
// removed: the export says so and fails. An existing export is kept as it is.
TEST(BrplayerExport, AnotherTemporaryAndAnExistingExportAreLeftBe) {
  ScratchDir dir;
  const std::vector<uint8_t> left = {'l', 'e', 'f', 't'};
  writeBytes(dir / ".lumentide.wav.tmp", left);
  RunResult blocked = runProgram(BRPLAYER, "", "y\n", dir.path());
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_EQ(blocked.err, FOLDER_LINE);
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{".lumentide.wav.tmp"});
  EXPECT_EQ(readBytes(dir / ".lumentide.wav.tmp"), left);

  fs::remove(dir / ".lumentide.wav.tmp");
  RunResult first = runProgram(BRPLAYER, "", "y\n", dir.path());
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"lumentide.wav"});
  const std::vector<uint8_t> wav = readBytes(dir / "lumentide.wav");
  EXPECT_EQ(wav.size(), 44u + lumentide::WAV_DATA_BYTES);
  RunResult second = runProgram(BRPLAYER, "", "y\n", dir.path());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"lumentide.wav"});
  EXPECT_TRUE(readBytes(dir / "lumentide.wav") == wav);
}

// The program has no seed: every draw reads the machine's counter, so two exports differ.
TEST(BrplayerExport, TwoExportsDrawOtherRandomDetails) {
  ScratchDir first, second;
  for (const ScratchDir* dir : {&first, &second}) {
    RunResult run = runProgram(BRPLAYER, "", "y\n", dir->path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  const std::vector<uint8_t> a = readBytes(first / "lumentide.wav");
  const std::vector<uint8_t> b = readBytes(second / "lumentide.wav");
  ASSERT_EQ(a.size(), 44u + lumentide::WAV_DATA_BYTES);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_FALSE(a == b);
}

}  // namespace
