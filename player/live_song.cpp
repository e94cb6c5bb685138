/*
 * Keeps one player and its own copy of the song's bytes, and replaces them through a SongChange in
 * three steps. Preparing builds a second player beside the live one, which it only reads;
 * committing exchanges the contents under the same Player pointer; finishing frees whatever the
 * change then holds. A quick seek skips all this and restarts playback in place. Everything but
 * opening and closing needs a song that opened, since live.player is used without a null test.
 */
#include "player/live_song.h"

#include "player/instrument_level.h"
#include "player/song_swap.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "synth/instrument.h"

namespace {

uint8_t* copyOf(const uint8_t* song, uint32_t size) {
  // An empty song still asks for one byte, so a null result can only mean that the heap was short.
  uint8_t* copy = static_cast<uint8_t*>(heapAlloc(size == 0 ? 1 : size));
  if (copy != nullptr) copyBytes(copy, song, size);
  return copy;
}

SongChange noChange() {
  SongChange change = {};
  return change;
}

}  // namespace

bool openLiveSong(LiveSong& live, const uint8_t* song, uint32_t size, PlayerMaker make,
                  void* makeContext, float levelScale) {
  live = {};
  live.make = make;
  live.makeContext = makeContext;
  live.heard = EVERY_SLOT_HEARD;
  live.levelScale = levelScale;
  live.song = copyOf(song, size);
  live.size = size;
  live.player = live.song != nullptr ? make(makeContext, live.song, size) : nullptr;
  if (live.player == nullptr) {
    closeLiveSong(live);
    return false;
  }
  startPlayback(*live.player, 0.0f);
  return true;
}

// Also clears up after an open that got only as far as the copy, with the player still null.
void closeLiveSong(LiveSong& live) {
  destroySongHolder(live.player);
  heapFree(live.song);
  live.player = nullptr;
  live.song = nullptr;
  live.size = 0;
}

bool prepareSwap(const LiveSong& live, const uint8_t* song, uint32_t size, SongChange& change) {
  change = noChange();
  change.song = copyOf(song, size);
  change.fresh = change.song != nullptr ? createSongHolder(song, size) : nullptr;
  if (change.fresh == nullptr) {
    finishChange(change);
    return false;
  }
  change.size = size;
  compareSongInstruments(*live.player, *change.fresh, change.keep);
  // Counts from the zero that noChange left, and only over the new version's slots: four
  // instruments with two kept give 2.
  for (uint32_t i = 0; i < change.fresh->instrumentCount; ++i) change.changed += change.keep[i] ? 0 : 1;
  return true;
}

bool prepareExactSeek(const LiveSong& live, float seconds, SongChange& change) {
  change = noChange();
  change.fresh = live.make(live.makeContext, live.song, live.size);
  if (change.fresh == nullptr) return false;
  change.exact = true;
  // Silenced as the live player is, so that it draws and renders as that one would have.
  silenceSlots(*change.fresh, ~live.heard);
  renderSilentlyTo(*change.fresh, seconds);
  return true;
}

void commitChange(LiveSong& live, SongChange& change) {
  Player& player = *live.player;
  // A swap trades the byte buffers too, so finishChange frees the old song's. An exact seek plays
  // the same bytes again and leaves change.song null.
  if (!change.exact) {
    swapSong(player, *change.fresh, change.keep, true);
    uint8_t* old = live.song;
    live.song = change.song;
    live.size = change.size;
    change.song = old;
    return;
  }
  // The rendered player's instruments take the live ones' places whole, at its time.
  const bool playing = player.playing;
  // This and the playing flag are saved before swapSong and written back after it, so neither
  // depends on what the swap leaves in the players.
  const float exactTime = change.fresh->playTime;
  const bool keepNone[MAX_INSTRUMENTS] = {};
  swapSong(player, *change.fresh, keepNone, false);
  // Its draws go on from where the rendered player's stand, as a render from the start's.
  player.random = change.fresh->random;
  player.playTime = exactTime;
  player.playing = playing;
  // A moving song's frame count and cursors stand where the render left them; a frame
  // found afresh from the play time, a float summed block by block, may land one off.
  if (player.moving != nullptr) {
    // renderMovingBlock seeks afresh unless cursorsSet is true and dispatchedUntil equals the play
    // time exactly, so both times get the same float.
    player.cursorsSet = true;
    player.dispatchedUntil = exactTime;
  }
}

void finishChange(SongChange& change) {
  destroySongHolder(change.fresh);
  heapFree(change.song);
  change.fresh = nullptr;
  change.song = nullptr;
}

bool swapLiveSong(LiveSong& live, const uint8_t* song, uint32_t size) {
  SongChange change;
  // A failed prepare has already given back what it made, so there is nothing to finish.
  if (!prepareSwap(live, song, size, change)) return false;
  commitChange(live, change);
  finishChange(change);
  return true;
}

bool seekLiveSongExactly(LiveSong& live, float seconds) {
  SongChange change;
  if (!prepareExactSeek(live, seconds, change)) return false;
  commitChange(live, change);
  finishChange(change);
  return true;
}

void seekLiveSong(LiveSong& live, float seconds) {
  Player& player = *live.player;
  const bool playing = player.playing;
  stopPlayback(player);
  startPlayback(player, seconds);
  player.playing = playing;
}

void setHeardSlots(LiveSong& live, uint32_t heard) {
  live.heard = heard;
  silenceSlots(*live.player, ~heard);
}

void measureLevels(LiveSong& live) {
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    // With heard at 5 (binary 101), slots 0 and 2 are measured and slot 1 reads 0.
    const bool heard = (live.heard >> slot) & 1u;
    live.levels[slot] = heard ? measureInstrument(*live.player, slot, live.levelScale).peak : 0.0f;
  }
}

const int16_t* renderLiveBlock(LiveSong& live) {
  const int16_t* block = nullptr;
  renderBlock(*live.player, &block);
  // Without a block the levels keep their last values.
  if (block != nullptr) measureLevels(live);
  return block;
}

uint32_t takeFinishedTails(LiveSong& live, Instrument* gone[MAX_INSTRUMENTS]) {
  return takeSilentTails(*live.player, gone);
}
