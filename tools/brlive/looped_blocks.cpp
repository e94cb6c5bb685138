#include "tools/brlive/looped_blocks.h"

#include <algorithm>
#include <cstring>

#include "player/moving_song.h"
#include "player/song_position.h"
#include "player/tempo_map.h"

namespace {

constexpr uint32_t CHANNELS = 2;
// The seek time of a bar is never searched further than this many blocks.
constexpr uint32_t MAX_SEEK_BLOCKS = 1u << 24;

uint64_t movingBarFrame(const Player& player, uint32_t bar) {
  const TempoMap& map = player.moving->map;
  const double seconds = secondsAtTick(map, static_cast<double>(barStartTick(map, bar - 1)));
  return frameOfSeconds(seconds, player.tables.sampleRate);
}

// The frame the player's next block starts on: where it stands, or, after a seek or a
// swap, the frame it finds afresh from the play time (as its render does).
uint64_t nextMovingFrame(const Player& player) {
  if (player.cursorsSet && player.playTime == player.dispatchedUntil) return player.moving->frame;
  return frameOfSeconds(player.playTime, player.tables.sampleRate);
}

bool loopEnds(const LoopedBlocks& blocks) {
  const Player& player = *blocks.live->player;
  if (player.moving != nullptr) return nextMovingFrame(player) >= blocks.endFrame;
  return player.playTime >= blocks.to;
}

// The frames of the current block before the loop's end: a moving song's end may fall
// inside it; a first-version song's ends on a block's start.
uint32_t playedFrames(const LoopedBlocks& blocks) {
  if (!blocks.looping || blocks.live->player->moving == nullptr) return BLOCK_FRAMES;
  if (blocks.endFrame <= blocks.blockFrame || blocks.endFrame >= blocks.blockFrame + BLOCK_FRAMES)
    return BLOCK_FRAMES;
  return static_cast<uint32_t>(blocks.endFrame - blocks.blockFrame);
}

void renderNext(LoopedBlocks& blocks) {
  LiveSong& live = *blocks.live;
  if (blocks.looping && loopEnds(blocks)) seekLiveSong(live, blocks.from);
  blocks.blockStart = live.player->playTime;
  blocks.block = renderLiveBlock(live);
  const Player& player = *live.player;
  if (player.moving != nullptr) blocks.blockFrame = player.moving->frame - BLOCK_FRAMES;
  blocks.renderedUntil = player.playTime;
  blocks.position = 0;
  blocks.played = playedFrames(blocks);
}

// Each block rendered starts a run: after a seek or a loop's jump it starts elsewhere.
void noteRun(LoopedBlocks& blocks) {
  if (blocks.position > 0) return;
  blocks.runs[blocks.runCount % HANDED_OUT_RUNS] = {blocks.outFrames, blocks.blockStart};
  ++blocks.runCount;
}

}  // namespace

float barSeekTime(const Player& player, uint32_t bar) {
  const uint32_t rate = player.tables.sampleRate;
  if (player.moving != nullptr)
    return static_cast<float>(static_cast<double>(movingBarFrame(player, bar)) / static_cast<double>(rate));
  float start = 0.0f;
  blockHolding(barStartTime(player, bar), rate, MAX_SEEK_BLOCKS, &start);
  return start;
}

void setLoop(LoopedBlocks& blocks, uint32_t first, uint32_t last) {
  const Player& player = *blocks.live->player;
  blocks.looping = true;
  blocks.from = barSeekTime(player, first);
  blocks.to = barSeekTime(player, last + 1);
  blocks.endFrame = player.moving != nullptr ? movingBarFrame(player, last + 1) : 0;
  if (blocks.block != nullptr) blocks.played = std::max(blocks.position, playedFrames(blocks));
}

void clearLoop(LoopedBlocks& blocks) {
  blocks.looping = false;
  if (blocks.block != nullptr) blocks.played = BLOCK_FRAMES;
}

const int16_t* nextLoopedBlock(void* context) {
  LoopedBlocks& blocks = *static_cast<LoopedBlocks*>(context);
  const Player& player = *blocks.live->player;
  if (!player.playing) return nullptr;
  // What is left of a block rendered before a seek or a swap is not heard.
  if (player.playTime != blocks.renderedUntil) blocks.block = nullptr;
  uint32_t filled = 0;
  while (filled < BLOCK_FRAMES) {
    if (blocks.block == nullptr || blocks.position >= blocks.played) renderNext(blocks);
    if (blocks.block == nullptr) return nullptr;
    noteRun(blocks);
    const uint32_t count = std::min(blocks.played - blocks.position, BLOCK_FRAMES - filled);
    std::memcpy(blocks.out + filled * CHANNELS, blocks.block + blocks.position * CHANNELS,
                count * CHANNELS * sizeof(int16_t));
    blocks.position += count;
    blocks.outFrames += count;
    filled += count;
  }
  return blocks.out;
}

float heardSeconds(const LoopedBlocks& blocks, uint32_t queued) {
  if (blocks.runCount == 0) return blocks.live->player->playTime;
  const uint64_t heard = blocks.outFrames > queued ? blocks.outFrames - queued : 0;
  const uint32_t oldest = blocks.runCount > HANDED_OUT_RUNS ? blocks.runCount - HANDED_OUT_RUNS : 0;
  uint32_t run = blocks.runCount - 1;
  while (run > oldest && blocks.runs[run % HANDED_OUT_RUNS].outFrame > heard) --run;
  const HandedOut& at = blocks.runs[run % HANDED_OUT_RUNS];
  const uint64_t into = heard > at.outFrame ? heard - at.outFrame : 0;
  const uint32_t rate = blocks.live->player->tables.sampleRate;
  return static_cast<float>(static_cast<double>(at.seconds) + static_cast<double>(into) / rate);
}
