// The Linux sound device: its looping buffer's regions and the real-time pace of its
// play position, with a capture sink in the place of ALSA.
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t BYTES = RATE * 4;

std::atomic<uint64_t> sunk{0};
void countingSink(void*, const void*, uint32_t count) { sunk.fetch_add(count); }

void countInto(void* context, const void*, uint32_t count) {
  static_cast<std::atomic<uint64_t>*>(context)->fetch_add(count);
}

// A buffer playing on a device of its own: its mixer's steps are the events a check that
// nothing happens counts, in the place of a pause.
class OtherMixer {
 public:
  OtherMixer() {
    platformUseSoundSink(countInto, &handed_);
    EXPECT_EQ(platformCreateSoundDevice(&device_), SOUND_OK);
    EXPECT_EQ(platformSetSoundCooperation(device_), SOUND_OK);
    EXPECT_EQ(platformCreateSoundBuffer(device_, RATE, BYTES, &buffer_), SOUND_OK);
    platformUseSoundSink(countingSink, nullptr);
    EXPECT_EQ(platformPlaySound(buffer_), SOUND_OK);
  }
  ~OtherMixer() {
    platformStopSound(buffer_);
    platformReleaseSoundBuffer(buffer_);
    platformReleaseSoundDevice(device_);
  }
  // Waits until this mixer has handed out `steps` more stretches of 20 ms.
  void waitSteps(uint64_t steps) {
    const uint64_t wanted = handed_.load() + steps * (BYTES / 50);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (handed_.load() < wanted && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(handed_.load(), wanted) << "the other mixer stopped";
  }

 private:
  std::atomic<uint64_t> handed_{0};
  SoundDevice* device_ = nullptr;
  SoundBuffer* buffer_ = nullptr;
};

class SoundDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platformUseSoundSink(countingSink, nullptr);
    ASSERT_EQ(platformCreateSoundDevice(&device), SOUND_OK);
    ASSERT_EQ(platformSetSoundCooperation(device), SOUND_OK);
    ASSERT_EQ(platformCreateSoundBuffer(device, RATE, BYTES, &buffer), SOUND_OK);
  }
  void TearDown() override {
    platformReleaseSoundBuffer(buffer);
    platformReleaseSoundDevice(device);
    platformUseSoundSink(nullptr, nullptr);
  }
  SoundDevice* device = nullptr;
  SoundBuffer* buffer = nullptr;
};

TEST_F(SoundDeviceTest, LockGivesOneRegionOrTwoAcrossTheEnd) {
  struct Case {
    uint32_t offset, bytes, firstBytes, secondBytes;
  };
  const Case cases[] = {
      {0, 2048, 2048, 0},          {BYTES - 2048, 2048, 2048, 0}, {BYTES - 1000, 2048, 1000, 1048},
      {BYTES - 4, 2048, 4, 2044},  {0, BYTES, BYTES, 0},          {88200, BYTES, 88200, 88200},
  };
  for (const Case& c : cases) {
    void *first = nullptr, *second = nullptr;
    uint32_t firstBytes = 0, secondBytes = 0;
    ASSERT_EQ(platformLockSound(buffer, c.offset, c.bytes, &first, &firstBytes, &second, &secondBytes),
              SOUND_OK);
    EXPECT_EQ(firstBytes, c.firstBytes) << c.offset;
    EXPECT_EQ(secondBytes, c.secondBytes) << c.offset;
    EXPECT_EQ(second == nullptr, c.secondBytes == 0) << c.offset;
    if (second != nullptr) {
      EXPECT_EQ(static_cast<uint8_t*>(first) + firstBytes, static_cast<uint8_t*>(second) + BYTES);
    }
    EXPECT_EQ(platformUnlockSound(buffer, first, firstBytes, second, secondBytes), SOUND_OK);
  }
  void *first = nullptr, *second = nullptr;
  uint32_t firstBytes = 0, secondBytes = 0;
  EXPECT_NE(platformLockSound(buffer, BYTES, 4, &first, &firstBytes, &second, &secondBytes), SOUND_OK);
  EXPECT_NE(platformLockSound(buffer, 0, BYTES + 4, &first, &firstBytes, &second, &secondBytes), SOUND_OK);
}

