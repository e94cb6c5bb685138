// The question's answer read from endless or overlong input: bounded, then cancelled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_process.h"

namespace {

using namespace test_process;

const std::string BRPLAYER = BRPLAYER_PATH;

// Endless input, a line or endless wrong answers, ends in a cancel without growing (the
// memory limit is far below what the input holds); a long line is only a wrong answer.
TEST(BrplayerExport, EndlessAndOverlongAnswersEndInACancelUnderAMemoryLimit) {
  struct Case {
    const char* what;
    std::string input;  // a shell pipeline feeding the program
    const char* shown;  // what the output must hold
  };
  const Case cases[] = {
      {"an endless line", "head -c 3000000000 /dev/zero | tr '\\0' x", "[y]es"},
      {"endless wrong answers", "yes maybe", "[y]es"},
      {"a long line, then no", "{ head -c 3000 /dev/zero | tr '\\0' x; echo; echo n; }", "Playing:"}};
  for (const Case& c : cases) {
    ScratchDir dir;
    ScratchDir io;
    std::string script = "cd " + quote(dir.path().string()) + " && " + c.input +
                         " | { ulimit -v 300000; exec " + quote(BRPLAYER) + " > " +
                         quote((io / "out").string()) + " 2>&1; }";
    int status = std::system(("bash -c " + quote(script)).c_str());
    EXPECT_TRUE(WIFEXITED(status)) << c.what;
    std::string out = readText(io / "out");
    size_t asks = 0;
    for (size_t at = out.find("[y]es"); at != std::string::npos; at = out.find("[y]es", at + 1)) ++asks;
    EXPECT_LE(asks, 10u) << c.what;
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.what << ": " << out;
    EXPECT_TRUE(listDir(dir.path()).empty()) << c.what;
  }
}

}  // namespace
