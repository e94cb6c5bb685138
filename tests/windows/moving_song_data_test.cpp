// The second-version song that the Windows build's moving renderer embeds is what songtool
// makes of song/examples/moving.song today: a stale copy would compare the Windows render
// of an old song with the Linux render of the new one.
#include <gtest/gtest.h>

#include <string>

#include "support/test_process.h"

using namespace test_process;

TEST(MovingSongData, CommittedBytesAreWhatSongtoolMakesOfTheExample) {
  ScratchDir dir;
  const RunResult made = runProgram(SONGTOOL_PATH,
                                    "song/examples/moving.song -o " + quote((dir / "made.cpp").string()) +
                                        " --symbol MOVING_SONG --header tests/windows/moving_song.h",
                                    "", BR_SOURCE_DIR);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(readText(dir / "made.cpp"), readText(BR_SOURCE_DIR "/tests/windows/moving_song_data.cpp"))
      << "tests/windows/moving_song_data.cpp is stale: regenerate it as tests/windows/moving_song.h says";
}
