// The program end to end on Linux: answering No plays the song through ALSA, here into
// a WAV file by the file plugin of the configuration in tests/fixtures.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/piped_program.h"
#include "support/test_process.h"

namespace {

using namespace test_process;
using Clock = std::chrono::steady_clock;

const std::string BRPLAYER = BRPLAYER_PATH;
const std::string CAPTURE_CONFIG = BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf";
constexpr char LISTEN_PROMPT[] = "Press Enter to stop.";
constexpr auto PROMPT_WAIT = std::chrono::seconds(30);
constexpr size_t WAV_HEADER_BYTES = 44;
constexpr uintmax_t LISTENED_BYTES = 3 * 44100 * 4;  // three seconds, the half second of lead among them

// Asks the dynamic loader for the library by its runtime name and unloads it again at once. The
// pointer is compared with null after dlclose but never dereferenced.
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
  PipedProgram child(BRPLAYER, {"ALSA_CONFIG_PATH=" + CAPTURE_CONFIG, "BR_ALSA_CAPTURE=" + capture.string()},
                     dir.path().string());
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.send("n\n"));
  ASSERT_TRUE(child.waitForOutput(LISTEN_PROMPT, PROMPT_WAIT)) << "no listen box";
  auto opened = Clock::now();
  // The box stays open while the capture grows, until Enter.
  const auto limit = opened + std::chrono::seconds(60);
  std::error_code missing;
  while (fs::file_size(capture, missing) < WAV_HEADER_BYTES + LISTENED_BYTES && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(fs::file_size(capture, missing), WAV_HEADER_BYTES + LISTENED_BYTES) << "the capture stopped growing";
  ASSERT_TRUE(child.send("\n"));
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
  // The pace itself is the sound device's test's and `make bench`'s; printed here.
  std::printf("played %.2f s in %.2f s between the box's opening and the program's end\n",
              seconds, played);
  size_t loud = 0;
  for (size_t i = WAV_HEADER_BYTES; i + 1 < wav.size(); i += 2) loud += wav[i] != 0 || wav[i + 1] != 0;
  EXPECT_GT(loud, (wav.size() - WAV_HEADER_BYTES) / 8) << "the capture should not be silent";
}

}  // namespace
