/*
 * Exercises the platform layer against real files in a scratch directory, from exclusive creation
 * through writes and seeks to deletion, and feeds the question prompt by pointing stdin at a file
 * of answers.
 */
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_process.h"

namespace {

using namespace test_process;

TEST(PosixPlatformTest, NewFileIsCreatedOnceAndWrittenWhole) {
  ScratchDir dir;
  std::string name = (dir / "f").string();
  FileHandle file = platformCreateNewFile(name.c_str());
  ASSERT_NE(file, INVALID_FILE);
  // Creation is exclusive: the name is taken while the first handle is still open, so this call
  // must fail without disturbing that handle.
  EXPECT_EQ(platformCreateNewFile(name.c_str()), INVALID_FILE);

  EXPECT_TRUE(platformWriteFile(file, "abcdef", 6));
  EXPECT_EQ(platformSeekFile(file, 0, SEEK_FROM_CURRENT), 6);
  // Seeks return the new absolute offset; writing two bytes at 2 replaces "cd" and leaves the
  // length at 6.
  EXPECT_EQ(platformSeekFile(file, 2, SEEK_FROM_START), 2);
  EXPECT_TRUE(platformWriteFile(file, "XY", 2));
  EXPECT_EQ(platformSeekFile(file, 0, SEEK_FROM_END), 6);
  EXPECT_TRUE(platformFlushFile(file));
  platformCloseFile(file);
  EXPECT_EQ(readText(name), "abXYef");

  EXPECT_TRUE(platformDeleteFile(name.c_str()));
  EXPECT_FALSE(fs::exists(name));
  EXPECT_FALSE(platformDeleteFile(name.c_str()));
}

TEST(PosixPlatformTest, InvalidHandleFailsEverywhere) {
  EXPECT_FALSE(platformWriteFile(INVALID_FILE, "x", 1));
  EXPECT_EQ(platformSeekFile(INVALID_FILE, 0, SEEK_FROM_CURRENT), -1);
  EXPECT_FALSE(platformFlushFile(INVALID_FILE));
  platformCloseFile(INVALID_FILE);
}

// Answers typed at the question prompt, read from standard input.
TEST(PosixPlatformTest, QuestionBoxUnderstandsTheAnswers) {
  struct Case {
    const char* input;
    int answer;
  };
  // Case and surrounding blanks don't matter; in the "maybe" row two unrecognised lines are passed
  // over before "n" answers.
  const Case cases[] = {
      {"y\n", BOX_YES},        {"YES\n", BOX_YES},      {"  Yes \n", BOX_YES},
      {"n\n", BOX_NO},         {"No\n", BOX_NO},        {"c\n", BOX_CANCEL},
      {"CANCEL\n", BOX_CANCEL}, {"\x1b\n", BOX_CANCEL}, {"", BOX_CANCEL},
      {"\n\n", BOX_CANCEL},    {"maybe\nyess\nn\n", BOX_NO}, {"y", BOX_YES},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    fs::path input = dir / "answer";
    writeBytes(input, std::vector<uint8_t>(c.input, c.input + std::string(c.input).size()));
    // Reopening for each case drops buffered input and the end-of-file state left by the previous
    // one.
    ASSERT_NE(std::freopen(input.string().c_str(), "r", stdin), nullptr);
    EXPECT_EQ(platformQuestionBox("Question?", "Caption"), c.answer) << '"' << c.input << '"';
  }
}

}  // namespace
