/*
 * Builds SongVersion values from song text and from song bytes, then checks what they hold and how
 * they answer questions about bars and instruments. Most tests start from the one SOURCE text, so
 * a changed bar, name or line in it moves the expected values in several of them. Bytes produced
 * from the text are fed back in, whole or cut short, to exercise the other input form. Failures
 * are judged by the start or a part of the error text.
 */
#include "tools/brlive/song_version.h"

#include <gtest/gtest.h>

#include "tools/common/song_file.h"

#include <string>
#include <vector>

namespace {

// Two patches, a form naming bars 1-2 and 7-8, and a chain played twice from bar 3.
const std::string SOURCE =
    "# 3-4 bars: a comment before the form, not a section\n"
    "# Form:\n"
    "#   1-2    intro   the first two bars\n"
    "#   7-8 outro x2\n"
    "# 2 to 4 dB: a comment after the form, not a section\n"
    "tempo 120\n"
    "bars 8\n"
    "patch 0 kick\n  OUT_GAIN 50\nend\n"
    "patch 1\n  OUT_GAIN 50\nend\n"
    "pattern beat 1\n  0 C2 2 100\nend\n"
    "pattern fill 2\n  0 D2 2 100\nend\n"
    "pattern verse = beat fill\n"
    "track 0 kick\n  1-2 beat\n  3-8 verse\nend\n"
    "track 1\n  5-6 fill\nend\n";

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SongVersion, ReadsSourceAndBytesByTheirContent) {
  SongVersion fromSource;
  std::string error;
  ASSERT_TRUE(makeSongVersion("a.song", bytesOf(SOURCE), fromSource, error)) << error;
  EXPECT_EQ(fromSource.names, (std::vector<std::string>{"kick", "1"}));
  EXPECT_EQ(fromSource.bars, 8);
  // Its bytes read back as a song file, whatever the name says.
  SongVersion fromBytes;
  ASSERT_TRUE(makeSongVersion("a.song", fromSource.bytes, fromBytes, error)) << error;
  // Reading the bytes back must reproduce them exactly, but patch names do not survive: "kick"
  // comes back as its slot number, "0".
  EXPECT_EQ(fromBytes.bytes, fromSource.bytes);
  EXPECT_EQ(fromBytes.tempo, 120);
  EXPECT_EQ(fromBytes.names, (std::vector<std::string>{"0", "1"}));
}

// brlive reads a source as every tool does: a patch from the library plays the library's
// parameters (what songtool compiles), and a name the library lacks is a mistake.
TEST(SongVersion, LibraryPatchesLoadAsInEveryTool) {
  const std::string head = "tempo 120\nbars 1\n";
  const std::string track = "pattern p 1\n  0 C4 4 100\nend\ntrack 0\n  1 p\nend\n";
  SongVersion fromLibrary;
  std::string error;
  ASSERT_TRUE(makeSongVersion(BR_SOURCE_DIR "/song/x.song",
                              bytesOf(head + "patch 0 lead from library:lead\nend\n" + track),
                              fromLibrary, error))
      << error;
  // The same text and path go through the common loader, so equal bytes show that both routes
  // apply the library patch alike.
  LoadedSong compiled;
  ASSERT_TRUE(loadSongContent(bytesOf(head + "patch 0 lead from library:lead\nend\n" + track),
                              BR_SOURCE_DIR "/song/x.song", compiled, error))
      << error;
  EXPECT_EQ(fromLibrary.bytes, compiled.bytes);
  SongVersion neutral;
  // The same patch without its library clause must give other bytes; otherwise the equality above
  // would also hold if both loaders ignored the library.
  ASSERT_TRUE(makeSongVersion("x.song", bytesOf(head + "patch 0 lead\nend\n" + track), neutral, error));
  EXPECT_NE(fromLibrary.bytes, neutral.bytes) << "the library's parameters, not the defaults";

  SongVersion missing;
  EXPECT_FALSE(makeSongVersion("x.song", bytesOf(head + "patch 0 b from library:nosuch\nend\n" + track),
                               missing, error));
  EXPECT_NE(error.find("x.song:3: error: no library patch 'nosuch' (looked in "), std::string::npos)
      << error;
}

TEST(SongVersion, MistakesNameTheFileAndLine) {
  struct Case {
    std::vector<uint8_t> content;
    std::string message;
  };
  std::vector<uint8_t> truncated;
  {
    SongVersion song;
    std::string error;
    ASSERT_TRUE(makeSongVersion("a.song", bytesOf(SOURCE), song, error));
    // Twenty bytes keep the start of a real song file but not the rest, so the content is a
    // damaged song rather than a faulty source.
    truncated.assign(song.bytes.begin(), song.bytes.begin() + 20);
  }
  std::string badTempo = SOURCE;
  badTempo.replace(badTempo.find("tempo 120"), 9, "tempo fast");
  const std::vector<Case> cases = {
      {bytesOf(badTempo), "x.song:6: error: tempo must be a whole number, not 'fast'"},
      {truncated, "'x.song': "},
  };
  for (const Case& c : cases) {
    SongVersion song;
    std::string error;
    EXPECT_FALSE(makeSongVersion("x.song", c.content, song, error));
    // Searching backwards from position 0 can match only there, so this is a prefix test; the rest
    // of the message is free to vary.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

TEST(SongVersion, SectionsComeFromCommentsElseFromTheFirstTracksPattern) {
  SongVersion song;
  std::string error;
  ASSERT_TRUE(makeSongVersion("a.song", bytesOf(SOURCE), song, error)) << error;
  struct Case {
    int bar;
    std::string name;
    int first, last;
  };
  // A verse round is 1 + 2 = 3 bars, so rounds from bar 3 cover 3-5 and 6-8. Bar 7 lies in the
  // second round, yet the form comment wins; bar 6 still reports the round's full span.
  const std::vector<Case> cases = {
      // The pattern the arrangement line names, one round of a chain at a time.
      {1, "intro", 1, 2}, {2, "intro", 1, 2}, {3, "verse", 3, 5},
      {5, "verse", 3, 5}, {6, "verse", 6, 8}, {7, "outro x2", 7, 8},
  };
  for (const Case& c : cases) {
    // No case expects 0, so a bound left unset fails the checks.
    int first = 0, last = 0;
    EXPECT_EQ(sectionAt(song, c.bar, &first, &last), c.name) << c.bar;
    EXPECT_EQ(first, c.first) << c.bar;
    EXPECT_EQ(last, c.last) << c.bar;
  }
  // Bar 9 is past the song's 8 bars and belongs to no section.
  EXPECT_EQ(sectionAt(song, 9), "");
}

TEST(SongVersion, InstrumentsByNameOrSlot) {
  SongVersion song;
  std::string error;
  ASSERT_TRUE(makeSongVersion("a.song", bytesOf(SOURCE), song, error)) << error;
  EXPECT_EQ(findInstrument(song, "kick"), 0);
  EXPECT_EQ(findInstrument(song, "1"), 1);
  // Slot 0 is found by number even though its patch has a name.
  EXPECT_EQ(findInstrument(song, "0"), 0);
  EXPECT_EQ(findInstrument(song, "2"), -1);
  EXPECT_EQ(findInstrument(song, "snare"), -1);
}

}  // namespace
