// The song report: its loudness measure against tones of known loudness, and a report
// of a small song end to end (its figures agree with the renders it is made of).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/song_builder.h"
#include "support/test_process.h"
#include "synth/params.h"
#include "tools/songreport/loudness.h"

namespace {

using namespace test_process;

const std::string SONGREPORT = SONGREPORT_PATH;
constexpr uint32_t RATE = 44100;
constexpr double PI = 3.14159265358979323846;

// A 997 Hz sine in both channels, amplitude in full scales, then silence.
std::vector<int16_t> tone(double amplitude, double seconds, double silentSeconds = 0.0) {
  std::vector<int16_t> pcm;
  for (size_t i = 0; i < size_t(seconds * RATE); ++i) {
    auto value = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * PI * 997.0 * i / RATE)));
    pcm.insert(pcm.end(), {value, value});
  }
  pcm.resize(pcm.size() + size_t(silentSeconds * RATE) * 2, 0);
  return pcm;
}

// A 1 kHz sine at -20 dBFS in both channels of a stereo signal reads -20 LUFS; the
// gates keep silence and a far quieter passage out of the average (the blocks over the
// tone's end still count, a few hundredths of a LU).
TEST(SongReportLoudness, MatchesTonesOfKnownLoudnessAndGatesQuietBlocks) {
  EXPECT_NEAR(integratedLoudness(tone(0.1, 10.0), RATE), -20.0, 0.05);
  EXPECT_NEAR(integratedLoudness(tone(1.0, 5.0), RATE), 0.0, 0.05);
  EXPECT_NEAR(integratedLoudness(tone(0.1, 10.0, 20.0), RATE), -20.0, 0.1);
  std::vector<int16_t> loudThenQuiet = tone(0.1, 10.0);
  std::vector<int16_t> quiet = tone(0.01, 10.0);  // 20 LU down: below the relative gate
  loudThenQuiet.insert(loudThenQuiet.end(), quiet.begin(), quiet.end());
  EXPECT_NEAR(integratedLoudness(loudThenQuiet, RATE), -20.0, 0.1);
  EXPECT_FALSE(std::isfinite(integratedLoudness(tone(0.0, 0.0, 5.0), RATE)));
  EXPECT_FALSE(std::isfinite(integratedLoudness(tone(0.1, 0.3), RATE)));  // shorter than a block
}

// The header's width of a PNG file, big-endian; 0 for what is no PNG.
uint32_t pngWidth(const std::vector<uint8_t>& bytes) {
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 33 || !std::equal(signature, signature + 8, bytes.begin())) return 0;
  return uint32_t{bytes[16]} << 24 | uint32_t{bytes[17]} << 16 | uint32_t{bytes[18]} << 8 | bytes[19];
}

bool isPng(const std::vector<uint8_t>& bytes, uint32_t width) {
  return pngWidth(bytes) == width;
}

std::string lineWith(const std::string& text, const std::string& start) {
  size_t at = text.find("\n" + start);
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The fields of a masking row after its two slots: notes, alone, median, lowest, masked.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field && fields.size() < 7;) fields.push_back(field);
  if (fields.size() < 7) return {};
  return std::vector<std::string>(fields.begin() + 2, fields.end());
}

// Three bars: a quiet note in the first, a loud one held through the second and the
// third, and a slot with no notes.
std::vector<uint8_t> threeBarSong() {
  TestTrack quiet = neutralTrack(), loud = neutralTrack(), unused = neutralTrack();
  for (TestTrack* track : {&quiet, &loud, &unused}) {
    for (int slot = FX1_TYPE; slot <= FX10_TYPE; ++slot) track->params[slot] = 0;
    track->params[ENV1_RELEASE] = 0;
  }
  quiet.params[OSC_LEVEL] = 2;
  loud.params[OSC_LEVEL] = 20;
  addNote(quiet, 0, 8, 60);
  addNote(loud, 16, 32, 48);
  return buildSong(125, {quiet, loud, unused});
}

