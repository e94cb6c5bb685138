// The program end to end, answering its question on standard input in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "support/lumentide_expected.h"
#include "support/test_process.h"

namespace {

using namespace test_process;

const std::string BRPLAYER = BRPLAYER_PATH;
constexpr uint32_t SONG_DATA_BYTES = lumentide::WAV_DATA_BYTES;

TEST(BrplayerRunTest, CancelOrNoAnswerWritesNothing) {
  for (const char* input : {"c\n", "", "cancel\n", "\x1b\n"}) {
    ScratchDir dir;
    RunResult run = runProgram(BRPLAYER, "", input, dir.path());
    EXPECT_EQ(run.exitCode, 0) << '"' << input << '"';
    EXPECT_NE(run.out.find("Please select YES to write wav file, NO to listen the song"),
              std::string::npos);
    EXPECT_NE(run.out.find("Orvia 2023"), std::string::npos);
    EXPECT_TRUE(listDir(dir.path()).empty()) << '"' << input << '"';
  }
}

TEST(BrplayerRunTest, ListenShowsTheNoticeAndEndsAfterEnter) {
  for (const char* input : {"n\n\n", "n\n"}) {
    ScratchDir dir;
    RunResult run = runProgram(BRPLAYER, "", input, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    std::string notice = std::string("Playing: Lumentide by dorvan/kpq\n\nVisit ") + PROJECT_WEB_ADDRESS;
    EXPECT_NE(run.out.find(notice), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Brellin4"), std::string::npos);
    EXPECT_TRUE(listDir(dir.path()).empty());
  }
}

TEST(BrplayerRunTest, ExportWritesTheSongOnceAndNeverOverwrites) {
  ScratchDir dir;
  RunResult first = runProgram(BRPLAYER, "", "y\n", dir.path());
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"lumentide.wav"});

  std::vector<uint8_t> wav = readBytes(dir / "lumentide.wav");
  ASSERT_EQ(wav.size(), 44u + SONG_DATA_BYTES);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(u32At(wav, 4), SONG_DATA_BYTES + 36);
  EXPECT_EQ(u32At(wav, 40), SONG_DATA_BYTES);
  size_t loud = 0;
  for (size_t i = 44; i < wav.size(); i += 2) loud += wav[i] != 0 || wav[i + 1] != 0;
  EXPECT_GT(loud, wav.size() / 8) << "the song should not be silent";

  RunResult second = runProgram(BRPLAYER, "", "Y\n", dir.path());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(readBytes(dir / "lumentide.wav") == wav) << "an existing file was changed";
}

const char WRITE_FAILED_LINE[] =
    "brplayer: cannot write lumentide.wav (is the disk full?); no file was left behind\n";

// A file-size limit or a disk that fills up while the WAV is written must not leave a
// truncated WAV, nor end as if the song had been written. The program itself ignores the
// limit's signal, so the write fails instead of the process being killed.
TEST(BrplayerRunTest, ExportPastAFileSizeLimitFailsAndLeavesNoFile) {
  ScratchDir dir;
  // 1 MiB (ulimit -f counts KiB; the limit holds for the captured output too).
  RunResult run = runProgram(BRPLAYER, "", "y\n", dir.path(), "ulimit -f 1024;");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, WRITE_FAILED_LINE);
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(BrplayerRunTest, ExportOntoAFullDiskFailsAndLeavesNoFile) {
  SmallDisk disk("1m");
  // CI runs as root, which may mount one; elsewhere a missing privilege is told, not hidden.
  if (!disk.mounted()) {
    if (std::getenv("CI") != nullptr) FAIL() << disk.whyNotMounted();
    GTEST_SKIP() << disk.whyNotMounted();
  }
  RunResult run = runProgram(BRPLAYER, "", "y\n", disk.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, WRITE_FAILED_LINE);
  EXPECT_TRUE(listDir(disk.path()).empty());
}

}  // namespace
