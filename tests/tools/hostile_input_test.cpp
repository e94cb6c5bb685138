// Input made to hurt the tools: sources that expand beyond any song, endless or huge
// files, folders given as songs, and runs under a memory limit. Each ends in one line
// and a clear exit code, within bounded memory and time.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/song_builder.h"
#include "support/test_process.h"

namespace {

using namespace test_process;

const std::string SONGTOOL = SONGTOOL_PATH;
const std::string BRRENDER = BRRENDER_PATH;
const std::string SONGREPORT = SONGREPORT_PATH;
const std::string BRLIVE = BRLIVE_PATH;

const std::string HEAD =
    "tempo 120\nbars 65535\npatch 0 one from neutral\nend\npattern p 1\n  0 C4 1 100\nend\n";

bool isOneLine(const std::string& err, const std::string& start) {
  return err.rfind(start, 0) == 0 && err.find('\n') == err.size() - 1;
}

// Chains nested past any depth, bar counts that wrap a 32-bit sum, and a short source
// whose notes would fill gigabytes once laid: each is refused with its reason, before
// it is expanded.
struct HostileSource {
  const char* what;
  std::string text;
  const char* message;
};

std::vector<HostileSource> hostileSources() {
  std::string nested = HEAD + "pattern c0 = p\n";
  for (int k = 1; k < 100000; ++k)
    nested += "pattern c" + std::to_string(k) + " = c" + std::to_string(k - 1) + "\n";
  nested += "track 0\n  1 c99999\nend\n";

  // d32 lasts 2^32 bars; with one bar more a 32-bit sum reads 1.
  std::string wrapping = HEAD + "pattern d0 = p\n";
  for (int k = 1; k <= 32; ++k)
    wrapping += "pattern d" + std::to_string(k) + " = d" + std::to_string(k - 1) + " d" +
                std::to_string(k - 1) + "\n";
  wrapping += "pattern w = d32 p\ntrack 0\n  1 w\nend\n";

  std::string chord = "0 C4";
  for (int k = 1; k < 3000; ++k) chord += ",C4";
  std::string chords = "tempo 120\nbars 65535\npatch 0 one from neutral\nend\npattern big 1\n  " +
                       chord + " 1 100\nend\ntrack 0\n  1-65535 big\nend\n";

  std::string repeats = HEAD + "pattern r = p*10000\npattern rr = r*10000\npattern rrr = rr*10000\n" +
                        "track 0\n  1-65535 rrr\nend\n";
  return {{"100,000 nested chains", nested, "nested more than 64 chains deep"},
          {"2^32 + 1 bars", wrapping, "last more than 65535 bars"},
          {"a 3,000-note chord over 65,535 bars", chords, "more than 65535 events"},
          {"repeats of repeats", repeats, "last more than 65535 bars"}};
}

TEST(HostileInput, SourcesThatExpandBeyondASongAreRefusedBeforeExpanding) {
  ScratchDir dir;
  for (const HostileSource& source : hostileSources()) {
    writeBytes(dir / "hostile.song", std::vector<uint8_t>(source.text.begin(), source.text.end()));
    RunResult compiled = runProgram(SONGTOOL, "hostile.song --check", "", dir.path());
    EXPECT_EQ(compiled.exitCode, 2) << source.what << ": " << compiled.err;
    EXPECT_TRUE(isOneLine(compiled.err, "hostile.song:")) << source.what << ": " << compiled.err;
    EXPECT_NE(compiled.err.find(source.message), std::string::npos) << source.what << ": " << compiled.err;
    RunResult rendered = runProgram(BRRENDER, "hostile.song", "", dir.path());
    EXPECT_EQ(rendered.exitCode, 2) << source.what << ": " << rendered.err;
    EXPECT_NE(rendered.err.find(source.message), std::string::npos) << source.what << ": " << rendered.err;
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"hostile.song"}) << source.what;
  }
}