TEST(SongReport, ReportsEachInstrumentsLevelsBarsAndPictures) {
  ScratchDir dir;
  writeBytes(dir / "three.song", threeBarSong());
  RunResult run = runProgram(SONGREPORT, "--seed 3 --masking 0,1 -o out three.song", "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(listDir(dir / "out"), (std::set<std::string>{"report.txt", "spectrogram.png", "lanes.png"}));
  std::string report = readText(dir / "out" / "report.txt");

  EXPECT_NE(report.find("3 bars of 1.920 s at 125 beats per minute"), std::string::npos) << report;
  // Slot 0 sounds in bar 1 only; slot 1's note, from bar 2 to the end, starts with the
  // block that holds its start, a few milliseconds into bar 1.
  auto endsWith = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(endsWith(lineWith(report, "    0      1 "), "%  1")) << report;
  EXPECT_TRUE(endsWith(lineWith(report, "    1      1 "), "%  1-3")) << report;
  EXPECT_TRUE(endsWith(lineWith(report, "    2      0 "), "%  none")) << report;
  EXPECT_NE(report.find("not audible soloed (below -45 dBFS): none"), std::string::npos) << report;

  // The mix of bar 2 is slot 1 alone, so their levels agree.
  std::string bar2 = lineWith(report, "    2     1.92 ");
  ASSERT_FALSE(bar2.empty()) << report;
  double mixRms = std::stod(bar2.substr(15, 7));
  double slot1Rms = std::stod(bar2.substr(bar2.find('|') + 6, 5));
  EXPECT_NEAR(mixRms, slot1Rms, 0.51);
  EXPECT_TRUE(isPng(readBytes(dir / "out" / "spectrogram.png"), 30));
  // The lanes carry their labels left of the bars.
  EXPECT_GT(pngWidth(readBytes(dir / "out" / "lanes.png")), 30u);
  EXPECT_NE(lineWith(report, "  integrated loudness").find("LUFS"), std::string::npos);
  // The two notes never meet: each is alone, with no lead to measure over silence.
  for (const char* pair : {"    0     1      1 ", "    1     0      1 "})
    EXPECT_EQ(fieldsOf(lineWith(report, pair)), (std::vector<std::string>{"1", "1", "-", "-", "0"}))
        << pair << "\n" << report;
}

// Masking over an instrument that sounds is a level in dB; over one that is silent at a
// note, that note is counted alone instead of a lead of hundreds of dB.
TEST(SongReport, MaskingMeasuresOverTheOtherAndCountsTheNotesItIsSilentAt) {
  TestTrack quiet = neutralTrack(), loud = neutralTrack();
  for (TestTrack* track : {&quiet, &loud}) {
    for (int slot = FX1_TYPE; slot <= FX10_TYPE; ++slot) track->params[slot] = 0;
    track->params[ENV1_RELEASE] = 0;
  }
  quiet.params[OUT_GAIN] = 20;
  loud.params[OUT_GAIN] = 80;
  addNote(quiet, 0, 8, 60);   // bar 1: alone
  addNote(quiet, 16, 8, 60);  // bar 2: over the loud one
  addNote(loud, 16, 8, 60);
  ScratchDir dir;
  writeBytes(dir / "two.song", buildSong(125, {quiet, loud}));
  RunResult run = runProgram(SONGREPORT, "--seed 3 --masking 0,1 -o out two.song", "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string report = readText(dir / "out" / "report.txt");
  std::vector<std::string> quietOverLoud = fieldsOf(lineWith(report, "    0     1      2 "));
  std::vector<std::string> loudOverQuiet = fieldsOf(lineWith(report, "    1     0      1 "));
  ASSERT_EQ(quietOverLoud.size(), 5u) << report;
  ASSERT_EQ(loudOverQuiet.size(), 5u) << report;
  EXPECT_EQ(quietOverLoud[1], "1") << report;  // bar 1's note
  EXPECT_LT(std::stod(quietOverLoud[2]), -10.0) << report;
  EXPECT_EQ(quietOverLoud[4], "1") << report;
  EXPECT_EQ(loudOverQuiet[1], "0") << report;
  EXPECT_GT(std::stod(loudOverQuiet[2]), 10.0) << report;
  EXPECT_LT(std::stod(loudOverQuiet[2]), 40.0) << report;
  EXPECT_EQ(loudOverQuiet[4], "0") << report;
  EXPECT_EQ(report.find(" 269."), std::string::npos) << report;
}

// The lines of a report from its first line starting with `from` on.
std::string reportFrom(const std::string& report, const std::string& from) {
  size_t at = report.find("\n" + from);
  return at == std::string::npos ? "" : report.substr(at + 1);
}

// A source gives the report of its bytes, with its patch names beside the slots; names
// pick the instruments of --masking.
TEST(SongReport, ASourceReportsAsItsBytesWithItsInstrumentsNamed) {
  ScratchDir dir;
  const std::string source =
      "tempo 125\nbars 2\n"
      "patch 0 soft from neutral\n  OSC_LEVEL x0.08\n  ENV1_RELEASE 0\nend\n"
      "patch 1 loud from neutral\n  OSC_LEVEL x0.8\n  ENV1_RELEASE 0\nend\n"
      "pattern s 1\n  0 C4 8 100\nend\npattern l 1\n  0 C3 16 100\nend\n"
      "track 0\n  1 s\nend\ntrack 1\n  2 l\nend\n";
  writeBytes(dir / "two.txt", std::vector<uint8_t>(source.begin(), source.end()));
  RunResult compile = runProgram(SONGTOOL_PATH, "two.txt --bin two.bin", "", dir.path());
  ASSERT_EQ(compile.exitCode, 0) << compile.err;
  RunResult fromSource = runProgram(SONGREPORT, "--seed 3 --masking soft,loud -o text two.txt", "", dir.path());
  ASSERT_EQ(fromSource.exitCode, 0) << fromSource.err;
  RunResult fromBytes = runProgram(SONGREPORT, "--seed 3 --masking 0,1 -o bytes two.bin", "", dir.path());
  ASSERT_EQ(fromBytes.exitCode, 0) << fromBytes.err;
  std::string named = readText(dir / "text" / "report.txt");
  std::string bare = readText(dir / "bytes" / "report.txt");

  EXPECT_NE(named.find("\n slot  name  notes  peak dBFS"), std::string::npos) << named;
  EXPECT_NE(named.find("\n    0  soft      1 "), std::string::npos) << named;
  EXPECT_NE(named.find("\n    1  loud      1 "), std::string::npos) << named;
  EXPECT_NE(named.find("  soft over loud\n"), std::string::npos) << named;
  EXPECT_NE(named.find("  slots: 0 soft, 1 loud\n"), std::string::npos) << named;
  EXPECT_EQ(bare.find("soft"), std::string::npos) << bare;
  // The same renders: the mix and every bar alike.
  EXPECT_EQ(reportFrom(named, "Mix").substr(0, 300), reportFrom(bare, "Mix").substr(0, 300));
  EXPECT_EQ(reportFrom(named, "  bar "), reportFrom(bare, "  bar "));
  EXPECT_FALSE(reportFrom(bare, "  bar ").empty()) << bare;
  EXPECT_GT(pngWidth(readBytes(dir / "text" / "lanes.png")), pngWidth(readBytes(dir / "bytes" / "lanes.png")));

  RunResult unknown = runProgram(SONGREPORT, "--masking soft,drums -o other two.txt", "", dir.path());
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("no patch named 'drums'"), std::string::npos) << unknown.err;
  EXPECT_FALSE(fs::exists(dir / "other"));
}

// A song that moves: its bars start where its tempo map and metres put them (120 bpm,
// then a bar of 6/4 at 120, then 4/4 at 60), and its notes are counted.
TEST(SongReport, TheBarsOfASongThatMovesFollowItsTempoMap) {
  ScratchDir dir;
  const std::string source =
      "tempo 120\ntempo 60 at 3\ntime 6/4 from 2\ntime 4/4 from 3\nbars 3\n"
      "patch 0 tone from neutral\n  ENV1_RELEASE 0\nend\n"
      "pattern a 1\n  0 C4 8 100\nend\npattern b 1 in 6/4\n  0 C4 8 100\n  12 D4 4 100\nend\n"
      "track 0\n  1 a\n  2 b\n  3 a\nend\n";
  writeBytes(dir / "moves.txt", std::vector<uint8_t>(source.begin(), source.end()));
  RunResult run = runProgram(SONGREPORT, "--seed 3 -o out moves.txt", "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string report = readText(dir / "out" / "report.txt");
  EXPECT_NE(report.find("3 bars through a tempo map and metres from 120 beats per minute"), std::string::npos) << report;
  EXPECT_NE(report.find("\n    0  tone      4 "), std::string::npos) << report;
  // Bar 2 at 2 s, bar 3 after six beats at 120: 5 s.
  EXPECT_NE(report.find("\n    2     2.00 "), std::string::npos) << report;
  EXPECT_NE(report.find("\n    3     5.00 "), std::string::npos) << report;
}

// Links planted in the output folder, under the names its temporaries once had and
// under the outputs' own, never lead a write elsewhere: the links are replaced, the
// files they name stay as they were.
TEST(SongReport, LinksInTheFolderAreReplacedNeverFollowed) {
  ScratchDir dir;
  writeBytes(dir / "three.song", threeBarSong());
  fs::create_directory(dir / "out");
  const std::vector<uint8_t> victim = {'k', 'e', 'e', 'p'};
  std::vector<std::string> links;
  for (const char* name : {"report.txt", "lanes.png", "spectrogram.png"}) {
    for (std::string link : {std::string(".") + name + ".tmp", std::string(name)}) {
      fs::path target = dir / ("victim-" + link);
      writeBytes(target, victim);
      fs::create_symlink(target, dir / "out" / link);
      links.push_back(link);
    }
  }
  RunResult run = runProgram(SONGREPORT, "--seed 3 -o out three.song", "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::string& link : links)
    EXPECT_EQ(readBytes(dir / ("victim-" + link)), victim) << link;
  for (const char* name : {"report.txt", "lanes.png", "spectrogram.png"})
    EXPECT_FALSE(fs::is_symlink(dir / "out" / name)) << name;
  EXPECT_TRUE(isPng(readBytes(dir / "out" / "spectrogram.png"), 30));
}

// The renders are read a window at a time: a song of ten minutes (its renders 300 MB)
// reports within a memory limit far below them.
TEST(SongReport, ALongSongReportsUnderAMemoryLimit) {
  ScratchDir dir;
  TestTrack first = neutralTrack(), last = neutralTrack();
  addNote(first, 0, 8, 60);
  addNote(last, 5000, 8, 48);  // ten minutes on: a tick is 0.12 s at tempo 125
  writeBytes(dir / "long.song", buildSong(125, {first, last}));
  RunResult run = runProgram(SONGREPORT, "-o out long.song", "", dir.path(), "ulimit -v 250000;");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string report = readText(dir / "out" / "report.txt");
  EXPECT_NE(report.find("313 bars of 1.920 s"), std::string::npos) << report.substr(0, 300);
  EXPECT_TRUE(isPng(readBytes(dir / "out" / "spectrogram.png"), 3130));
}

TEST(SongReport, BadInputLeavesNoFiles) {
  ScratchDir dir;
  writeBytes(dir / "short.song", {1, 0, 125});
  const char* cases[] = {"short.song -o out", "missing.song -o out", "--seed x -o out",
                         "three.song", "--body 2-1 -o out", "--body 1-121 -o out",
                         "--masking 1,1 -o out", "--masking 1 -o out", "--masking 0,12 -o out"};
  for (const char* arguments : cases) {
    RunResult run = runProgram(SONGREPORT, arguments, "", dir.path());
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_EQ(run.err.rfind("songreport: ", 0), 0u) << arguments << ": " << run.err;
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"short.song"}) << arguments;
  }
}

}  // namespace
