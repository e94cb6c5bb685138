// The program end to end on Linux: answering No plays the song through ALSA, here into
// a WAV file by the file plugin of the configuration in tests/fixtures.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_process.h"

extern char** environ;

namespace {

using namespace test_process;
using Clock = std::chrono::steady_clock;

const std::string BRPLAYER = BR_BINARY_DIR "/brplayer";
const std::string CAPTURE_CONFIG = BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf";
constexpr char LISTEN_PROMPT[] = "Press Enter to stop.";
constexpr auto LISTEN_TIME = std::chrono::seconds(3);
constexpr auto PROMPT_WAIT = std::chrono::seconds(30);
constexpr size_t WAV_HEADER_BYTES = 44;

// brplayer with its standard input and output on pipes, in folder cwd.
struct Child {
  pid_t pid = -1;
  int input = -1;   // the program's standard input
  int output = -1;  // the program's standard output

  Child(const fs::path& cwd, const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> strings = environment;
    for (char** e = environ; *e != nullptr; ++e) strings.push_back(*e);
    std::vector<char*> env;
    for (std::string& s : strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::string program = BRPLAYER;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
  }
  ~Child() {
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void send(const std::string& text) {
    ASSERT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads the program's output until it holds `text`; false when the time runs out.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
    std::string seen;
    auto end = Clock::now() + limit;
    pollfd ready{output, POLLIN, 0};
    while (seen.find(text) == std::string::npos) {
      if (Clock::now() > end || poll(&ready, 1, 100) < 0) return false;
      if (!(ready.revents & (POLLIN | POLLHUP))) continue;
      char chunk[256];
      ssize_t n = read(output, chunk, sizeof chunk);
      if (n <= 0) return false;
      seen.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // The exit code, or -1 when the program did not end normally within the limit.
  int wait(std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

bool alsaInstalled() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

TEST(ListenAlsaTest, AnsweringNoPlaysTheSongThroughAlsaUntilTheBoxCloses) {
  // CI installs ALSA's library; elsewhere its absence is told, not hidden.
  if (!alsaInstalled()) {
    if (std::getenv("CI") != nullptr) FAIL() << "libasound.so.2 is not installed";
    GTEST_SKIP() << "libasound.so.2 is not installed: nothing to play through";
  }
  ScratchDir dir;
  const fs::path capture = dir / "capture.wav";
  Child child(dir.path(), {"ALSA_CONFIG_PATH=" + CAPTURE_CONFIG, "BR_ALSA_CAPTURE=" + capture.string()});
  ASSERT_GT(child.pid, 0);
  child.send("n\n");
  ASSERT_TRUE(child.waitForOutput(LISTEN_PROMPT, PROMPT_WAIT)) << "no listen box";
  auto opened = Clock::now();
  std::this_thread::sleep_for(LISTEN_TIME);
  child.send("\n");
  int code = child.wait(std::chrono::seconds(30));
  double played = std::chrono::duration<double>(Clock::now() - opened).count();
  EXPECT_EQ(code, 0);

  std::vector<uint8_t> wav = readBytes(capture);
  ASSERT_GE(wav.size(), WAV_HEADER_BYTES) << "no capture at " << capture;
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u16At(wav, 20), 1u);       // PCM
  EXPECT_EQ(u16At(wav, 22), 2u);       // stereo
  EXPECT_EQ(u32At(wav, 24), 44100u);   // frames a second
  EXPECT_EQ(u16At(wav, 34), 16u);      // bits a sample
  const double seconds = static_cast<double>(wav.size() - WAV_HEADER_BYTES) / (44100.0 * 4);
  std::printf("played %.2f s in %.2f s between the box's opening and the program's end\n",
              seconds, played);
  EXPECT_NEAR(seconds, played, 0.15 * played);
  size_t loud = 0;
  for (size_t i = WAV_HEADER_BYTES; i + 1 < wav.size(); i += 2) loud += wav[i] != 0 || wav[i + 1] != 0;
  EXPECT_GT(loud, (wav.size() - WAV_HEADER_BYTES) / 8) << "the capture should not be silent";
}

}  // namespace
