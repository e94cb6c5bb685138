// The calls an intro needs beside the sync: levels from the pre-render, the pre-rendered
// buffer through ALSA, seeking, sections by name and positions without 64-bit division.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../include/brplayer.h"
#include "support/test_process.h"

namespace {

using namespace test_process;

constexpr uint64_t SEED = 23;
constexpr uint32_t BLOCK = BR_BLOCK_FRAMES;
constexpr size_t WAV_HEADER = 44;

struct Opened {
  br_player player = 0;
  Opened() { EXPECT_EQ(br_open(nullptr, 0, BR_SEEDED, SEED, &player), BR_OK) << br_message(player); }
  ~Opened() { br_close(player); }
};

std::string songSource() {
  std::ifstream in(BR_SOURCE_DIR "/song/lumentide.song", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<br_sync> tableOf(br_player player) {
  uint32_t rows = 0;
  br_sync_table(player, nullptr, 0, &rows);
  std::vector<br_sync> table(rows);
  EXPECT_EQ(br_sync_table(player, table.data(), rows, &rows), BR_OK);
  return table;
}

bool sameSync(const br_sync& a, const br_sync& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The pre-render's levels, on one thread and on several, are those of br_prepare_levels'
// own render, field for field; the output's are its PCM's.
TEST(IntroCalls, ThePrerenderFillsTheLevelsOfTheLevelsRender) {
  Opened twin;
  ASSERT_EQ(br_prepare_levels(twin.player, nullptr, nullptr), BR_OK);
  const std::vector<br_sync> expected = tableOf(twin.player);
  br_song_info info;
  ASSERT_EQ(br_song_info_of(twin.player, &info), BR_OK);
  for (uint32_t threads : {1u, 4u}) {
    Opened opened;
    br_sync before;
    ASSERT_EQ(br_sync_at(opened.player, BR_MASTER, 1000, &before), BR_OK);
    EXPECT_EQ(before.has_levels, 0u);
    const int16_t* pcm = nullptr;
    uint64_t frames = 0;
    ASSERT_EQ(br_prerender(opened.player, threads, nullptr, nullptr, &pcm, &frames), BR_OK);
    const std::vector<br_sync> table = tableOf(opened.player);
    ASSERT_EQ(table.size(), expected.size());
    for (size_t row = 0; row < table.size(); ++row)
      ASSERT_TRUE(sameSync(table[row], expected[row])) << threads << " threads, row " << row;
    // Nothing left to do.
    EXPECT_EQ(br_prepare_levels(opened.player, nullptr, nullptr), BR_OK);
    for (uint32_t b = 0; b < info.blocks; b += 97) {
      br_sync master, ofTwin;
      ASSERT_EQ(br_sync_at(opened.player, BR_MASTER, uint64_t{b} * BLOCK + 5, &master), BR_OK);
      ASSERT_EQ(br_sync_at(twin.player, BR_MASTER, uint64_t{b} * BLOCK + 5, &ofTwin), BR_OK);
      EXPECT_TRUE(sameSync(master, ofTwin)) << "block " << b;
      double squares = 0.0;
      int peak = 0;
      for (uint32_t i = 0; i < BLOCK * 2; ++i) {
        const int value = pcm[size_t{b} * BLOCK * 2 + i];
        squares += double(value) * value;
        peak = std::max(peak, std::abs(value));
      }
      EXPECT_EQ(master.has_levels, 1u);
      EXPECT_NEAR(master.rms, std::sqrt(squares / (BLOCK * 2)) / 32767.0, 1e-6);
      EXPECT_EQ(master.peak, static_cast<float>(peak) / 32767.0f);
      EXPECT_EQ(master.envelope, 0.0f);
    }
  }
  // The output's note-ons are every instrument's.
  br_sync master;
  ASSERT_EQ(br_sync_at(twin.player, BR_MASTER, info.frames, &master), BR_OK);
  EXPECT_EQ(master.notes, info.note_ons);
  EXPECT_EQ(br_sync_at(twin.player, info.instruments, 0, &master), BR_ERROR_ARGUMENT);
}

// br_render after a seek gives the whole render's samples from that frame on, forward or
// back, mid-block or at a bar; the position follows.
TEST(IntroCalls, ARenderFromASeekIsTheWholeRendersFromThere) {
  Opened whole;
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  ASSERT_EQ(br_prerender(whole.player, 0, nullptr, nullptr, &pcm, &frames), BR_OK);
  uint64_t bar57 = 0;
  const br_bar_beat_tick downbeat = {57, 1, 0};
  ASSERT_EQ(br_bar_beat_tick_to_frame(whole.player, &downbeat, &bar57), BR_OK);

  Opened opened;
  constexpr uint32_t PIECE = 3000;
  std::vector<int16_t> got(PIECE * 2);
  const uint64_t starts[] = {100000 + 37, 40 * BLOCK, 7, frames - 100};
  for (uint64_t start : starts) {
    ASSERT_EQ(br_seek(opened.player, start), BR_OK);
    uint64_t position = 0;
    ASSERT_EQ(br_position(opened.player, &position), BR_OK);
    EXPECT_EQ(position, start);
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(PIECE, frames - start));
    // Two calls, the second from inside a block.
    ASSERT_EQ(br_render(opened.player, got.data(), 11), BR_OK);
    ASSERT_EQ(br_render(opened.player, got.data() + 22, take - 11), BR_OK);
    EXPECT_EQ(std::memcmp(got.data(), pcm + start * 2, take * 4), 0) << "from frame " << start;
    ASSERT_EQ(br_position(opened.player, &position), BR_OK);
    EXPECT_EQ(position, start + take);
  }
  ASSERT_EQ(br_seek_bar(opened.player, 57), BR_OK);
  ASSERT_EQ(br_render(opened.player, got.data(), PIECE), BR_OK);
  EXPECT_EQ(std::memcmp(got.data(), pcm + bar57 * 2, PIECE * 4), 0);
  EXPECT_EQ(br_seek(opened.player, frames + 1), BR_ERROR_ARGUMENT);
  EXPECT_EQ(br_seek_bar(opened.player, 0), BR_ERROR_ARGUMENT);
  EXPECT_EQ(br_seek(0, 0), BR_ERROR_CLOSED);
}

// The conversions against 64-bit arithmetic, at the song's edges and across it.
TEST(IntroCalls, PositionsConvertWithoutSixtyFourBitDivision) {
  Opened opened;
  br_song_info info;
  ASSERT_EQ(br_song_info_of(opened.player, &info), BR_OK);
  EXPECT_EQ(br_frame_seconds(44100), 1.0);
  EXPECT_EQ(br_frame_seconds(0), 0.0);
  EXPECT_EQ(br_frame_seconds((uint64_t{1} << 40) + 3), double((uint64_t{1} << 40) + 3) / 44100.0);
  uint32_t fraction = 0;
  for (uint64_t frame = 0; frame < info.frames; frame += 9973) {
    ASSERT_EQ(br_song_fraction(opened.player, frame, &fraction), BR_OK);
    ASSERT_EQ(fraction, static_cast<uint32_t>((frame << 32) / info.frames)) << frame;
  }
  const uint64_t edges[][2] = {{0, 0},
                               {info.frames / 2, 0x80000000u},
                               {info.frames, 0xFFFFFFFFu},
                               {info.frames * 5, 0xFFFFFFFFu}};
  for (const auto& edge : edges) {
    ASSERT_EQ(br_song_fraction(opened.player, edge[0], &fraction), BR_OK);
    EXPECT_EQ(fraction, edge[1]) << edge[0];
  }
  ASSERT_EQ(br_song_fraction(opened.player, info.frames - 1, &fraction), BR_OK);
  EXPECT_GT(fraction, 0xFFFF0000u);
  EXPECT_EQ(br_song_fraction(opened.player, 0, nullptr), BR_ERROR_ARGUMENT);
}

// The embedded song's sections from its source, by name and by frame; and the sources
// that give none.
TEST(IntroCalls, SectionsComeFromTheSourcesFormList) {
  Opened opened;
  uint32_t count = 99;
  ASSERT_EQ(br_section_count(opened.player, &count), BR_OK);
  EXPECT_EQ(count, 0u);
  const std::string source = songSource();
  ASSERT_EQ(br_set_sections_from_source(opened.player, source.data(), uint32_t(source.size())), BR_OK);
  struct Expected {
    const char* name;
    uint32_t first, last;
  };
  const Expected expected[] = {{"intro", 1, 16},     {"verse", 17, 40}, {"chorus", 41, 56},
                               {"breakdown", 57, 72}, {"build", 73, 79}, {"chorus x2", 81, 112},
                               {"outro", 113, 120}};
  ASSERT_EQ(br_section_count(opened.player, &count), BR_OK);
  ASSERT_EQ(count, std::size(expected));
  for (uint32_t i = 0; i < count; ++i) {
    br_section section;
    ASSERT_EQ(br_section_of(opened.player, i, &section), BR_OK);
    EXPECT_STREQ(section.name, expected[i].name);
    EXPECT_EQ(section.first_bar, expected[i].first);
    EXPECT_EQ(section.last_bar, expected[i].last);
    const br_bar_beat_tick downbeat = {expected[i].first, 1, 0};
    uint64_t frame = 0;
    ASSERT_EQ(br_bar_beat_tick_to_frame(opened.player, &downbeat, &frame), BR_OK);
    EXPECT_EQ(section.first_frame, frame);
    br_section at;
    ASSERT_EQ(br_section_at(opened.player, frame, &at), BR_OK);
    EXPECT_STREQ(at.name, expected[i].name);
    if (frame > 0) {
      // The frame before the downbeat is the section before (or the resting bar 80).
      const int32_t status = br_section_at(opened.player, frame - 1, &at);
      if (i == 5) {
        EXPECT_EQ(status, BR_ERROR_NOT_FOUND);
      } else {
        ASSERT_EQ(status, BR_OK);
        EXPECT_STREQ(at.name, expected[i - 1].name);
      }
    }
  }
  br_section found;
  ASSERT_EQ(br_find_section(opened.player, "breakdown", &found), BR_OK);
  EXPECT_EQ(found.first_bar, 57u);
  EXPECT_EQ(br_find_section(opened.player, "bridge", &found), BR_ERROR_NOT_FOUND);
  EXPECT_EQ(br_section_of(opened.player, count, &found), BR_ERROR_ARGUMENT);

  // br_set_names_from_source takes them too.
  Opened named;
  ASSERT_EQ(br_set_names_from_source(named.player, source.data(), uint32_t(source.size())), BR_OK);
  ASSERT_EQ(br_section_count(named.player, &count), BR_OK);
  EXPECT_EQ(count, std::size(expected));

  std::string many = "# Form\n";
  for (int i = 1; i <= 65; ++i) many += "#  " + std::to_string(i) + "  part" + std::to_string(i) + "\n";
  struct Case {
    std::string text;
    int32_t status;
    uint32_t sections;
  };
  const Case cases[] = {
      {"tempo 120\n# no list here\n", BR_ERROR_NOT_FOUND, 0},
      {"# Formless\n#  1-4 intro\n", BR_ERROR_NOT_FOUND, 0},
      {"# Form:\n#\n#  1-4 intro x\n#  5 solo x3 loud\n# ends here\n#  9-12 late\n", BR_OK, 2},
      // CRLF, a tab and every kind of name character; the backward range 14-13 is no
      // section, so it ends the list and bar 15 is outside it.
      {"# Form\r\n#   1-8\tintro\r\n#   9-12 odd-one_2\r\n#   14-13 back\r\n#   15 late\r\n", BR_OK, 2},
      // Bar 0 and seven digits are no bar of a song; a glued name is no name.
      {"# Form\n#  0 zero\n#  1234567 far\n#  1-4 intro!\n", BR_ERROR_NOT_FOUND, 0},
      {many, BR_ERROR_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(br_set_sections_from_source(opened.player, c.text.data(), uint32_t(c.text.size())), c.status)
        << c.text;
    ASSERT_EQ(br_section_count(opened.player, &count), BR_OK);
    EXPECT_EQ(count, c.sections) << c.text;
  }
  const std::string repeats = cases[2].text;
  ASSERT_EQ(br_set_sections_from_source(opened.player, repeats.data(), uint32_t(repeats.size())), BR_OK);
  ASSERT_EQ(br_section_of(opened.player, 0, &found), BR_OK);
  EXPECT_STREQ(found.name, "intro");
  ASSERT_EQ(br_section_of(opened.player, 1, &found), BR_OK);
  EXPECT_STREQ(found.name, "solo x3");
  const std::string odd = cases[3].text;
  ASSERT_EQ(br_set_sections_from_source(opened.player, odd.data(), uint32_t(odd.size())), BR_OK);
  ASSERT_EQ(br_section_of(opened.player, 1, &found), BR_OK);
  EXPECT_STREQ(found.name, "odd-one_2");
  EXPECT_EQ(found.last_bar, 12u);
  EXPECT_EQ(br_set_sections_from_source(opened.player, nullptr, 3), BR_ERROR_ARGUMENT);
}

// Through ALSA into the capture file of tests/fixtures, from bar 57: the pre-rendered
// buffer and a render each put the whole render's samples from there into the capture
// (the render from the bar's block), and the position heard never decreases and is not
// ahead of the capture at the stop.
TEST(IntroCalls, TheBufferAndARenderPlayFromASeekThroughAlsa) {
  setenv("ALSA_CONFIG_PATH", BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf", 1);
  Opened opened;
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  EXPECT_EQ(br_play_prerendered(opened.player, nullptr), BR_ERROR_STATE);
  ASSERT_EQ(br_prerender(opened.player, 0, nullptr, nullptr, &pcm, &frames), BR_OK);
  uint64_t bar57 = 0;
  const br_bar_beat_tick downbeat = {57, 1, 0};
  ASSERT_EQ(br_bar_beat_tick_to_frame(opened.player, &downbeat, &bar57), BR_OK);
  for (bool buffer : {true, false}) {
    SCOPED_TRACE(buffer ? "the buffer" : "a render");
    ScratchDir dir;
    const fs::path capture = dir / "capture.wav";
    setenv("BR_ALSA_CAPTURE", capture.c_str(), 1);
    // The buffer from a frame inside the bar's first block; the render from the block.
    const uint64_t start = buffer ? bar57 + 100 : bar57;
    ASSERT_EQ(br_seek(opened.player, start), BR_OK);
    ASSERT_EQ(buffer ? br_play_prerendered(opened.player, nullptr) : br_play(opened.player, nullptr), BR_OK)
        << br_message(opened.player);
    constexpr uint64_t HEARD_FRAMES = 44100;
    uint64_t last = start;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (last < start + HEARD_FRAMES && std::chrono::steady_clock::now() < end) {
      uint64_t position = 0;
      ASSERT_EQ(br_position(opened.player, &position), BR_OK);
      ASSERT_GE(position, last);
      last = position;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    uint64_t atStop = 0;
    ASSERT_EQ(br_position(opened.player, &atStop), BR_OK);
    ASSERT_EQ(br_stop(opened.player), BR_OK);
    const std::vector<uint8_t> bytes = readBytes(capture);
    ASSERT_GT(bytes.size(), WAV_HEADER);
    const uint64_t captured = (bytes.size() - WAV_HEADER) / 4;
    const int16_t* samples = reinterpret_cast<const int16_t*>(bytes.data() + WAV_HEADER);
    // The song's part starts after the output's silence: its first sample is not zero here.
    ASSERT_TRUE(pcm[start * 2] != 0 || pcm[start * 2 + 1] != 0);
    uint64_t songStart = 0;
    while (songStart < captured && samples[songStart * 2] == 0 && samples[songStart * 2 + 1] == 0) ++songStart;
    ASSERT_LT(songStart, captured);
    const uint64_t songCaptured = captured - songStart;
    EXPECT_EQ(std::memcmp(samples + songStart * 2, pcm + start * 2, songCaptured * 4), 0);
    EXPECT_GE(atStop, start + HEARD_FRAMES);
    EXPECT_LE(atStop, start + songCaptured);
  }
  // Both reach the song's end, the buffer's silence after it counted as the render's.
  for (bool buffer : {true, false}) {
    SCOPED_TRACE(buffer ? "the buffer's end" : "a render's end");
    setenv("BR_ALSA_CAPTURE", "/dev/null", 1);
    ASSERT_EQ(br_seek(opened.player, frames - 4410), BR_OK);
    ASSERT_EQ(buffer ? br_play_prerendered(opened.player, nullptr) : br_play(opened.player, nullptr), BR_OK);
    uint64_t position = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (position < frames && std::chrono::steady_clock::now() < end) {
      ASSERT_EQ(br_position(opened.player, &position), BR_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(position, frames);
    ASSERT_EQ(br_stop(opened.player), BR_OK);
  }
}

}  // namespace
