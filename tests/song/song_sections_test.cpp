/*
 * Runs formSections on short song sources held in memory and compares the sections it returns,
 * flattened into one string, with the expected text. The cases fix what opens the list, what an
 * entry may look like and which lines end it.
 */
#include "tools/songtool/song_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each section becomes "first-last name;", so the one-bar entry "#  5 bridge with strings" must
// read "5-5 bridge;", and a source without sections gives an empty string.
std::string sectionsText(const std::string& source) {
  std::string text;
  for (const SongSection& s : formSections(source))
    text += std::to_string(s.firstBar) + "-" + std::to_string(s.lastBar) + " " + s.name + ";";
  return text;
}

// The grammar of the form's list, line by line (song/form_sections.h).
TEST(SongSections, TheFormCommentListsTheSections) {
  struct Case {
    const char* what;
    std::string source;
    std::string sections;
  };
  // Some sources put a well-formed entry after the line that ends the list: "5-6 c" must stay out,
  // which shows that reading stops at "4-3" instead of skipping it.
  const std::vector<Case> cases = {
      {"the embedded song's kind of list",
       "# Form (bars), chords two bars each:\n#   1-16   intro       Cm Ab\n"
       "#   81-112 chorus x2   Fm Ab\n#   113-120 outro\n",
       "1-16 intro;81-112 chorus x2;113-120 outro;"},
      {"one bar, a remark after one space, CRLF lines",
       "# Form\r\n#  5 bridge with strings\r\n#  6-7 end_2\r\n", "5-5 bridge;6-7 end_2;"},
      {"bars in other comments name nothing", "# 1-4 intro\n# 2 to 4 dB\ntempo 120\n", ""},
      {"comments before the first section are skipped; the first other line ends the list",
       "# Form:\n#\n#   1-2 a\n# the rest\n#   3-4 b\n", "1-2 a;"},
      {"a line that is no comment ends it", "# Form\ntempo 120\n#   1-2 a\n", ""},
      {"malformed entries end it too",
       "# Form\n#   1-2 a\n#   4-3 backwards\n#   5-6 c\n", "1-2 a;"},
      {"no bar 0, no name starting with a digit, no glued name",
       "# Form\n#   0-2 a\n", ""},
      {"a name must start with a letter", "# Form\n#   1-2 2nd\n", ""},
      {"a word starting with Form opens no list", "# Formal remarks\n#   1-2 a\n", ""},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(sectionsText(c.source), c.sections) << c.what;
}

}  // namespace
