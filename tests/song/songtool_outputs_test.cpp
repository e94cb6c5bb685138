// What songtool writes is written whole or not at all: each output goes to a temporary
// beside it and is renamed into place only complete, and the temporary's name follows no
// link planted for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_process.h"

namespace {

using namespace test_process;

const std::string SONGTOOL = SONGTOOL_PATH;
const std::string LUMENTIDE = quote(BR_SOURCE_DIR "/song/lumentide.song");
const std::vector<uint8_t> OLD = {'o', 'l', 'd'};

// The one error line, last (the import's notes on what it changed come before it).
bool endsInOneError(const std::string& err) {
  size_t start = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
  start = start == std::string::npos ? 0 : start + 1;
  return !err.empty() && err.back() == '\n' && err.compare(start, 10, "songtool: ") == 0 &&
         err.find("songtool: ") == start;
}

// Every kind of output, each over an existing file named `out`; the MIDI import reads
// the MIDI file that the first steps write.
struct Output {
  const char* what;
  std::string arguments;
};

const Output OUTPUTS[] = {
    {"the C++ source", LUMENTIDE + " -o out"},
    {"song bytes", LUMENTIDE + " --bin out"},
    {"a MIDI file", "--to-midi " + LUMENTIDE + " -o out"},
    {"an imported source", "--from-midi song.mid -o out"},
    {"the parameter reference", "--parameters-doc out"},
};

void writeInputs(const fs::path& folder) {
  RunResult midi = runProgram(SONGTOOL, "--to-midi " + LUMENTIDE + " -o song.mid", "", folder);
  ASSERT_EQ(midi.exitCode, 0) << midi.err;
}

// A write that fails part of the way (ulimit -f: a file past 8 KiB is refused, as on a
// full disk; the limit holds for the captured messages too) leaves the old file as it
// was and no temporary beside it.
TEST(SongtoolOutputs, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  writeInputs(dir.path());
  for (const Output& output : OUTPUTS) {
    writeBytes(dir / "out", OLD);
    RunResult run = runProgram(SONGTOOL, output.arguments, "", dir.path(), "ulimit -f 8;");
    EXPECT_NE(run.exitCode, 0) << output.what;
    EXPECT_TRUE(endsInOneError(run.err)) << output.what << ": " << run.err;
    EXPECT_EQ(readBytes(dir / "out"), OLD) << output.what;
    EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"out", "song.mid"})) << output.what;

    RunResult whole = runProgram(SONGTOOL, output.arguments, "", dir.path());
    EXPECT_EQ(whole.exitCode, 0) << output.what << ": " << whole.err;
    EXPECT_GT(readBytes(dir / "out").size(), 8192u) << output.what;
    EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"out", "song.mid"})) << output.what;
  }
}

TEST(SongtoolOutputs, AFullDiskLeavesTheOldFileAndNoTemporary) {
  SmallDisk disk("64k");
  // CI runs as root, which may mount one; elsewhere a missing privilege is told, not hidden.
  if (!disk.mounted()) {
    if (std::getenv("CI") != nullptr) FAIL() << disk.whyNotMounted();
    GTEST_SKIP() << disk.whyNotMounted();
  }
  writeInputs(disk.path());
  // The C++ source of the song (over 100 KB) cannot fit beside the old file.
  writeBytes(disk.path() / "out", OLD);
  RunResult run = runProgram(SONGTOOL, LUMENTIDE + " -o out", "", disk.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(endsInOneError(run.err)) << run.err;
  EXPECT_NE(run.err.find("the disk is full"), std::string::npos) << run.err;
  EXPECT_EQ(readBytes(disk.path() / "out"), OLD);
  EXPECT_EQ(listDir(disk.path()), (std::set<std::string>{"out", "song.mid"}));
}

// The MIDI commands once wrote OUT.part<PID>, a name anyone could plant a link at: a link
// there (the PID is the shell's, which exec hands to songtool) is left alone, and so is
// the file it names.
TEST(SongtoolOutputs, ALinkPlantedAtATemporaryNameIsNeverFollowed) {
  ScratchDir dir;
  writeInputs(dir.path());
  const std::vector<uint8_t> victim = {'k', 'e', 'e', 'p'};
  const std::string commands[] = {"--from-midi song.mid -o out", "--to-midi " + LUMENTIDE + " -o out"};
  for (const std::string& arguments : commands) {
    writeBytes(dir / "victim", victim);
    RunResult run = runProgram(SONGTOOL, arguments, "", dir.path(), "ln -s victim out.part$$;");
    EXPECT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
    EXPECT_EQ(readBytes(dir / "victim"), victim) << arguments;
    EXPECT_GT(readBytes(dir / "out").size(), 1024u) << arguments;
    for (const std::string& entry : listDir(dir.path()))
      EXPECT_NE(entry[0], '.') << arguments << " left " << entry;
    for (const std::string& entry : listDir(dir.path()))
      if (entry.rfind("out.part", 0) == 0) fs::remove(dir / entry);
  }
}

}  // namespace
