/*
 * Runs short song sources through two section readers, the library's calls on an open player and
 * formSections, and holds both against one expected text. Each side flattens its sections to the
 * same string, so a difference in bars, names, order or count fails as a plain text mismatch. One
 * player serves the whole table, its sections set anew for each case.
 */
#include "include/brplayer.h"
#include "tools/songtool/song_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The sections as "first-last name;", through the library's calls.
std::string libraryText(br_player player, const std::string& source) {
  // Returning here keeps an earlier case's sections out of the text; a refusal and an empty list
  // both read as "".
  if (br_set_sections_from_source(player, source.data(), uint32_t(source.size())) != BR_OK) return "";
  uint32_t count = 0;
  EXPECT_EQ(br_section_count(player, &count), BR_OK);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    br_section section;
    EXPECT_EQ(br_section_of(player, i, &section), BR_OK);
    text += std::to_string(section.first_bar) + "-" + std::to_string(section.last_bar) + " " +
            section.name + ";";
  }
  return text;
}

// The same text through the reader brlive and the page use.
std::string toolsText(const std::string& source) {
  std::string text;
  // The format must match libraryText's to the character: a lone bar 17 gives "17-17 bridge;" in
  // both.
  for (const SongSection& s : formSections(source))
    text += std::to_string(s.firstBar) + "-" + std::to_string(s.lastBar) + " " + s.name + ";";
  return text;
}

// The library and the tools read one grammar: the lines where their readers once parted.
TEST(SectionFaces, TheLibraryAndTheToolsReadTheSameSections) {
  struct Case {
    const char* what;
    std::string source;
    std::string sections;
  };
  // Some bad lines end the list and others are only skipped: after "9-8 b" bar 10 is lost, after
  // "0-2 a" bar 3 still counts.
  const std::vector<Case> cases = {
      {"a list with a repeat and remarks",
       "# Form (bars)\n#   1-16 intro  Cm\n#   17 bridge\n#   81-112 chorus x2 loud\n",
       "1-16 intro;17-17 bridge;81-112 chorus x2;"},
      {"a backward range ends the list", "# Form\n#   1-8 a\n#   9-8 b\n#   10 c\n", "1-8 a;"},
      {"bar 0 is no section", "# Form\n#   0-2 a\n#   3 b\n", "3-3 b;"},
      {"a line that is no comment ends the list before any section",
       "# Form\ntempo 120\n#   1-2 a\n", ""},
      {"a name with text glued to it is none", "# Form\n#   1-4 intro!\n#   5 b\n", "5-5 b;"},
      {"six digits are a bar, seven are not",
       "# Form\n#   999999 far\n#   1000000 farther\n", "999999-999999 far;"},
      {"# Form-x opens no list", "# Form-x\n#   1-2 a\n", ""},
      {"CRLF lines and a tab", "# Form\r\n#\t1-2\ta\r\n", "1-2 a;"},
  };
  br_player player = 0;
  ASSERT_EQ(br_open(nullptr, 0, BR_SEEDED, 1, &player), BR_OK) << br_message(player);
  for (const Case& c : cases) {
    EXPECT_EQ(toolsText(c.source), c.sections) << c.what;
    EXPECT_EQ(libraryText(player, c.source), c.sections) << c.what;
  }
  br_close(player);
}

}  // namespace
