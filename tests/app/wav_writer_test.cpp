/*
 * Checks the WAV writer by its files: each test makes a scratch folder, goes through
 * createWavFile, writeWavSamples and closeWavFile, then reads the bytes back and compares them
 * with numbers worked out by hand. The handle from the first call is passed to the other two, and
 * the file is read only after the close, when the header's sizes must match its length. The last
 * two tests cover refusal and failure: a name already taken, and a file that cannot grow.
 */
#include "app/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/test_process.h"

namespace {

using namespace test_process;

constexpr uint32_t BLOCK_VALUES = 1024;  // one 512-frame stereo block

// The arithmetic is unsigned and the cast keeps the low 16 bits, so value 0 is -20000 and value
// 1023 is 17851; longer ramps wrap around, as value 3071 does to 28091.
std::vector<int16_t> ramp(uint32_t count) {
  std::vector<int16_t> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<int16_t>(i * 37 - 20000);
  return values;
}

// The caller must have checked that offset + 4 bytes exist.
std::string tagAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + 4);
}

TEST(WavWriterTest, OneBlockGivesACompleteHeaderAndTheSamples) {
  ScratchDir dir;
  std::string name = (dir / "block.wav").string();
  std::vector<int16_t> samples = ramp(BLOCK_VALUES);

  FileHandle file = createWavFile(name.c_str());
  ASSERT_NE(file, INVALID_FILE);
  EXPECT_TRUE(writeWavSamples(file, samples.data(), BLOCK_VALUES));
  EXPECT_TRUE(closeWavFile(file));

  std::vector<uint8_t> bytes = readBytes(name);
  // 1024 values of 2 bytes make 2048, plus the 44-byte header; the size at offset 4 leaves out the
  // first 8 bytes, hence 2084.
  ASSERT_EQ(bytes.size(), 2092u);
  EXPECT_EQ(tagAt(bytes, 0), "RIFF");
  EXPECT_EQ(u32At(bytes, 4), 2084u);
  EXPECT_EQ(tagAt(bytes, 8), "WAVE");
  EXPECT_EQ(tagAt(bytes, 12), "fmt ");
  EXPECT_EQ(u32At(bytes, 16), 16u);
  EXPECT_EQ(u16At(bytes, 20), 1u);
  EXPECT_EQ(u16At(bytes, 22), 2u);
  EXPECT_EQ(u32At(bytes, 24), 44100u);
  EXPECT_EQ(u32At(bytes, 28), 176400u);
  EXPECT_EQ(u16At(bytes, 32), 4u);
  EXPECT_EQ(u16At(bytes, 34), 16u);
  EXPECT_EQ(tagAt(bytes, 36), "data");
  EXPECT_EQ(u32At(bytes, 40), 2048u);
  for (uint32_t i = 0; i < BLOCK_VALUES; ++i)
    ASSERT_EQ(static_cast<int16_t>(u16At(bytes, WAV_HEADER_BYTES + 2 * i)), samples[i]) << i;
}

// The tools write the header before their first sample: it must be the file writer's.
TEST(WavWriterTest, AHeaderFilledAheadIsTheOneTheWriterPatches) {
  for (uint32_t values : {0u, BLOCK_VALUES, 3 * BLOCK_VALUES}) {
    ScratchDir dir;
    std::string name = (dir / "ahead.wav").string();
    std::vector<int16_t> samples = ramp(values);
    FileHandle file = createWavFile(name.c_str());
    writeWavSamples(file, samples.data(), values);
    ASSERT_TRUE(closeWavFile(file));

    uint8_t header[WAV_HEADER_BYTES];
    // The size is in bytes, the writer's count in values: 3072 values give 6144.
    fillWavHeader(header, values * 2);
    std::vector<uint8_t> bytes = readBytes(name);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + WAV_HEADER_BYTES),
              std::vector<uint8_t>(header, header + WAV_HEADER_BYTES))
        << values;
  }
}

TEST(WavWriterTest, SizesFollowTheFileLengthOverSeveralWrites) {
  ScratchDir dir;
  std::string name = (dir / "parts.wav").string();
  std::vector<int16_t> samples = ramp(3 * BLOCK_VALUES);

  FileHandle file = createWavFile(name.c_str());
  writeWavSamples(file, samples.data(), BLOCK_VALUES);
  writeWavSamples(file, samples.data() + BLOCK_VALUES, 2 * BLOCK_VALUES);
  // A write of no values must leave both sizes as they were.
  writeWavSamples(file, samples.data(), 0);
  EXPECT_TRUE(closeWavFile(file));

  std::vector<uint8_t> bytes = readBytes(name);
  ASSERT_EQ(bytes.size(), 44u + 6144u);
  EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(u32At(bytes, 40), bytes.size() - 44);
}

TEST(WavWriterTest, EmptyFileHasHeaderOnly) {
  ScratchDir dir;
  std::string name = (dir / "empty.wav").string();
  // A failed creation would show here too, since closing INVALID_FILE returns false.
  EXPECT_TRUE(closeWavFile(createWavFile(name.c_str())));
  std::vector<uint8_t> bytes = readBytes(name);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32At(bytes, 4), 36u);
  EXPECT_EQ(u32At(bytes, 40), 0u);
}

TEST(WavWriterTest, ExistingFileIsNeverTouched) {
  ScratchDir dir;
  fs::path name = dir / "taken.wav";
  std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'};
  writeBytes(name, old);
  std::vector<int16_t> samples = ramp(BLOCK_VALUES);

  FileHandle file = createWavFile(name.string().c_str());
  EXPECT_EQ(file, INVALID_FILE);
  EXPECT_FALSE(writeWavSamples(file, samples.data(), BLOCK_VALUES));
  EXPECT_FALSE(closeWavFile(file));
  EXPECT_EQ(readBytes(name), old);
}

// A file-size limit below the header: each step reports its failure, so the caller can
// tell a short file from a written one.
TEST(WavWriterTest, WritesPastAFileSizeLimitReportFailure) {
  ScratchDir dir;
  std::string name = (dir / "limited.wav").string();
  std::vector<int16_t> samples = ramp(BLOCK_VALUES);
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return an error
  // instead.
  struct sigaction ignore = {}, saved;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
  rlimit savedLimit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
  rlimit tight = savedLimit;
  // Only the soft limit drops, so the process may raise it again afterwards.
  tight.rlim_cur = 20;  // bytes
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);

  // Starts true, so that a false below can only come from createWavFile.
  bool headerWritten = true;
  FileHandle file = createWavFile(name.c_str(), &headerWritten);
  bool samplesWritten = writeWavSamples(file, samples.data(), BLOCK_VALUES);
  bool closed = closeWavFile(file);
  // The limit holds for every file the process writes, so it is lifted before the checks report
  // anything.
  setrlimit(RLIMIT_FSIZE, &savedLimit);
  sigaction(SIGXFSZ, &saved, nullptr);

  // A header cut short still yields a handle; only the flag tells of it.
  EXPECT_NE(file, INVALID_FILE);
  EXPECT_FALSE(headerWritten);
  EXPECT_FALSE(samplesWritten);
  EXPECT_FALSE(closed) << "the sizes cannot be patched into a 20-byte file";
  EXPECT_EQ(readBytes(name).size(), 20u);
}

}  // namespace
