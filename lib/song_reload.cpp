// br_swap_song: a new version of the song in place of the playing one, at the next block,
// through the core's live song; the sync's facts follow it.
#include "include/brplayer.h"

#include "audio/audio_output.h"
#include "lib/library_calls.h"
#include "lib/library_player.h"
#include "player/live_song.h"
#include "player/song_swap.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "synth/instrument.h"

namespace {

// The frames handed out so far in the song's own frames: br_render's, or br_play's
// player's (the block its play time starts). A swap to another tempo moves the play time
// to the same bar and beat, which these follow.
uint64_t playFrame(const LibraryPlayer& record, float playTime) {
  return static_cast<uint64_t>(blockAtTime(record, playTime)) * BLOCK_FRAMES;
}

uint64_t shifted(uint64_t frame, uint64_t from, uint64_t to) {
  return to >= from ? frame + (to - from) : frame > from - to ? frame - (from - to) : 0;
}

// The instruments swapped out before that have fallen silent, given back off the lock.
void dropSilentTails(LiveSong& live, bool outputLocked) {
  Instrument* gone[MAX_INSTRUMENTS];
  if (outputLocked) lockOutput();
  const uint32_t count = takeFinishedTails(live, gone);
  if (outputLocked) unlockOutput();
  for (uint32_t i = 0; i < count; ++i) destroyInstrument(gone[i]);
}

}  // namespace

extern "C" {

int32_t br_swap_song(br_player player, const void* song, uint32_t size, uint32_t* changed) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (song == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no song given");
  if (const char* problem = callerSongProblem(song, size))
    return callFailed(player, BR_ERROR_BAD_SONG, problem);
  const bool playing = record->mode == MODE_PLAYING;
  if (playing && record->player == nullptr)
    return callFailed(player, BR_ERROR_STATE, "the pre-rendered buffer plays: its samples cannot change");
  // br_play's player is the output's, not a live song's: a view of it swaps as one.
  LiveSong view = {};
  LiveSong* live = record->mode == MODE_FRAMES ? &record->frames : playing ? &view : nullptr;
  if (playing) {
    view.player = record->player;
    view.song = record->song;
    view.size = record->songSize;
  }
  // Everything that may fail comes first: until the commit the old song plays on whole.
  SongChange change = {};
  Player* holder = nullptr;
  if (live != nullptr) {
    dropSilentTails(*live, playing);
    if (!prepareSwap(*live, static_cast<const uint8_t*>(song), size, change))
      return callFailed(player, BR_ERROR_NO_MEMORY, "not enough memory for the new song");
    holder = change.fresh;
  } else {
    holder = createSongHolder(song, size);
    if (holder == nullptr) return callFailed(player, BR_ERROR_NO_MEMORY, "not enough memory for the new song");
  }
  // A holder has no tables: the song's blocks are counted at the output's rate.
  setSampleRate(*holder, BR_SAMPLE_RATE);
  int32_t status = BR_OK;
  const char* problem = nullptr;
  LibraryPlayer* facts = gatherNewSongFacts(*holder, &status, &problem);
  // br_play's view hands the record the change's copy of the bytes; the others need one.
  uint8_t* bytes = facts == nullptr || playing ? nullptr : static_cast<uint8_t*>(heapAlloc(size));
  if (facts == nullptr || (!playing && bytes == nullptr)) {
    dropSongFacts(facts);
    if (live != nullptr) {
      finishChange(change);
    } else {
      destroySongHolder(holder);
    }
    return callFailed(player, facts == nullptr ? status : BR_ERROR_NO_MEMORY,
                      facts == nullptr ? problem : "not enough memory for the new song");
  }
  if (bytes != nullptr) {
    copyBytes(bytes, song, size);
    heapFree(record->song);
    record->song = bytes;
  }
  record->songSize = size;
  uint32_t instrumentsChanged = holder->instrumentCount;
  if (live != nullptr) {
    // br_play's output thread moves the play time: it is read under the output's lock.
    if (playing) lockOutput();
    const float timeBefore = record->player->playTime;
    commitChange(*live, change);
    const float timeAfter = record->player->playTime;
    if (playing) unlockOutput();
    const uint64_t before = playFrame(*record, timeBefore);
    if (playing) record->song = view.song;  // the old bytes go with the change
    if (!playing) setHeardSlots(*live, record->renderMask);
    instrumentsChanged = change.changed;
    finishChange(change);
    adoptSongFacts(*record, facts);
    const uint64_t after = playFrame(*record, timeAfter);
    if (playing) {
      record->heard = shifted(record->heard, before, after);
    } else {
      record->framesRendered = shifted(record->framesRendered, before, after);
      record->blocksRendered = static_cast<uint32_t>(
          shifted(record->blocksRendered, before / BLOCK_FRAMES, after / BLOCK_FRAMES));
    }
  } else {
    destroySongHolder(holder);
    adoptSongFacts(*record, facts);
    // A seek waiting for the next play starts there in the new song.
    const uint64_t end = static_cast<uint64_t>(record->blocks) * BLOCK_FRAMES;
    if (record->startFrame > end) record->startFrame = end;
    if (record->cued != nullptr) {
      freePlayer(record->cued);
      record->cued = createPlayerAtBlock(*record, static_cast<uint32_t>(record->startFrame / BLOCK_FRAMES));
      if (record->cued == nullptr) record->startFrame = 0;
    }
  }
  // The buffer holds the old song's samples.
  heapFree(record->prerendered);
  record->prerendered = nullptr;
  record->prerenderedValues = 0;
  if (changed != nullptr) *changed = instrumentsChanged;
  return BR_OK;
}

}  // extern "C"
