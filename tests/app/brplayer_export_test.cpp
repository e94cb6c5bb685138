// The Yes flow under the ways it can be cut short or refused: signals while it runs, a
// folder that takes no file, a temporary a killed run left or a running one owns, things
// planted at the temporary's name. lumentide.wav appears whole or not at all,
// and its random details are new in every run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
    "brplayer: cannot create .lumentide.wav.tmp here (the folder takes no file, or another "
    "export is writing it); nothing was written\n";
const char TEMPORARY[] = ".lumentide.wav.tmp";

// brplayer answering y from a pipe that stays open, in dir; *answerEnd, when asked for,
// is the pipe's end the answer was written into.
pid_t startExport(const fs::path& dir, int* answerEnd = nullptr) {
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
  if (answerEnd != nullptr) *answerEnd = answer[1];
  return pid;
}

// Until the folder holds the temporary, it holds nothing else: the export claims it
// before the render and keeps it until the rename.
bool waitForTemporary(const fs::path& dir) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (listDir(dir).empty() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return listDir(dir) == std::set<std::string>{TEMPORARY};
}

void expectWholeExport(const fs::path& dir, const std::string& label) {
  EXPECT_EQ(listDir(dir), std::set<std::string>{"lumentide.wav"}) << label;
  EXPECT_EQ(readBytes(dir / "lumentide.wav").size(), 44u + lumentide::WAV_DATA_BYTES) << label;
}

// Early (perhaps before the temporary) and once the temporary is there.
TEST(BrplayerExport, SignalsWhileExportingLeaveNoFile) {
  for (bool claimed : {false, true}) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      std::string label = std::string(strsignal(number)) + (claimed ? " with the temporary" : " early");
      ScratchDir dir;
      int answer = -1;
      pid_t pid = startExport(dir.path(), &answer);
      ASSERT_GT(pid, 0);
      if (claimed) {
        ASSERT_TRUE(waitForTemporary(dir.path())) << label;
      } else {
        // Once the answer was read from the pipe, the render runs for seconds.
        const auto end = Clock::now() + std::chrono::seconds(30);
        int unread = -1;
        while ((ioctl(answer, FIONREAD, &unread) != 0 || unread > 0) && Clock::now() < end)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(unread, 0) << label << ": the answer was not read";
      }
      kill(pid, number);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      close(answer);
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), number) << label;
        EXPECT_TRUE(listDir(dir.path()).empty()) << label;
      } else {
        // The export won the race: then it is whole, under its name only.
        EXPECT_EQ(WEXITSTATUS(status), 0) << label;
        expectWholeExport(dir.path(), label);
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

// A kill -9 leaves the temporary: the next Yes takes it over and writes the song; a Yes
// after that keeps the existing export as it is.
TEST(BrplayerExport, ATemporaryAKilledExportLeftIsTakenOver) {
  ScratchDir dir;
  pid_t pid = startExport(dir.path());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitForTemporary(dir.path()));
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  ASSERT_EQ(listDir(dir.path()), std::set<std::string>{TEMPORARY});

  RunResult first = runProgram(BRPLAYER, "", "y\n", dir.path());
  EXPECT_EQ(first.exitCode, 0) << first.err;
  expectWholeExport(dir.path(), "after the kill");
  const std::vector<uint8_t> wav = readBytes(dir / "lumentide.wav");
  RunResult second = runProgram(BRPLAYER, "", "y\n", dir.path());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"lumentide.wav"});
  EXPECT_TRUE(readBytes(dir / "lumentide.wav") == wav);
}

// A second Yes while the first runs (held stopped, its temporary claimed) is told at once
// and leaves the temporary be; the first then finishes whole.
TEST(BrplayerExport, ARunningExportsTemporaryIsLeftBe) {
  ScratchDir dir;
  pid_t pid = startExport(dir.path());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitForTemporary(dir.path()));
  kill(pid, SIGSTOP);
  const uintmax_t size = fs::file_size(dir / TEMPORARY);
  RunResult second = runProgram(BRPLAYER, "", "y\n", dir.path());
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, FOLDER_LINE);
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{TEMPORARY});
  EXPECT_EQ(fs::file_size(dir / TEMPORARY), size);
  kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expectWholeExport(dir.path(), "the first export");
}

// What someone who can write the folder plants at the temporary's name is refused, and
// what it names keeps its bytes.
TEST(BrplayerExport, WhatIsPlantedAtTheTemporarysNameIsLeftBe) {
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  for (const char* planted : {"symbolic link", "hard link", "fifo"}) {
    ScratchDir dir;
    writeBytes(dir / "victim", kept);
    const std::string label = planted;
    if (label == "symbolic link") fs::create_symlink(dir / "victim", dir / TEMPORARY);
    if (label == "hard link") fs::create_hard_link(dir / "victim", dir / TEMPORARY);
    if (label == "fifo") {
      ASSERT_EQ(mkfifo((dir / TEMPORARY).c_str(), 0666), 0);
    }
    RunResult run = runProgram(BRPLAYER, "", "y\n", dir.path());
    EXPECT_EQ(run.exitCode, 1) << label;
    EXPECT_EQ(run.err, FOLDER_LINE) << label;
    EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{TEMPORARY, "victim"})) << label;
    EXPECT_EQ(readBytes(dir / "victim"), kept) << label;
  }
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
