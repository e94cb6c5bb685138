// songtool --watch: each save of the source is compiled and written whole; a save with an
// error or cut short keeps the last song and says why; a signal ends it with nothing left
// behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_process.h"

// Runs songtool --watch as a child process and checks what it writes after each save. Watcher
// starts the child and gathers its output through a pipe; the first test saves the source in
// several ways, waits for the matching message, then compares the watched binary with a separate
// one-off compile. Waiting for the message before reading the binary is what keeps the comparison
// from racing the child. The second test runs option sets that must be refused.
extern char** environ;

namespace {

using namespace test_process;

// songtool with its arguments, its standard output and error on one pipe.
struct Watcher {
  pid_t pid = -1;
  int output = -1;
  std::string seen;

  explicit Watcher(std::vector<std::string> arguments) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    arguments.insert(arguments.begin(), SONGTOOL_PATH);
    // argv points into the strings of arguments, so the program path has to be inserted before
    // this loop; a later insertion could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, SONGTOOL_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end so that the child's exit shows up as end of file;
    // otherwise read in waitFor could not return 0.
    close(out[1]);
    output = out[0];
  }
  ~Watcher() {
    // A test that stops early at an ASSERT still leaves no child running: it is killed and reaped
    // here. A pid of -1 means there is nothing to stop.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(output);
  }
  // The next `count`-th appearance of the text in what it says, however long the machine
  // takes (a limit only for a watcher that never says it).
  bool waitFor(const std::string& text, size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd ready{output, POLLIN, 0};
    while (occurrences(text) < count) {
      // The wait is cut into 100 ms slices so that the deadline is looked at even while the child
      // is silent.
      if (std::chrono::steady_clock::now() > end || poll(&ready, 1, 100) < 0) return false;
      if (!(ready.revents & (POLLIN | POLLHUP))) continue;
      char chunk[512];
      const ssize_t n = read(output, chunk, sizeof chunk);
      // End of file means the child is gone and the text can no longer come, so this fails at once
      // instead of using up the minute.
      if (n <= 0) return false;
      seen.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  size_t occurrences(const std::string& text) const {
    size_t count = 0;
    for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++count;
    return count;
  }
};

std::vector<uint8_t> compiled(const fs::path& source, const fs::path& folder) {
  const fs::path out = folder / "expected.bin";
  const RunResult run = runProgram(SONGTOOL_PATH, quote(source.string()) + " --bin " + quote(out.string()), "", folder);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<uint8_t> bytes = readBytes(out);
  fs::remove(out);
  return bytes;
}

void saveInPlace(const fs::path& path, const std::string& text) {
  writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// As editors save: the whole text under a new name, renamed over the old.
void saveByRename(const fs::path& path, const std::string& text) {
  // The temporary sits beside the source so that the rename stays within one file system, where it
  // replaces the old file in one step.
  const fs::path temporary = path.parent_path() / ".song.swp";
  saveInPlace(temporary, text);
  fs::rename(temporary, path);
}

TEST(SongtoolWatch, EverySaveIsWrittenWholeAndABadOneKeepsTheLastSong) {
  ScratchDir folder;
  ScratchDir other;
  const fs::path source = folder / "song.song";
  const fs::path bin = folder / "song.bin";
  const std::string first = readText(BR_SOURCE_DIR "/song/lumentide.song");
  std::string second = first;
  // The replacement has the same nine characters in length; if the tempo line were missing, find
  // would give npos and replace would throw.
  second.replace(second.find("tempo 125"), 9, "tempo 131");
  saveInPlace(source, first);
  Watcher watcher({"--watch", source.string(), "--bin", bin.string()});
  ASSERT_TRUE(watcher.waitFor("wrote ", 1)) << watcher.seen;
  // The reference is compiled in another folder, so that neither the copy nor expected.bin appears
  // in the watched one, whose listing is checked at the end.
  saveInPlace(other / "song.song", first);
  const std::vector<uint8_t> firstBytes = compiled(other / "song.song", other.path());
  EXPECT_EQ(readBytes(bin), firstBytes);

  struct Step {
    const char* what;
    std::string text;
    bool byRename;
    const char* said;  // in the watcher's output after the save
    bool keeps;        // the last good song stays
  };
  const Step steps[] = {
      {"a save by rename", second, true, "wrote ", false},
      {"an error", second + "\ngarbage line\n", false, "keeps the last song", true},
      {"a source cut short", second.substr(0, second.size() / 2), true, "keeps the last song", true},
      {"a good one again, in place", first, false, "wrote ", false},
  };
  std::vector<uint8_t> last = firstBytes;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Earlier messages stay in seen, so the wait is for one more than before: with one "wrote "
    // read at the start, the rename step waits for the second.
    const size_t before = watcher.occurrences(step.said);
    if (step.byRename) {
      saveByRename(source, step.text);
    } else {
      saveInPlace(source, step.text);
    }
    ASSERT_TRUE(watcher.waitFor(step.said, before + 1)) << watcher.seen;
    // After a bad save last is left alone, so the comparison below demands the bytes of the
    // previous good song.
    if (!step.keeps) {
      saveInPlace(other / "song.song", step.text);
      last = compiled(other / "song.song", other.path());
    }
    EXPECT_EQ(readBytes(bin), last);
  }
  EXPECT_NE(last, std::vector<uint8_t>()) << "the steps end on a good song";

  ASSERT_EQ(kill(watcher.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(watcher.pid, &status, 0), watcher.pid);
  // The child is already reaped; without this the destructor would signal a pid that the system
  // may have given to another process.
  watcher.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(listDir(folder.path()), (std::set<std::string>{"song.song", "song.bin"}));
}

// The source is never created, so the expected message has to come without a readable song. The
// three cases are no --bin at all, --bin with --stats, and --bin with -o.
TEST(SongtoolWatch, TheWatchWritesTheStreamAndNothingElse) {
  ScratchDir folder;
  const std::string source = (folder / "song.song").string();
  for (const std::string& arguments : {std::string("--watch ") + quote(source),
                                       "--watch " + quote(source) + " --bin a.bin --stats",
                                       "--watch " + quote(source) + " --bin a.bin -o a.cpp"}) {
    const RunResult run = runProgram(SONGTOOL_PATH, arguments, "", folder.path());
    EXPECT_EQ(run.exitCode, 1) << arguments;
    EXPECT_NE(run.err.find("--watch writes --bin OUT.song only"), std::string::npos) << run.err;
  }
}

}  // namespace
