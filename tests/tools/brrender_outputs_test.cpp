// What brrender may write over: every kind of existing name, with and without --force,
// and the streams it writes into.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/song_builder.h"
#include "support/test_process.h"

namespace {

using namespace test_process;

const std::string BRRENDER = BRRENDER_PATH;
const std::string RENDER = "--seed 5 --seconds 0.3 ";

bool isOneErrorLine(const std::string& err) {
  return err.rfind("brrender: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

// The file a plain render gives, to compare every other way of writing it with.
std::vector<uint8_t> plainRender() {
  ScratchDir dir;
  RunResult run = runProgram(BRRENDER, RENDER + "-o plain.wav", "", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return readBytes(dir / "plain.wav");
}

bool isWav(const std::vector<uint8_t>& bytes) {
  return bytes.size() > 44 && std::string(bytes.begin(), bytes.begin() + 4) == "RIFF";
}

void makeSocket(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

// Each existing name, what brrender does with it and what it must leave.
TEST(BrrenderOutputs, ForceReplacesARegularFileOnlyAndNothingElse) {
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  const std::vector<uint8_t> wav = plainRender();
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> make;  // makes out.wav in the folder
    bool force;
    int exitCode;
    std::function<void(const ScratchDir&)> check;
  };
  auto file = [&](const ScratchDir& d) { writeBytes(d / "out.wav", kept); };
  auto link = [&](const ScratchDir& d) {
    fs::create_directory(d / "elsewhere");
    writeBytes(d / "elsewhere" / "target.wav", kept);
    fs::create_symlink(d / "elsewhere" / "target.wav", d / "out.wav");
  };
  auto dangling = [](const ScratchDir& d) { fs::create_symlink(d / "missing.wav", d / "out.wav"); };
  auto folder = [](const ScratchDir& d) { fs::create_directory(d / "out.wav"); };
  auto socketFile = [](const ScratchDir& d) { makeSocket(d / "out.wav"); };
  auto keptFile = [&](const ScratchDir& d) { EXPECT_EQ(readBytes(d / "out.wav"), kept); };
  auto keptTarget = [&](const ScratchDir& d) {
    EXPECT_TRUE(fs::is_symlink(d / "out.wav"));
    EXPECT_EQ(readBytes(d / "elsewhere" / "target.wav"), kept);
  };
  auto stillDangling = [](const ScratchDir& d) {
    EXPECT_TRUE(fs::is_symlink(d / "out.wav"));
    EXPECT_FALSE(fs::exists(d / "missing.wav"));
  };
  const Case cases[] = {
      {"a file", file, false, 2, keptFile},
      {"a file", file, true, 0, [&](const ScratchDir& d) { EXPECT_EQ(readBytes(d / "out.wav"), wav); }},
      {"a link to a file", link, false, 2, keptTarget},
      {"a link to a file", link, true, 0,
       [&](const ScratchDir& d) {
         EXPECT_TRUE(fs::is_symlink(d / "out.wav"));  // the link stays, its file is new
         EXPECT_EQ(readBytes(d / "elsewhere" / "target.wav"), wav);
         EXPECT_EQ(listDir(d / "elsewhere"), std::set<std::string>{"target.wav"});
       }},
      {"a dangling link", dangling, false, 2, stillDangling},
      {"a dangling link", dangling, true, 2, stillDangling},
      {"a folder", folder, true, 2, [](const ScratchDir& d) { EXPECT_TRUE(fs::is_empty(d / "out.wav")); }},
      {"a socket", socketFile, true, 2, [](const ScratchDir& d) { EXPECT_TRUE(fs::is_socket(d / "out.wav")); }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    c.make(dir);
    std::set<std::string> before = listDir(dir.path());
    RunResult run = runProgram(BRRENDER, RENDER + (c.force ? "--force " : "") + "-o out.wav", "", dir.path());
    std::string label = std::string(c.what) + (c.force ? " with --force" : "");
    EXPECT_EQ(run.exitCode, c.exitCode) << label << ": " << run.err;
    if (c.exitCode != 0) {
      EXPECT_TRUE(isOneErrorLine(run.err)) << label << ": " << run.err;
    }
    EXPECT_EQ(listDir(dir.path()), before) << label;  // no temporary is left
    c.check(dir);
  }
}

// A character device or a pipe is written into as a stream (only with --force, since
// the name exists), and - is standard output: the same bytes as a file.
TEST(BrrenderOutputs, DevicesPipesAndStandardOutputTakeTheFileAsAStream) {
  const std::vector<uint8_t> wav = plainRender();
  ASSERT_TRUE(isWav(wav));
  ScratchDir dir;

  RunResult toStdout = runProgram(BRRENDER, RENDER + "-o -", "", dir.path());
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  EXPECT_TRUE(std::vector<uint8_t>(toStdout.out.begin(), toStdout.out.end()) == wav);

  RunResult toNull = runProgram(BRRENDER, RENDER + "--force -o /dev/null", "", dir.path());
  EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
  RunResult nullRefused = runProgram(BRRENDER, RENDER + "-o /dev/null", "", dir.path());
  EXPECT_EQ(nullRefused.exitCode, 2);
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));

  // /dev/stdout into a pipe, and a named pipe with a reader on its other end.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::string script = "cd " + quote(dir.path().string()) + " && " + quote(BRRENDER) + " " + RENDER +
                       "--force -o /dev/stdout | cat > piped.wav && { cat fifo > named.wav & " +
                       quote(BRRENDER) + " " + RENDER + "--force -o fifo; wait; }";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_TRUE(readBytes(dir / "piped.wav") == wav);
  EXPECT_TRUE(readBytes(dir / "named.wav") == wav);
  EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"fifo", "piped.wav", "named.wav"}));
  EXPECT_EQ(fs::symlink_status(dir / "fifo").type(), fs::file_type::fifo);
}

// A folder that cannot take the output is refused before anything renders, with the
// reason; names up to the 255 bytes a folder entry holds work (the temporary's name is
// cut to fit), a longer one is refused as too long.
TEST(BrrenderOutputs, OutputNamesAndFoldersAreCheckedWithTheirReason) {
  ScratchDir dir;
  writeBytes(dir / "plain.txt", {'x'});
  for (size_t length : {250u, 254u, 255u}) {
    std::string name = std::string(length - 4, 'n') + ".wav";
    RunResult run = runProgram(BRRENDER, RENDER + "-o " + name, "", dir.path());
    EXPECT_EQ(run.exitCode, 0) << length << ": " << run.err;
    EXPECT_TRUE(isWav(readBytes(dir / name))) << length;
    fs::remove(dir / name);
  }
  struct Case {
    std::string output;
    const char* reason;
  };
  const Case cases[] = {{"missing/out.wav", "no such folder"},
                        {"plain.txt/out.wav", "Not a directory"},
                        {std::string(252, 'n') + ".wav", "the name is too long"}};
  for (const Case& c : cases) {
    // Half an hour of song: the refusal comes before its render would start.
    RunResult run = runProgram(BRRENDER, "--seconds 1800 -o " + c.output, "", dir.path());
    EXPECT_EQ(run.exitCode, 1) << c.output;
    EXPECT_TRUE(isOneErrorLine(run.err)) << run.err;
    EXPECT_NE(run.err.find("cannot create a file beside"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"plain.txt"});
  }
}

}  // namespace
