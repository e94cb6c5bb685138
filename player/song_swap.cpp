#include "player/song_swap.h"

#include "runtime/memory.h"
#include "synth/instrument.h"
#include "synth/voice_pipeline.h"

namespace {

// The loader's dividend (one step below 60.0): positions map the way events were timed.
constexpr float SECONDS_PER_MINUTE = 0x1.dffffep+5f;
constexpr uint32_t TICKS_PER_BEAT = 4;
constexpr uint32_t PARAM_BYTES = 112;
constexpr uint32_t MARKER_BYTES = 4;

struct StreamView {
  const uint8_t* bytes;
  uint32_t size;
  uint32_t count;
  uint32_t events[MAX_INSTRUMENTS];
  uint32_t params;                     // offset of the first instrument's parameters
  uint32_t tracks[MAX_INSTRUMENTS];    // offset of each track's tick deltas
};

uint32_t u16At(const uint8_t* bytes, uint32_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8;
}

StreamView viewOf(const uint8_t* bytes, uint32_t size) {
  StreamView view{bytes, size, 0, {}, 0, {}};
  if (size < 4) return view;
  view.count = u16At(bytes, 0);
  if (view.count > MAX_INSTRUMENTS) view.count = MAX_INSTRUMENTS;
  uint32_t at = 4;
  for (uint32_t i = 0; i < view.count; ++i, at += 2) view.events[i] = u16At(bytes, at);
  at += MARKER_BYTES;
  view.params = at;
  at += view.count * PARAM_BYTES + MARKER_BYTES;
  for (uint32_t i = 0; i < view.count; ++i) {
    view.tracks[i] = at;
    at += view.events[i] * 4;   // u16 deltas, notes, velocities
  }
  return view;
}

bool sameBytes(const uint8_t* a, const uint8_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool sameInstrument(const StreamView& a, const StreamView& b, uint32_t slot) {
  if (a.events[slot] != b.events[slot]) return false;
  if (!sameBytes(a.bytes + a.params + slot * PARAM_BYTES, b.bytes + b.params + slot * PARAM_BYTES,
                 PARAM_BYTES))
    return false;
  return sameBytes(a.bytes + a.tracks[slot], b.bytes + b.tracks[slot], a.events[slot] * 4);
}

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

void compareSongInstruments(const uint8_t* oldSong, uint32_t oldSize, const uint8_t* newSong,
                            uint32_t newSize, bool unchanged[MAX_INSTRUMENTS]) {
  const StreamView a = viewOf(oldSong, oldSize);
  const StreamView b = viewOf(newSong, newSize);
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    if (i >= a.count || i >= b.count) {
      unchanged[i] = i >= a.count && i >= b.count;
    } else {
      unchanged[i] = sameInstrument(a, b, i);
    }
  }
}

float secondsPerTick(const Player& player) {
  return SECONDS_PER_MINUTE / static_cast<float>(TICKS_PER_BEAT * player.tempo);
}

double tickAt(const Player& player, float seconds) {
  return static_cast<double>(seconds) / static_cast<double>(secondsPerTick(player));
}

float timeOfTick(const Player& player, double tick) {
  // A whole tick gets the loader's own product, so a bar's start is its first event's time.
  if (tick >= 0.0 && tick < 16777216.0) {
    const uint32_t whole = static_cast<uint32_t>(tick);
    if (static_cast<double>(whole) == tick)
      return static_cast<float>(whole) * secondsPerTick(player);
  }
  return static_cast<float>(tick * static_cast<double>(secondsPerTick(player)));
}

void swapSong(Player& live, Player& fresh, const bool keep[MAX_INSTRUMENTS], bool keepTails) {
  // The same tempo keeps the very same play time, so kept instruments go on sample for
  // sample; another tempo maps the position through its tick.
  const float playTime = live.tempo == fresh.tempo
                             ? live.playTime
                             : timeOfTick(fresh, tickAt(live, live.playTime));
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
  live.playTime = playTime;
  live.cursorsSet = false;
  fresh.playing = false;
}

void renderSilentlyTo(Player& player, float seconds) {
  startPlayback(player, 0.0f);
  const double blockSeconds =
      static_cast<double>(BLOCK_FRAMES) / static_cast<double>(player.tables.sampleRate);
  for (;;) {
    const float blockEnd =
        static_cast<float>(static_cast<double>(player.playTime) + blockSeconds);
    if (!(blockEnd <= seconds)) return;
    const int16_t* block = nullptr;
    renderBlock(player, &block);
  }
}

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
  if (!loadSong(*holder, song, size, 0.0f)) {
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
