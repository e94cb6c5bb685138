#include "player/song_swap.h"

#include "player/moving_song.h"
#include "player/song_clock.h"
#include "player/song_position.h"
#include "player/versioned_song.h"
#include "runtime/memory.h"
#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/voice_pipeline.h"

namespace {

// The tick of an event, as the loader timed it: its time over the song's seconds per
// tick, the nearest whole one (the loader's product rounds the tick's exact time).
double eventTick(const Player& song, const NoteEvent& event) {
  const double tick = tickAt(song.tempo, event.time);
  return tick < 0.0 ? tick : static_cast<double>(static_cast<uint64_t>(tick + 0.5));
}

bool sameInstrument(const Player& a, const Player& b, uint32_t slot) {
  const Instrument* first = a.instruments[slot];
  const Instrument* second = b.instruments[slot];
  if (first == nullptr || second == nullptr) return false;
  for (int p = 0; p < PARAM_COUNT; ++p)
    if (first->params[p] != second->params[p]) return false;
  const Track& one = a.tracks[slot];
  const Track& other = b.tracks[slot];
  if (one.count != other.count) return false;
  const NoteEvent* x = elements<NoteEvent>(one);
  const NoteEvent* y = elements<NoteEvent>(other);
  const bool sameTempo = a.tempo == b.tempo;
  for (uint32_t k = 0; k < one.count; ++k) {
    if (x[k].note != y[k].note || x[k].velocity != y[k].velocity) return false;
    if (sameTempo ? x[k].time != y[k].time : eventTick(a, x[k]) != eventTick(b, y[k]))
      return false;
  }
  return true;
}

// Starts past the song's own slots, so no track dispatches to a tail placed here.
bool placeInFreeSlot(Player& player, Instrument* instrument) {
  for (uint32_t i = player.instrumentCount; i < MAX_INSTRUMENTS; ++i) {
    if (player.instruments[i] == nullptr) {
      player.instruments[i] = instrument;
      return true;
    }
  }
  return false;
}

template <typename T>
void exchange(T& a, T& b) {
  T held = a;
  a = b;
  b = held;
}

}  // namespace

void compareSongInstruments(const Player& oldSong, const Player& newSong,
                            bool unchanged[MAX_INSTRUMENTS]) {
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    if (i >= oldSong.instrumentCount || i >= newSong.instrumentCount) {
      unchanged[i] = i >= oldSong.instrumentCount && i >= newSong.instrumentCount;
    } else {
      // A moving song's instruments start again: its lanes and frames are not compared.
      unchanged[i] = oldSong.moving == nullptr && newSong.moving == nullptr && sameInstrument(oldSong, newSong, i);
    }
  }
}

void swapSong(Player& live, Player& fresh, const bool keep[MAX_INSTRUMENTS], bool keepTails) {
  // The same tempo keeps the very same play time, so kept instruments go on sample for
  // sample; another tempo maps the position through its tick.
  const bool moves = live.moving != nullptr || fresh.moving != nullptr;
  const float playTime = live.tempo == fresh.tempo && !moves
                             ? live.playTime
                             : moves ? timeOfBeats(fresh, beatsAt(live, live.playTime))
                                     : timeOfTick(fresh.tempo, tickAt(live.tempo, live.playTime));
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    Instrument* old = live.instruments[i];
    if (old == nullptr) continue;
    const bool songSlot = i < live.instrumentCount;
    if (songSlot && i < fresh.instrumentCount && keep[i]) {
      exchange(live.instruments[i], fresh.instruments[i]);
      continue;
    }
    allNotesOff(*old);
    // Tails already ringing (slots beyond the song) ring on as well.
    if (keepTails && placeInFreeSlot(fresh, old)) live.instruments[i] = nullptr;
  }
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    exchange(live.tracks[i], fresh.tracks[i]);
    exchange(live.instruments[i], fresh.instruments[i]);
  }
  // Each instrument draws from the source of the player that holds it now.
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    if (live.instruments[i] != nullptr) live.instruments[i]->random = &live.random;
    if (fresh.instruments[i] != nullptr) fresh.instruments[i]->random = &fresh.random;
  }
  exchange(live.instrumentCount, fresh.instrumentCount);
  exchange(live.tempo, fresh.tempo);
  exchange(live.moving, fresh.moving);
  exchange(live.movingPlay, fresh.movingPlay);
  exchange(live.songGain, fresh.songGain);
  live.playTime = playTime;
  live.cursorsSet = false;
  fresh.playing = false;
}

void renderSilentlyTo(Player& player, float seconds) {
  startPlayback(player, 0.0f);
  for (;;) {
    const float blockEnd = nextBlockStart(player.playTime, player.tables.sampleRate);
    if (!(blockEnd <= seconds)) return;
    const int16_t* block = nullptr;
    renderBlock(player, &block);
  }
}

// Hands over tails with no rendering voice and sleeping effects; the caller owns the first count
// entries of gone. The emptied slots can take later tails.
uint32_t takeSilentTails(Player& player, Instrument* gone[MAX_INSTRUMENTS]) {
  uint32_t count = 0;
  for (uint32_t i = player.instrumentCount; i < MAX_INSTRUMENTS; ++i) {
    Instrument* instrument = player.instruments[i];
    if (instrument == nullptr || anyVoiceRenders(*instrument) || !effectsAsleep(*instrument))
      continue;
    gone[count++] = instrument;
    player.instruments[i] = nullptr;
  }
  return count;
}

Player* createSongHolder(const void* song, uint32_t size) {
  // Zero-filled by the heap; the tables stay empty, so no random draw is spent on them.
  Player* holder = static_cast<Player*>(heapAlloc(sizeof(Player)));
  if (holder == nullptr) return nullptr;
  // What its instruments draw at load is drawn again at each of their note starts; a
  // count of its own keeps those draws off the live player's source.
  holder->random = seededSource(0);
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    init(holder->tracks[i], sizeof(NoteEvent));
    holder->instruments[i] = nullptr;
  }
  if (!loadVersionedSong(*holder, song, size, 0.0f)) {
    destroySongHolder(holder);
    return nullptr;
  }
  return holder;
}

void destroySongHolder(Player* holder) {
  if (holder == nullptr) return;
  destroyPlayer(*holder);
  heapFree(holder);
}
