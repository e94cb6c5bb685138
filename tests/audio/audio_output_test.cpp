#include "audio/audio_output.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/exit_table.h"
#include "player/player.h"

namespace {

Player** registered() { return elements<Player*>(audioOutput.players); }

TEST(AudioOutputTest, RegistryFollowsAddAndRemoveAndIsReleasedAtExit) {
  clearExitTable();
  initAudioOutput();
  EXPECT_EQ(audioOutput.players.count, 0u);
  EXPECT_EQ(audioOutput.players.elementSize, sizeof(Player*));
  EXPECT_EQ(audioOutput.device, nullptr);
  EXPECT_EQ(audioOutput.thread, nullptr);

  // No sound device on this build: the output stays closed, players still get the rate.
  EXPECT_FALSE(openOutput(44100));
  auto first = std::make_unique<Player>();
  auto second = std::make_unique<Player>();
  auto stranger = std::make_unique<Player>();
  addPlayer(first.get());
  addPlayer(second.get());
  EXPECT_EQ(first->tables.sampleRate, 44100u);
  ASSERT_EQ(audioOutput.players.count, 2u);
  EXPECT_EQ(registered()[0], first.get());
  EXPECT_EQ(registered()[1], second.get());

  removePlayer(stranger.get());
  EXPECT_EQ(audioOutput.players.count, 2u);
  removePlayer(first.get());
  ASSERT_EQ(audioOutput.players.count, 1u);
  EXPECT_EQ(registered()[0], second.get());

  closeOutput();
  EXPECT_EQ(audioOutput.players.count, 1u);  // the registry outlives the device
  runExitFunctions();
  EXPECT_EQ(audioOutput.players.data, nullptr);
  EXPECT_EQ(audioOutput.players.count, 0u);
}

}  // namespace
