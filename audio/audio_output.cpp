#include "audio/audio_output.h"

#include "app/exit_table.h"
#include "player/player.h"

constinit AudioOutput audioOutput{};

namespace {

void releasePlayerRegistry() { release(audioOutput.players); }

}  // namespace

void initAudioOutput() {
  AudioOutput& output = audioOutput;
  output.device = nullptr;
  output.buffer = nullptr;
  output.writeCursor = 0;
  output.bufferBytes = 0;
  output.sampleRate = 0;
  init(output.players, sizeof(Player*));
  output.stopRequested.store(false);
  output.thread = nullptr;
  registerExitFunction(releasePlayerRegistry);
}

// This build has no sound-device backend yet: there is no device to open, so the
// output stays closed and the listen flow runs silently, exactly as on a machine
// without sound. The rate is kept so that registered players still get it.
bool openOutput(uint32_t sampleRate) {
  AudioOutput& output = audioOutput;
  output.sampleRate = sampleRate;
  return false;
}

void addPlayer(Player* player) {
  AudioOutput& output = audioOutput;
  setSampleRate(*player, output.sampleRate);
  Player** slot = static_cast<Player**>(append(output.players));
  if (slot != nullptr) *slot = player;   // a full heap leaves the player unregistered
}

void removePlayer(Player* player) {
  AudioOutput& output = audioOutput;
  int index = find(output.players, &player);
  if (index >= 0) removeAt(output.players, static_cast<uint32_t>(index));
}

// openOutput creates neither a buffer nor a writer thread on this build, so there is
// nothing to stop or join; the device and buffer fields are cleared all the same. The
// registry stays: its exit function releases it.
void closeOutput() {
  AudioOutput& output = audioOutput;
  output.stopRequested.store(true);
  output.buffer = nullptr;
  output.device = nullptr;
}