// A MIDI file of one track: a header, then `notes` notes in running status, each a
// sixteenth at 480 ticks a quarter (the same note on and off again).
std::vector<uint8_t> runningStatusMidi(uint32_t notes) {
  std::vector<uint8_t> body = {0x00, 0x90, 60, 100, 0x78, 60, 0};
  for (uint32_t k = 1; k < notes; ++k) body.insert(body.end(), {0x00, 60, 100, 0x78, 60, 0});
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                               'M', 'T', 'r', 'k'};
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(body.size() >> shift));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// An endless file, a file past any song's size and a folder, given to every reader of
// every tool (songtool's MIDI files, preset and patch files, library patches too): one
// line each, read no further than the bound (the limit of address space would stop an
// unbounded read). A MIDI file of more notes than any song holds is refused as it is
// read, before its notes are gathered.
TEST(HostileInput, EndlessHugeAndFolderSongsAreRefusedUnderAMemoryLimit) {
  ScratchDir dir;
  fs::create_directory(dir / "folder");
  {
    std::ofstream big(dir / "big.song");
    std::string line(99, '#');
    for (int k = 0; k < 180000; ++k) big << line << "\n";  // 18 MB of comments
  }
  writeBytes(dir / "small.mid", runningStatusMidi(4));
  writeBytes(dir / "many.mid", runningStatusMidi(1100000));  // 6.6 MB
  fs::create_directory(dir / "patches");
  fs::create_symlink("/dev/zero", dir / "patches" / "zero.patch");
  const std::string zeroPatch = "tempo 120\nbars 1\npatch 0 z from library:zero\nend\n";
  writeBytes(dir / "zero.song", std::vector<uint8_t>(zeroPatch.begin(), zeroPatch.end()));
  const std::set<std::string> inputs = listDir(dir.path());
  struct Case {
    const std::string& program;
    std::string arguments;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {SONGTOOL, "/dev/zero --check", 1, "larger than any song's bytes"},
      {BRRENDER, "/dev/zero", 2, "larger than any song's bytes"},
      {SONGREPORT, "-o out /dev/zero", 2, "larger than any song's bytes"},
      {SONGTOOL, "big.song --check", 1, "larger than a song source may be"},
      {BRRENDER, "big.song", 2, "larger than a song source may be"},
      {SONGTOOL, "folder --check", 1, "it is a folder"},
      {BRRENDER, "folder", 2, "it is a folder"},
      {SONGREPORT, "-o out folder", 2, "it is a folder"},
      // brlive watches its song and reloads it: only a regular file can stand there.
      {BRLIVE, "/dev/zero", 2, "not a regular file"},
      {BRLIVE, "big.song", 2, "larger than a song source may be"},
      {BRLIVE, "folder", 2, "it is a folder"},
      {SONGTOOL, "--to-midi /dev/zero -o out.mid", 2, "larger than any song's bytes"},
      {SONGTOOL, "--from-midi /dev/zero -o out.song", 1, "larger than an imported MIDI file may be"},
      {SONGTOOL, "--from-midi small.mid --patches /dev/zero -o out.song", 2, "larger than any song's bytes"},
      {SONGTOOL, "--from-midi small.mid --patches /dev/zero.ttl -o out.song", 1, "cannot read"},
      {SONGTOOL, "zero.song --check", 2, "zero.song:3: error: library patch 'zero': "},
      {SONGTOOL, "zero.song --check", 2, "larger than a library patch may be"},
      {BRRENDER, "zero.song", 2, "larger than a library patch may be"},
      {SONGTOOL, "--from-midi many.mid -o out.song", 2, "more than 1,048,560 notes"},
  };
  for (const Case& c : cases) {
    RunResult run = runProgram(c.program, c.arguments, "", dir.path(), "ulimit -v 200000;");
    std::string label = fs::path(c.program).filename().string() + " " + c.arguments;
    EXPECT_EQ(run.exitCode, c.exitCode) << label << ": " << run.err;
    // A fault of a file's content is told at the file, as FILE: error: ...
    bool atTheFile = run.err.find(": error: ") != std::string::npos;
    EXPECT_TRUE(atTheFile ? run.err.find('\n') == run.err.size() - 1
                          : isOneLine(run.err, fs::path(c.program).filename().string() + ": "))
        << label << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << label << ": " << run.err;
    EXPECT_EQ(listDir(dir.path()), inputs) << label;
  }
}

// The importer's memory follows its input: a file of 31 tracks of 25,000 notes each
// (4.8 MB, a source of about 14 MB) imports within 200 MB of address space, the program
// itself included.
TEST(HostileInput, AMidiFileNearTheLargestSongImportsUnderAMemoryLimit) {
  uint32_t state = 7;
  auto next = [&](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  constexpr int TRACKS = 31, NOTES = 25000;
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, TRACKS, 0x01, 0xE0};
  for (int t = 0; t < TRACKS; ++t) {
    std::vector<uint8_t> body = {0x00, 0x90};
    for (int k = 0; k < NOTES; ++k) {
      uint8_t pitch = static_cast<uint8_t>(40 + next(50));
      if (k > 0) body.push_back(0x00);
      body.insert(body.end(), {pitch, 100, 0x78, pitch, 0});
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(body.size() >> shift));
    file.insert(file.end(), body.begin(), body.end());
  }
  ScratchDir dir;
  writeBytes(dir / "large.mid", file);
  RunResult run = runProgram(SONGTOOL, "--from-midi large.mid -o large.song", "", dir.path(),
                             "ulimit -v 200000;");
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(run.err.size() > 500 ? run.err.size() - 500 : 0);
  EXPECT_GT(fs::file_size(dir / "large.song"), size_t{10} << 20);
}

// However little memory there is, each program either does its work or says it ran out
// in one line with exit 1: never an abort, never a file left behind.
TEST(HostileInput, EveryToolEndsInOneLineUnderAMemoryLimit) {
  ScratchDir dir;
  TestTrack lead = neutralTrack();
  addNote(lead, 0, 8, 60);
  writeBytes(dir / "small.song", buildSong(125, {lead}));
  const std::string lumentide = quote(std::string(BR_SOURCE_DIR) + "/song/lumentide.song");
  struct Tool {
    const std::string& program;
    std::string arguments;
  };
  const Tool tools[] = {{SONGTOOL, lumentide + " --check"},
                        {BRRENDER, "--seconds 1 --force -o out.wav"},
                        {BRRENDER, lumentide + " --seconds 1 --force -o out.wav"},
                        {SONGREPORT, "--seed 1 -o report small.song"}};
  for (int limit : {9000, 12000, 16000, 24000, 40000, 80000}) {
    for (const Tool& tool : tools) {
      std::string name = fs::path(tool.program).filename().string();
      RunResult run = runProgram(tool.program, tool.arguments, "", dir.path(),
                                 "ulimit -v " + std::to_string(limit) + ";");
      std::string label = name + " " + tool.arguments + " within " + std::to_string(limit) + " KiB";
      // Below what the loader itself needs, the program cannot start at all (127).
      if (run.exitCode == 127) continue;
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << label << ": " << run.exitCode << " " << run.err;
      if (run.exitCode == 1) {
        EXPECT_NE(run.err.find(name + ": "), std::string::npos) << label << ": " << run.err;
      }
      EXPECT_EQ(run.err.find("terminate"), std::string::npos) << label << ": " << run.err;
      for (const std::string& entry : listDir(dir.path()))
        EXPECT_NE(entry[0], '.') << label << " left " << entry;
    }
  }
}

}  // namespace
