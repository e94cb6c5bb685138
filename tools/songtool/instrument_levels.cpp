/*
 * Judges each instrument by its solo within one render of the song. The renderer hands blocks to
 * gather, which stores their power and each solo's peak; once the render is over and the player
 * freed, levelOf reduces a slot's blocks to one level against the mix, and addLevelWarnings turns
 * the outliers into warnings on patch lines.
 */
#include "tools/songtool/instrument_levels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/song_player.h"
#include "player/versioned_song.h"
#include "platform/platform.h"
#include "player/player.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t BLOCK_VALUES = BLOCK_FRAMES * 2;
constexpr uint64_t LEVELS_SEED = 1;

struct Gathered {
  uint32_t instruments = 0;
  std::vector<double> mixPower;                 // per block
  std::vector<std::vector<double>> soloPower;   // per slot, per block
  std::vector<int32_t> peaks;                   // per slot
};

// Powers are sums of squares, not means: they are only compared with each other, and every block
// has the same number of values.
void gather(void* context, uint32_t slot, uint32_t block, const int16_t* pcm) {
  Gathered& gathered = *static_cast<Gathered*>(context);
  double power = 0.0;
  int32_t peak = 0;
  for (uint32_t i = 0; i < BLOCK_VALUES; ++i) {
    power += static_cast<double>(pcm[i]) * pcm[i];
    // -32768 has the magnitude 32768, which needs more than 16 bits.
    const int32_t magnitude = std::abs(static_cast<int32_t>(pcm[i]));
    if (magnitude > peak) peak = magnitude;
  }
  std::vector<double>& powers = slot == WHOLE_MIX ? gathered.mixPower : gathered.soloPower[slot];
  if (powers.size() <= block) powers.resize(block + 1, 0.0);
  powers[block] = power;
  if (slot != WHOLE_MIX && peak > gathered.peaks[slot]) gathered.peaks[slot] = peak;
}

InstrumentLevel levelOf(const Gathered& gathered, uint32_t slot) {
  InstrumentLevel level{slot, gathered.peaks[slot], false, 0.0};
  const std::vector<double>& solo = gathered.soloPower[slot];
  double loudest = 0.0;
  for (double power : solo) loudest = power > loudest ? power : loudest;
  if (!(loudest > 0.0)) return level;
  // 30 dB down is a thousandth of the power: a loudest block of 5e9 sets the gate at 5e6.
  const double gate = loudest * std::pow(10.0, -SOUNDING_RANGE_DB / 10.0);
  double soloSum = 0.0, mixSum = 0.0;
  for (size_t block = 0; block < solo.size() && block < gathered.mixPower.size(); ++block) {
    if (solo[block] < gate) continue;
    soloSum += solo[block];
    mixSum += gathered.mixPower[block];
  }
  level.sounds = true;
  // Positive means below the mix: a mix with 100 times the solo's power gives 20 dB. soloSum is
  // above 0 whenever mixSum is, since each block added passed a gate above 0.
  level.belowMix = mixSum > 0.0 ? 10.0 * std::log10(mixSum / soloSum) : 0.0;
  return level;
}

}  // namespace

std::vector<InstrumentLevel> instrumentLevels(const std::vector<uint8_t>& song) {
  std::vector<InstrumentLevel> levels;
  setFloatMode(PLAYER_FLOAT_MODE);   // as every render runs
  // The random details of songreport's default seed: a check says the same every time.
  bool loadedWhole = false;
  Player* player = createSongPlayer(song.data(), static_cast<uint32_t>(song.size()),
                                    seededSource(LEVELS_SEED), &loadedWhole, loadVersionedSong);
  if (!player) return levels;
  Gathered gathered;
  gathered.instruments = player->instrumentCount;
  // Sized before the render because gather indexes both by slot without growing them.
  gathered.soloPower.resize(MAX_INSTRUMENTS);
  gathered.peaks.assign(MAX_INSTRUMENTS, 0);
  const bool rendered = loadedWhole && renderSongSolos(*player, songLength(*player), gather, &gathered) != 0;
  // The player is released whether or not the render worked; the levels need only what was
  // gathered.
  destroyPlayer(*player);
  heapFree(player);
  if (!rendered) return levels;
  for (uint32_t slot = 0; slot < gathered.instruments; ++slot) levels.push_back(levelOf(gathered, slot));
  return levels;
}

void addLevelWarnings(const SongSource& source, const std::vector<uint8_t>& song,
                      std::vector<SongError>& warnings) {
  char text[160];
  for (const InstrumentLevel& level : instrumentLevels(song)) {
    // Slots index the patches directly, so the song bytes must come from this same source.
    const Patch& patch = source.patches[level.slot];
    if (!level.sounds) continue;
    if (level.peak >= FULL_SCALE) {
      std::snprintf(text, sizeof text, "patch %s: its peak reaches full scale on its own: it clips",
                    patch.name.c_str());
      warnings.push_back({patch.line, text});
    }
    if (level.belowMix > BURIED_DB) {
      std::snprintf(text, sizeof text, "patch %s: %.0f dB below the mix where it plays: it is not heard",
                    patch.name.c_str(), level.belowMix);
      warnings.push_back({patch.line, text});
    }
  }
}