// The sink takes everything at once, as a null device does; the play position still
// moves at one second a second. A busy machine can only make the mixer late, so the
// verdict is that it is never early: the stretches it handed out are never ahead of the
// clock by more than the one in hand.
TEST_F(SoundDeviceTest, ThePlayPositionKeepsRealTimeWithASinkFasterThanRealTime) {
  using Seconds = std::chrono::duration<double>;
  constexpr uint64_t STEP_BYTES = BYTES / 50;  // the mixer's step of 20 ms
  sunk.store(0);
  ASSERT_EQ(platformSetSoundPosition(buffer, 0), SOUND_OK);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(platformPlaySound(buffer), SOUND_OK);
  const auto limit = start + std::chrono::seconds(30);
  double earliest = 1.0;  // the least of clock time over sound handed out, seen so far
  while (sunk.load() < BYTES * 3 / 2 && std::chrono::steady_clock::now() < limit) {
    const double handed = static_cast<double>(sunk.load());
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    if (handed > STEP_BYTES) earliest = std::min(earliest, seconds * BYTES / (handed - STEP_BYTES));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(platformStopSound(buffer), SOUND_OK);
  const uint64_t handed = sunk.load();
  ASSERT_GE(handed, BYTES * 3 / 2) << "the mixer did not play a second and a half";
  EXPECT_GE(earliest, 1.0) << "the position ran ahead of the clock";
  EXPECT_GE(Seconds(std::chrono::steady_clock::now() - start).count() * BYTES,
            static_cast<double>(handed - STEP_BYTES));
  // Once stopped, the position stands where the last stretch handed out ends, around
  // the one-second loop.
  uint32_t position = 0;
  ASSERT_EQ(platformSoundPlayPosition(buffer, &position), SOUND_OK);
  EXPECT_EQ(position, handed % BYTES);
  EXPECT_EQ(position % 4, 0u);

  uint64_t stopped = sunk.load();
  OtherMixer().waitSteps(5);
  EXPECT_EQ(sunk.load(), stopped) << "a stopped buffer plays nothing";
}

// A wait for the play position on another thread; ended() tells whether it returned.
class Waiter {
 public:
  explicit Waiter(SoundBuffer* buffer)
      : thread_([this, buffer] {
          uint32_t position = 0;
          platformSoundPlayPosition(buffer, &position);
          platformAwaitSoundPosition(buffer);
          ended_.store(true);
        }) {}
  ~Waiter() { thread_.join(); }
  bool ended() const { return ended_.load(); }
  bool endsWithin(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!ended_.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ended_.load();
  }

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// The writer sleeps in this wait between polls: it must end on each event that can make
// the writer's next poll differ, and on nothing else. A wait that ends is given a busy
// machine's time; one that must not end is watched while another buffer's mixer takes
// ten steps.
constexpr std::chrono::milliseconds EVENT_LIMIT{30000};
constexpr uint64_t STEPS_WATCHED = 10;

TEST_F(SoundDeviceTest, AWaitForThePositionEndsOnTheMixersStepsItsStartAndACancelOnly) {
  {
    Waiter idle(buffer);  // a buffer that does not play: nothing moves
    OtherMixer().waitSteps(STEPS_WATCHED);
    EXPECT_FALSE(idle.ended());
    ASSERT_EQ(platformPlaySound(buffer), SOUND_OK);
    EXPECT_TRUE(idle.endsWithin(EVENT_LIMIT)) << "the start did not end the wait";
  }
  for (int i = 0; i < 3; ++i) {
    Waiter playing(buffer);  // each step of the mixer, about 20 ms apart
    EXPECT_TRUE(playing.endsWithin(EVENT_LIMIT)) << "the mixer's step did not end the wait";
  }
  {
    ASSERT_EQ(platformStopSound(buffer), SOUND_OK);
    Waiter stopped(buffer);
    OtherMixer().waitSteps(STEPS_WATCHED);
    EXPECT_FALSE(stopped.ended());
    platformCancelSoundWaits(buffer);
    EXPECT_TRUE(stopped.endsWithin(EVENT_LIMIT)) << "the cancel did not end the wait";
  }
  Waiter afterCancel(buffer);  // the stop request may come after the writer's last poll
  EXPECT_TRUE(afterCancel.endsWithin(EVENT_LIMIT));
}

TEST(SoundDeviceCreation, ABufferNeedsTheCooperativeLevelFirst) {
  platformUseSoundSink(countingSink, nullptr);
  SoundDevice* device = nullptr;
  SoundBuffer* buffer = nullptr;
  ASSERT_EQ(platformCreateSoundDevice(&device), SOUND_OK);
  EXPECT_NE(platformCreateSoundBuffer(device, RATE, BYTES, &buffer), SOUND_OK);
  EXPECT_EQ(buffer, nullptr);
  platformReleaseSoundDevice(device);
  platformUseSoundSink(nullptr, nullptr);
}

}  // namespace
