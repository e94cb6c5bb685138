// The library's calls but real-time play (lib/realtime.cpp): handles, songs, rendering
// into memory or the caller's buffer, and the sync.
#include "include/brplayer.h"

#include <xmmintrin.h>

#include "app/song_player.h"
#include "lib/block_levels.h"
#include "lib/embedded_song.h"
#include "player/versioned_song.h"
#include "player/moving_song.h"
#include "player/moving_song_layout.h"
#include "player/tempo_map.h"
#include "lib/library_calls.h"
#include "lib/library_player.h"
#include "lib/song_features.h"
#include "lib/spin_lock.h"
#include "platform/platform.h"
#include "player/block_mix.h"
#include "player/instrument_level.h"
#include "player/live_song.h"
#include "player/song_check.h"
#include "player/song_clock.h"
#include "player/song_swap.h"
#include "runtime/bytes.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "song/lumentide.h"
#include "synth/instrument.h"

namespace {

constexpr uint32_t SLOT_BITS = 8;
// The longest render's blocks (2^30 frames): positions beyond are no song's.
constexpr uint32_t MAX_CLOCK_BLOCKS = 1u << 21;
constexpr char BEYOND_THE_CLOCK[] = "the position lies beyond the longest song";
constexpr uint32_t BYTES_PER_FRAME = 4;
constexpr uint32_t BLOCK_VALUES = BLOCK_FRAMES * 2;
// br_prerender's progress comes once per stretch of this many blocks (0.19 s of song).
constexpr uint32_t PROGRESS_STRETCH_BLOCKS = 16;

// The embedded song's patch names, in slot order (song/lumentide.song).
constexpr char LUMENTIDE_NAMES[] =
    "arp\nflute\nbass\npad\nhat\nkick\nsnare\nchoir\npluck\ncrash\nriser\nlead";

// A handle: the slot's index + 1 in the low byte and the slot's generation above it, so
// that the handle of a closed player never names a later player of its slot. A slot
// whose generation is spent is never opened again: a handle repeats for no one.
constexpr uint32_t TABLE_SLOTS = (1u << SLOT_BITS) - 1;
constexpr uint32_t GENERATION_MAX = (1u << (31 - SLOT_BITS)) - 1;  // the handle stays positive

// A slot in use holds an open player (its record) or a failed one (none) until br_close.
struct HandleSlot {
  uint32_t generation;
  bool inUse;
  const char* message;
  LibraryPlayer* record;
};

// The table and every slot's fields are the table lock's; a record's fields its own
// lock's. The table lock is taken alone or inside a player's lock, never around one.
constinit SpinLock tableLock = {};
constinit HandleSlot handles[TABLE_SLOTS] = {};
constinit const char* handleMessage = "not an open player";

br_player makeHandle(uint32_t index) {
  return static_cast<br_player>((handles[index].generation << SLOT_BITS) | (index + 1));
}

// The handle's slot while it is in use under this handle, else null.
HandleSlot* slotOf(br_player player) {
  const uint32_t bits = static_cast<uint32_t>(player);
  const uint32_t index = (bits & ((1u << SLOT_BITS) - 1)) - 1;
  if (player <= 0 || index >= TABLE_SLOTS) return nullptr;
  HandleSlot& slot = handles[index];
  if (!slot.inUse || slot.generation != (bits >> SLOT_BITS)) return nullptr;
  return &slot;
}

void freeRecord(LibraryPlayer* record) {
  if (record == nullptr) return;
  stopRealTime(*record);
  // The frames' live song holds record->player (given back below) and its bytes.
  heapFree(record->frames.song);
  freePlayer(record->player);
  freePlayer(record->cued);
  heapFree(record->song);
  heapFree(record->blockStarts);
  heapFree(record->tempoPoints);
  heapFree(record->metres);
  heapFree(record->events);
  heapFree(record->slotNotes);
  heapFree(record->names);
  heapFree(record->levels);
  heapFree(record->masterLevels);
  heapFree(record->levelsKnown);
  heapFree(record->prerendered);
  heapFree(record->sectionNames);
  heapFree(record);
}

// The record goes when its last holder lets go: the table until br_close, and each call
// in progress.
void releaseRecord(LibraryPlayer* record) {
  if (__atomic_sub_fetch(&record->references, 1u, __ATOMIC_ACQ_REL) == 0) freeRecord(record);
}

int32_t failCall(br_player player, int32_t status, const char* message) {
  lockSpin(tableLock);
  HandleSlot* slot = slotOf(player);
  if (slot != nullptr && slot->record != nullptr) slot->message = message;
  unlockSpin(tableLock);
  return status;
}

// Names separated by '\n' or '\0'; slots without one get "".
bool storeNames(LibraryPlayer& record, const char* names, uint32_t size) {
  // The new block is obtained before the old one is released, so running out of memory leaves the
  // previous names in place. The extra byte holds the last name's terminator.
  char* copy = static_cast<char*>(heapAlloc(size + 1));
  if (copy == nullptr) return false;
  // Pointers handed out earlier by br_instrument_name go stale here.
  heapFree(record.names);
  record.names = copy;
  copyBytes(copy, names, size);
  uint32_t slot = 0;
  uint32_t start = 0;
  for (uint32_t slotIndex = 0; slotIndex < MAX_INSTRUMENTS; ++slotIndex) record.nameOf[slotIndex] = "";
  // The loop includes i == size to close the last name. For "kick\nhat" (size 8), i = 4 ends
  // "kick" and moves start to 5, then i = 8 ends "hat". Separators are overwritten with
  // terminators, so the names share one allocation; those beyond MAX_INSTRUMENTS are dropped.
  for (uint32_t i = 0; i <= size && slot < MAX_INSTRUMENTS; ++i) {
    if (i == size || copy[i] == '\n' || copy[i] == '\0') {
      copy[i] = '\0';
      record.nameOf[slot++] = copy + start;
      start = i + 1;
    }
  }
  return true;
}

// A zero note or zero velocity is not a note-on. The counting, filling and timing passes of
// gatherSongFacts must all use this same test, or their positions would drift apart.
bool isNoteOn(const NoteEvent& event) {
  return event.note != 0 && event.velocity != 0 && !(event.time < 0.0f);
}

bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Whether this build reads songs of the second version: a build for an intro whose song
// is of the first leaves their loader, tempo maps and frames out.
#ifndef BR_SECOND_VERSION
#define BR_SECOND_VERSION 1
#endif
constexpr bool SECOND_VERSION = BR_SECOND_VERSION != 0;

// A tick's time that lands exactly on a frame's half past belongs to the next frame.
constexpr double TICK_ROUNDING = 1e-9;

uint32_t slotEvents(const Player& player, uint32_t slot) {
  return SECOND_VERSION && player.moving != nullptr ? player.moving->tracks[slot].events.count
                                                    : player.tracks[slot].count;
}

// Event k of the slot when it is a note-on: its time, its onset frame, note and velocity.
bool slotNoteOn(const LibraryPlayer& record, const Player& player, uint32_t slot, uint32_t k,
                float* time, uint64_t* onset, uint8_t* note, uint8_t* velocity) {
  if (SECOND_VERSION && player.moving != nullptr) {
    const MovingEvent& event = elements<MovingEvent>(player.moving->tracks[slot].events)[k];
    if (event.velocity == 0 || event.note == 0) return false;
    *time = static_cast<float>(event.seconds);
    *onset = frameOfSeconds(event.seconds, BR_SAMPLE_RATE);
    *note = event.note;
    *velocity = event.velocity;
    return true;
  }
  const NoteEvent& event = elements<NoteEvent>(player.tracks[slot])[k];
  if (!isNoteOn(event)) return false;
  *time = event.time;
  *onset = static_cast<uint64_t>(blockAtTime(record, event.time)) * BLOCK_FRAMES;
  *note = event.note;
  *velocity = event.velocity;
  return true;
}

// A moving song's tempo map, copied so that positions need no player.
bool copyTempoMap(LibraryPlayer& record, const Player& player) {
  if (!SECOND_VERSION || player.moving == nullptr) return true;
  const TempoMap& map = player.moving->map;
  record.tempoPoints = static_cast<TempoPoint*>(heapAlloc(map.pointCount * sizeof(TempoPoint)));
  record.metres = static_cast<MetreSection*>(heapAlloc(map.metreCount * sizeof(MetreSection)));
  if (record.tempoPoints == nullptr || record.metres == nullptr) return false;
  copyBytes(record.tempoPoints, map.points, map.pointCount * sizeof(TempoPoint));
  copyBytes(record.metres, map.metres, map.metreCount * sizeof(MetreSection));
  record.map = {record.tempoPoints, map.pointCount, record.metres, map.metreCount, map.ticksPerBeat};
  record.moving = true;
  return true;
}

// Block starts, events and the slots' notes of a loaded player. Kept out of br_open:
// inlined there it costs an intro 128 bytes.
[[gnu::noinline]] bool gatherSongFacts(LibraryPlayer& record, const Player& player) {
  if (!copyTempoMap(record, player)) return false;
  record.instruments = player.instrumentCount;
  record.tempo = player.tempo;
  record.seconds = songLength(player);
  record.blocks = songBlockCount(player, record.seconds);
  if (record.blocks == 0) return false;
  record.secondsPerTick = record.tempo == 0 ? 0.0f : secondsPerTick(record.tempo);
  record.blockStarts = static_cast<float*>(heapAlloc((record.blocks + 1) * sizeof(float)));
  if (record.blockStarts == nullptr) return false;
  float start = 0.0f;
  for (uint32_t b = 0; b <= record.blocks; ++b) {
    record.blockStarts[b] = start;
    start = nextBlockStart(start, BR_SAMPLE_RATE);
  }

  uint32_t total = 0;
  float time = 0.0f;
  uint64_t onset = 0;
  uint8_t note = 0, velocity = 0;
  for (uint32_t s = 0; s < record.instruments; ++s) {
    record.slotFirst[s] = total;
    uint32_t count = 0;
    for (uint32_t k = 0; k < slotEvents(player, s); ++k) {
      if (slotNoteOn(record, player, s, k, &time, &onset, &note, &velocity)) ++count;
    }
    record.slotCount[s] = count;
    total += count;
  }
  record.eventCount = total;
  record.events = static_cast<br_event*>(heapAlloc((total + 1) * sizeof(br_event)));
  record.slotNotes = static_cast<SlotNote*>(heapAlloc((total + 1) * sizeof(SlotNote)));
  if (record.events == nullptr || record.slotNotes == nullptr) return false;
  for (uint32_t s = 0; s < record.instruments; ++s) {
    SlotNote* notes = record.slotNotes + record.slotFirst[s];
    for (uint32_t k = 0; k < slotEvents(player, s); ++k) {
      if (slotNoteOn(record, player, s, k, &time, &onset, &note, &velocity)) *notes++ = {onset, note, velocity, time};
    }
  }
  // The slots' note-ons merged by onset, slot order within a block.
  uint32_t next[MAX_INSTRUMENTS] = {};
  for (uint32_t e = 0; e < total; ++e) {
    uint32_t best = MAX_INSTRUMENTS;
    for (uint32_t s = 0; s < record.instruments; ++s) {
      if (next[s] == record.slotCount[s]) continue;
      if (best == MAX_INSTRUMENTS ||
          record.slotNotes[record.slotFirst[s] + next[s]].onset <
              record.slotNotes[record.slotFirst[best] + next[best]].onset)
        best = s;
    }
    const SlotNote& note = record.slotNotes[record.slotFirst[best] + next[best]];
    record.events[e] = {best, note.note, note.velocity, note.time, note.onset};
    ++next[best];
  }
  const uint32_t cells = record.blocks * (record.instruments == 0 ? 1 : record.instruments);
  record.levels = static_cast<BlockLevels*>(heapAlloc(cells * sizeof(BlockLevels)));
  record.masterLevels = static_cast<BlockLevels*>(heapAlloc(record.blocks * sizeof(BlockLevels)));
  record.levelsKnown = static_cast<uint8_t*>(heapAlloc(record.blocks));
  return record.levels != nullptr && record.masterLevels != nullptr && record.levelsKnown != nullptr;
}


// Why the caller's bytes are no song to open, or null.
const char* songProblem(const void* song, uint32_t size) {
  const char* problem = nullptr;
  if (!(SECOND_VERSION ? checkVersionedSong(song, size, &problem) : checkSong(song, size, &problem)))
    return problem;
  if (size == 0) return "the song is empty";
  return nullptr;
}

// Null when the song (checked, if the caller's) is open, else why not; *status says
// which kind of failure.
const char* openSong(LibraryPlayer& record, const void* song, uint32_t size, int32_t* status) {
  *status = BR_ERROR_NO_MEMORY;
  if (song == nullptr) {
    record.songSize = LUMENTIDE_SONG_SIZE;
    record.song = static_cast<uint8_t*>(heapAlloc(record.songSize));
    if (record.song == nullptr || !copyEmbeddedSong(record.song)) return NO_MEMORY;
    if (!storeNames(record, LUMENTIDE_NAMES, sizeof LUMENTIDE_NAMES - 1))
      return NO_MEMORY;
  } else {
    record.songSize = size;
    record.song = static_cast<uint8_t*>(heapAlloc(size));
    if (record.song == nullptr) return NO_MEMORY;
    copyBytes(record.song, song, size);
    for (const char*& name : record.nameOf) name = "";
  }
  Player* player = createSeededPlayer(record);
  if (player == nullptr) return NO_MEMORY;
  // The embedded song needs nothing its build leaves out (the builds' kinds are its own,
  // and its renders are checked against Linux's): an intro that plays it carries no check.
  const char* missing = song == nullptr ? nullptr : missingFeature(*player);
  const bool gathered = missing == nullptr && gatherSongFacts(record, *player);
  const bool blocksFit = record.blocks != 0;
  destroyPlayer(*player);
  heapFree(player);
  if (missing != nullptr) {
    *status = BR_ERROR_BAD_SONG;
    return missing;
  }
  if (!blocksFit && song != nullptr) {
    *status = BR_ERROR_BAD_SONG;
    return "the song is too long to render";
  }
  if (!gathered) return NO_MEMORY;
  return nullptr;
}

// A record's facts of one song (tempo map, blocks, events, levels): what a swap
// exchanges between the record and the new song's gathered ones.
void exchangeSongFacts(LibraryPlayer& a, LibraryPlayer& b) {
  LibraryPlayer held;
  copyBytes(&held, &a, sizeof held);
  auto take = [](LibraryPlayer& to, const LibraryPlayer& from) {
    to.instruments = from.instruments;
    to.tempo = from.tempo;
    to.blocks = from.blocks;
    to.seconds = from.seconds;
    to.secondsPerTick = from.secondsPerTick;
    to.blockStarts = from.blockStarts;
    to.events = from.events;
    to.eventCount = from.eventCount;
    to.slotNotes = from.slotNotes;
    copyBytes(to.slotFirst, from.slotFirst, sizeof to.slotFirst);
    copyBytes(to.slotCount, from.slotCount, sizeof to.slotCount);
    to.levels = from.levels;
    to.masterLevels = from.masterLevels;
    to.levelsKnown = from.levelsKnown;
    to.moving = from.moving;
    to.tempoPoints = from.tempoPoints;
    to.metres = from.metres;
    to.map = from.map;
  };
  take(a, b);
  take(b, held);
}

// Note-ons heard by the frame (those whose onset is at or before it) among count in
// onset order.
template <typename Note>
uint32_t notesHeard(const Note* notes, uint32_t count, uint64_t frame, uint64_t (*onset)(const Note&)) {
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (onset(notes[middle]) <= frame) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

uint64_t slotNoteOnset(const SlotNote& note) { return note.onset; }
uint64_t eventOnset(const br_event& event) { return event.onset_frame; }

// The sync of a slot (or of the whole output, BR_MASTER) at a frame, levels from the record.
void syncAt(const LibraryPlayer& record, uint32_t slot, uint64_t frame, br_sync& sync) {
  const bool master = slot == BR_MASTER;
  uint32_t heard = 0;
  uint64_t onset = 0;
  if (master) {
    heard = notesHeard(record.events, record.eventCount, frame, eventOnset);
    if (heard > 0) {
      const br_event& last = record.events[heard - 1];
      onset = last.onset_frame;
      sync.note = last.note;
      sync.velocity = last.velocity;
    }
  } else {
    const SlotNote* notes = record.slotNotes + record.slotFirst[slot];
    heard = notesHeard(notes, record.slotCount[slot], frame, slotNoteOnset);
    if (heard > 0) {
      onset = notes[heard - 1].onset;
      sync.note = notes[heard - 1].note;
      sync.velocity = notes[heard - 1].velocity;
    }
  }
  sync.notes = heard;
  if (heard == 0) {
    sync.since_note = -1.0f;
    sync.note = 0;
    sync.velocity = 0;
  } else {
    sync.since_note = static_cast<float>(static_cast<double>(frame - onset) / BR_SAMPLE_RATE);
  }
  const uint64_t block = frame / BLOCK_FRAMES;
  sync.has_levels = block < record.blocks && record.levelsKnown[block] != 0;
  if (sync.has_levels) {
    const BlockLevels& levels =
        master ? record.masterLevels[block] : record.levels[block * record.instruments + slot];
    sync.rms = levels.rms;
    sync.peak = levels.peak;
    sync.envelope = levels.envelope;
  } else {
    sync.rms = sync.peak = sync.envelope = 0.0f;
  }
}

template <typename T>
void swapPointers(T*& a, T*& b) {
  T* kept = a;
  a = b;
  b = kept;
}

// The road's float mode for a render on the caller's thread, and the caller's back.
#if defined(__EMSCRIPTEN__)
// WebAssembly has no such register: its float arithmetic keeps denormals throughout.
struct FloatModeScope {
  ~FloatModeScope() {}
};
#else
struct FloatModeScope {
  uint32_t saved;
  FloatModeScope() : saved(floatModeRegister()) { setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO); }
  ~FloatModeScope() { _mm_setcsr(saved); }
};
#endif

// The player of br_render's mode, made on its first call (and on the first after a
// seek), at the seek's frame.
bool ensureFramesPlayer(LibraryPlayer& record) {
  if (record.mode == MODE_FRAMES) return true;
  // Every player of the record is made alike: the song's bytes are the record's own.
  const PlayerMaker make = [](void* context, const uint8_t*, uint32_t) {
    return createSeededPlayer(*static_cast<LibraryPlayer*>(context));
  };
  if (!openLiveSong(record.frames, record.song, record.songSize, make, &record)) return false;
  setHeardSlots(record.frames, record.renderMask);
  // A seek's player, rendered up to the start of the frame's block, takes the place of
  // the one made from the start.
  uint64_t start = 0;
  if (record.cued != nullptr) {
    freePlayer(record.frames.player);
    record.frames.player = takeStartPlayer(record, &start);
    setHeardSlots(record.frames, record.renderMask);
  }
  record.player = record.frames.player;
  record.mode = MODE_FRAMES;
  record.block = nullptr;
  record.blockOffset = BLOCK_FRAMES;
  record.blocksRendered = static_cast<uint32_t>(start / BLOCK_FRAMES);
  record.framesRendered = static_cast<uint64_t>(record.blocksRendered) * BLOCK_FRAMES;
  record.skipFrames = static_cast<uint32_t>(start % BLOCK_FRAMES);
  return true;
}

// Where a block starts in song time, as the player's clock runs (past the table: on
// from its end); block at most MAX_CLOCK_BLOCKS.
float blockStartTime(const LibraryPlayer& record, uint32_t block) {
  if (block <= record.blocks) return record.blockStarts[block];
  float start = record.blockStarts[record.blocks];
  for (uint32_t b = record.blocks; b < block; ++b) start = nextBlockStart(start, BR_SAMPLE_RATE);
  return start;
}

// The levels a pre-render fills as it goes, for the sync: the instruments' from the
// render's threads (each block and slot its own cell), the output's from its stretches.
struct PrerenderLevels {
  BlockLevels* levels;
  BlockLevels* master;
  uint32_t instruments;
  float scale;
};

void watchVoices(void* context, uint32_t block, uint32_t slot, const Instrument& instrument) {
  PrerenderLevels& into = *static_cast<PrerenderLevels*>(context);
  into.levels[block * into.instruments + slot].envelope = latestEnvelope(instrument);
}

void watchOutput(void* context, uint32_t block, uint32_t slot, StereoBuffer output) {
  PrerenderLevels& into = *static_cast<PrerenderLevels*>(context);
  outputLevels(output, into.scale, into.levels[block * into.instruments + slot]);
}

// Where br_prerender's stretches go, with the caller's progress and its own context.
struct PrerenderSink {
  const LibraryPlayer* record;
  int16_t* samples;
  uint32_t values;
  uint32_t blocks;
  br_progress progress;
  void* context;
  BlockLevels* master;
};

bool takeStretch(void* context, const int16_t* values, uint32_t count) {
  PrerenderSink& sink = *static_cast<PrerenderSink*>(context);
  // A br_close meanwhile (from the progress callback, say) ends the render.
  if (__atomic_load_n(&sink.record->closed, __ATOMIC_ACQUIRE)) return false;
  copyBytes(sink.samples + sink.values, values, count * sizeof(int16_t));
  for (uint32_t at = 0; at < count; at += BLOCK_VALUES)
    pcmLevels(values + at, sink.master[(sink.values + at) / BLOCK_VALUES]);
  sink.values += count;
  if (sink.progress != nullptr) sink.progress(sink.context, sink.values / BLOCK_VALUES, sink.blocks);
  return true;
}

// What a pre-render makes: the song's samples and the levels of its blocks.
struct Prerendered {
  int16_t* samples;
  BlockLevels* levels;
  BlockLevels* master;
};

void freePrerendered(Prerendered& made) {
  heapFree(made.samples);
  heapFree(made.levels);
  heapFree(made.master);
  made = {};
}

// The whole song with the record's seed into new buffers of record.blocks blocks; false
// (and nothing kept) when memory is short or the player was closed. Streamed, so that the
// progress reaches its caller through this call's own context (a render's progress has
// none).
bool prerenderSong(LibraryPlayer& record, uint32_t threads, br_progress progress, void* context,
                   Prerendered& made) {
  made = {static_cast<int16_t*>(heapAlloc(static_cast<size_t>(record.blocks) * BLOCK_VALUES * sizeof(int16_t))),
          static_cast<BlockLevels*>(heapAlloc(static_cast<size_t>(record.blocks) * record.instruments *
                                              sizeof(BlockLevels))),
          static_cast<BlockLevels*>(heapAlloc(static_cast<size_t>(record.blocks) * sizeof(BlockLevels)))};
  Player* player = made.samples != nullptr && made.levels != nullptr && made.master != nullptr
                       ? createSeededPlayer(record)
                       : nullptr;
  bool whole = false;
  if (player != nullptr) {
    PrerenderSink sink = {&record, made.samples, 0, record.blocks, progress, context, made.master};
    PrerenderLevels levels = {made.levels, made.master, record.instruments, fullScaleOf(*player)};
    const BlockWatch watch = {watchVoices, watchOutput, &levels};
    FloatModeScope mode;
    whole = streamSong(*player, record.seconds, PROGRESS_STRETCH_BLOCKS, takeStretch, &sink,
                       nullptr, threads, &watch) &&
            sink.values == record.blocks * BLOCK_VALUES;
    destroyPlayer(*player);
    heapFree(player);
  }
  if (!whole) freePrerendered(made);
  return whole;
}

}  // namespace

// One copy for every file: a string is not merged across them.
const char NO_MEMORY[] = "not enough memory for the song";

uint32_t blockAtTime(const LibraryPlayer& record, float time) {
  const float* starts = record.blockStarts;
  const uint32_t last = record.blocks;
  if (!(time < starts[last])) {
    // Past the song's blocks the player's clock runs on from the table's end.
    float start = starts[last];
    uint32_t block = last;
    for (float next = nextBlockStart(start, BR_SAMPLE_RATE);
         next <= time && block < MAX_CLOCK_BLOCKS; next = nextBlockStart(start, BR_SAMPLE_RATE)) {
      start = next;
      ++block;
    }
    return block;
  }
  uint32_t low = 0, high = last;  // starts[low] <= time < starts[high]
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (starts[middle] <= time) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

Player* createSeededPlayer(LibraryPlayer& record) {
  bool whole = false;
  Player* player = createSongPlayer(record.song, record.songSize, seededSource(record.seed), &whole,
                                    SECOND_VERSION ? loadVersionedSong : nullptr);
  if (player != nullptr && !whole) {
    destroyPlayer(*player);
    heapFree(player);
    return nullptr;
  }
  return player;
}

uint64_t tickHeardAt(const LibraryPlayer& record, uint64_t frame) {
  // The frame's block dispatched every tick timed before the block's end: those are heard.
  const uint64_t block = frame / BLOCK_FRAMES;
  if (block >= MAX_CLOCK_BLOCKS) return CLOCK_TICKS;
  return lastTickBefore(record.tempo, blockStartTime(record, static_cast<uint32_t>(block) + 1));
}

uint64_t tickFrame(const LibraryPlayer& record, uint64_t tick) {
  if (tick >= CLOCK_TICKS) tick = CLOCK_TICKS - 1;
  return static_cast<uint64_t>(blockAtTime(record, tickTime(record.tempo, static_cast<uint32_t>(tick)))) *
         BLOCK_FRAMES;
}

uint64_t barFrame(const LibraryPlayer& record, uint32_t bar) {
  if (record.secondsPerTick == 0.0f || bar == 0) return 0;
  if (SECOND_VERSION && record.moving) {
    uint64_t tick = 0;
    if (!tickInMap(record.map, {bar, 1, 0}, &tick)) return 0;
    return frameOfSeconds(secondsAtTick(record.map, static_cast<double>(tick)), BR_SAMPLE_RATE);
  }
  return tickFrame(record, (static_cast<uint64_t>(bar) - 1) * TICKS_PER_BAR);
}

uint32_t frameBar(const LibraryPlayer& record, uint64_t frame) {
  if (record.secondsPerTick == 0.0f) return 1;
  if (SECOND_VERSION && record.moving) {
    const double tick = tickAtSeconds(record.map, (static_cast<double>(frame) + 0.5) / BR_SAMPLE_RATE);
    if (!(tick < static_cast<double>(MOVING_TICKS_MAX))) return 1;
    return barBeatTickInMap(record.map, static_cast<uint64_t>(tick - TICK_ROUNDING)).bar;
  }
  const uint64_t tick = tickHeardAt(record, frame);
  return tick >= CLOCK_TICKS ? 1 : static_cast<uint32_t>(tick / TICKS_PER_BAR) + 1;
}

Player* createPlayerAtBlock(LibraryPlayer& record, uint32_t block) {
  Player* player = createSeededPlayer(record);
  if (player == nullptr) return nullptr;
  FloatModeScope mode;
  if (block == 0) {
    startPlayback(*player, 0.0f);
  } else {
    renderSilentlyTo(*player, static_cast<float>(blockStartTime(record, block)));
  }
  return player;
}

Player* takeStartPlayer(LibraryPlayer& record, uint64_t* start) {
  Player* player = record.cued;
  *start = player == nullptr ? 0 : record.startFrame;
  record.cued = nullptr;
  record.startFrame = 0;
  if (player == nullptr) {
    player = createSeededPlayer(record);
    if (player != nullptr) startPlayback(*player, 0.0f);
  }
  return player;
}

uint64_t takeStartFrame(LibraryPlayer& record) {
  const uint64_t start = record.startFrame;
  freePlayer(record.cued);
  record.cued = nullptr;
  record.startFrame = 0;
  return start;
}

void freePlayer(Player* player) {
  if (player == nullptr) return;
  destroyPlayer(*player);
  heapFree(player);
}

const char* callerSongProblem(const void* song, uint32_t size) { return songProblem(song, size); }

LibraryPlayer* gatherNewSongFacts(const Player& song, int32_t* status, const char** problem) {
  *status = BR_ERROR_BAD_SONG;
  *problem = missingFeature(song);
  if (*problem != nullptr) return nullptr;
  *status = BR_ERROR_NO_MEMORY;
  *problem = NO_MEMORY;
  LibraryPlayer* facts = static_cast<LibraryPlayer*>(heapAlloc(sizeof(LibraryPlayer)));
  if (facts == nullptr) return nullptr;
  if (!gatherSongFacts(*facts, song)) {
    if (facts->blocks == 0) {
      *status = BR_ERROR_BAD_SONG;
      *problem = "the song is too long to render";
    }
    freeRecord(facts);
    return nullptr;
  }
  *problem = nullptr;
  return facts;
}

void adoptSongFacts(LibraryPlayer& record, LibraryPlayer* facts) {
  exchangeSongFacts(record, *facts);
  freeRecord(facts);
}

void dropSongFacts(LibraryPlayer* facts) { freeRecord(facts); }

void recordLevels(LibraryPlayer& record, const Player& player, uint32_t block) {
  if (block >= record.blocks) return;
  const float scale = fullScaleOf(player);
  for (uint32_t slot = 0; slot < record.instruments; ++slot) {
    BlockLevels& levels = record.levels[block * record.instruments + slot];
    const Instrument* instrument = player.instruments[slot];
    outputLevels(player.outputs[slot].buffer, scale, levels);
    levels.envelope = instrument == nullptr ? 0.0f : latestEnvelope(*instrument);
  }
  pcmLevels(player.pcmBlock, record.masterLevels[block]);
  record.levelsKnown[block] = 1;
}

PlayerCall::PlayerCall(br_player player) : record(nullptr), status(BR_ERROR_CLOSED) {
  lockSpin(tableLock);
  const HandleSlot* slot = slotOf(player);
  if (slot != nullptr) {
    status = BR_ERROR_FAILED;
    record = slot->record;
  }
  if (record != nullptr) __atomic_add_fetch(&record->references, 1u, __ATOMIC_ACQ_REL);
  unlockSpin(tableLock);
  if (record == nullptr) return;
  lockSpin(record->lock);
  status = record->closed ? BR_ERROR_CLOSED : BR_OK;
}

PlayerCall::~PlayerCall() {
  if (record == nullptr) return;
  unlockSpin(record->lock);
  releaseRecord(record);
}

void PlayerCall::letOthersIn() { unlockSpin(record->lock); }

bool PlayerCall::comeBack() {
  lockSpin(record->lock);
  return !record->closed;
}

int32_t callFailed(br_player player, int32_t status, const char* message) {
  return failCall(player, status, message);
}

extern "C" {

int32_t br_open(const void* song, uint32_t size, uint32_t flags, uint64_t seed,
                br_player* player) {
  if (player == nullptr) return BR_ERROR_ARGUMENT;
  *player = 0;
  // The player is made before it has a slot, so that the table stays locked only briefly.
  int32_t status = BR_ERROR_BAD_SONG;
  const char* problem = song == nullptr ? nullptr : songProblem(song, size);
  LibraryPlayer* record = nullptr;
  if (problem == nullptr) {
    status = BR_ERROR_NO_MEMORY;
    problem = "not enough memory for the player";
    record = static_cast<LibraryPlayer*>(heapAlloc(sizeof(LibraryPlayer)));
  }
  if (record != nullptr) {
    record->references = 1;
    record->renderMask = EVERY_SLOT_HEARD;
    // Without a seed the counter picks one, so a twin render can still repeat the details.
    record->seed = (flags & BR_SEEDED) != 0 ? seed : platformPerformanceCounter();
    problem = openSong(*record, song, size, &status);
  }
  if (problem != nullptr) {
    freeRecord(record);
    record = nullptr;
  }
  lockSpin(tableLock);
  uint32_t index = 0;
  while (index < TABLE_SLOTS && (handles[index].inUse || handles[index].generation == GENERATION_MAX))
    ++index;
  if (index == TABLE_SLOTS) {
    unlockSpin(tableLock);
    freeRecord(record);
    return BR_ERROR_CLOSED;
  }
  HandleSlot& slot = handles[index];
  ++slot.generation;
  slot.inUse = true;
  slot.message = problem == nullptr ? "" : problem;
  slot.record = record;
  *player = makeHandle(index);
  unlockSpin(tableLock);
  return problem == nullptr ? BR_OK : status;
}

int32_t br_close(br_player player) {
  lockSpin(tableLock);
  HandleSlot* slot = slotOf(player);
  if (slot == nullptr) {
    unlockSpin(tableLock);
    return BR_ERROR_CLOSED;
  }
  LibraryPlayer* record = slot->record;
  slot->record = nullptr;
  slot->inUse = false;
  unlockSpin(tableLock);
  if (record == nullptr) return BR_OK;
  // A call in progress ends first; one that waits, or a render that let others in, finds
  // the player closed. The sound stops now, the memory goes with the last call.
  lockSpin(record->lock);
  __atomic_store_n(&record->closed, true, __ATOMIC_RELEASE);
  stopRealTime(*record);
  unlockSpin(record->lock);
  releaseRecord(record);
  return BR_OK;
}

const char* br_message(br_player player) {
  lockSpin(tableLock);
  const HandleSlot* slot = slotOf(player);
  const char* message = slot == nullptr ? handleMessage : slot->message;
  unlockSpin(tableLock);
  return message;
}

int32_t br_set_names(br_player player, const char* names, uint32_t size) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (names == nullptr && size != 0) return failCall(player, BR_ERROR_ARGUMENT, "no names given");
  // The copy's terminator must not wrap the size, nor a wrong size copy gigabytes.
  if (size > BR_MAX_NAMES_BYTES) return failCall(player, BR_ERROR_ARGUMENT, "the names are too long");
  if (!storeNames(*record, names, size))
    return failCall(player, BR_ERROR_NO_MEMORY, "not enough memory for the names");
  return BR_OK;
}

int32_t br_instrument_name(br_player player, uint32_t slot, const char** name) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (name == nullptr || slot >= record->instruments)
    return failCall(player, BR_ERROR_ARGUMENT, "no such instrument slot");
  *name = record->nameOf[slot];
  return BR_OK;
}

int32_t br_find_instrument(br_player player, const char* name, uint32_t* slot) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (name == nullptr || slot == nullptr) return failCall(player, BR_ERROR_ARGUMENT, "no name given");
  for (uint32_t s = 0; s < record->instruments; ++s) {
    if (name[0] != '\0' && sameText(record->nameOf[s], name)) {
      *slot = s;
      return BR_OK;
    }
  }
  return failCall(player, BR_ERROR_NOT_FOUND, "no instrument of that name");
}

int32_t br_song_info_of(br_player player, br_song_info* info) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (info == nullptr) return failCall(player, BR_ERROR_ARGUMENT, "no place for the facts");
  info->sample_rate = BR_SAMPLE_RATE;
  info->instruments = record->instruments;
  info->tempo = record->tempo;
  info->ticks_per_beat = TICKS_PER_BEAT;
  info->beats_per_bar = BEATS_PER_BAR;
  info->blocks = record->blocks;
  info->frames = static_cast<uint64_t>(record->blocks) * BLOCK_FRAMES;
  info->seconds = record->seconds;
  info->note_ons = record->eventCount;
  return BR_OK;
}

int32_t br_frame_to_bar_beat_tick(br_player player, uint64_t frame, br_bar_beat_tick* at) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (at == nullptr || record->secondsPerTick == 0.0f)
    return failCall(player, BR_ERROR_ARGUMENT, "no place for the position, or no tempo");
  // The frame's block dispatched every tick timed before the block's end: those are heard.
  const uint64_t block = frame / BLOCK_FRAMES;
  if (block >= MAX_CLOCK_BLOCKS) return failCall(player, BR_ERROR_ARGUMENT, BEYOND_THE_CLOCK);
  if (SECOND_VERSION && record->moving) {
    // Notes start on their frames: the ticks heard at a frame are those whose nearest
    // frame is at or before it, their times before the frame's half past.
    const double tick = tickAtSeconds(record->map, (static_cast<double>(frame) + 0.5) / BR_SAMPLE_RATE);
    if (!(tick < static_cast<double>(MOVING_TICKS_MAX)))
      return failCall(player, BR_ERROR_ARGUMENT, "the frame lies beyond the song's ticks");
    const BarBeatTick position = barBeatTickInMap(record->map, static_cast<uint64_t>(tick - TICK_ROUNDING));
    *at = {position.bar, position.beat, position.tick};
    return BR_OK;
  }
  const uint64_t tick =
      lastTickBefore(record->tempo, blockStartTime(*record, static_cast<uint32_t>(block) + 1));
  if (tick >= CLOCK_TICKS) return failCall(player, BR_ERROR_ARGUMENT, BEYOND_THE_CLOCK);
  const BarBeatTick position = barBeatTickOf(tick);
  *at = {position.bar, position.beat, position.tick};
  return BR_OK;
}

int32_t br_bar_beat_tick_to_frame(br_player player, const br_bar_beat_tick* at, uint64_t* frame) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  uint64_t tick = 0;
  if (SECOND_VERSION && record->moving && at != nullptr && frame != nullptr) {
    if (!tickInMap(record->map, {at->bar, at->beat, at->tick}, &tick))
      return failCall(player, BR_ERROR_ARGUMENT, "not a bar, beat and tick of the song's range");
    *frame = frameOfSeconds(secondsAtTick(record->map, static_cast<double>(tick)), BR_SAMPLE_RATE);
    return BR_OK;
  }
  if (at == nullptr || frame == nullptr || record->secondsPerTick == 0.0f ||
      !tickOfBarBeatTick({at->bar, at->beat, at->tick}, &tick))
    return failCall(player, BR_ERROR_ARGUMENT, "not a bar, beat and tick");
  const uint32_t block = blockAtTime(*record, tickTime(record->tempo, static_cast<int32_t>(tick)));
  if (block >= MAX_CLOCK_BLOCKS) return failCall(player, BR_ERROR_ARGUMENT, BEYOND_THE_CLOCK);
  *frame = static_cast<uint64_t>(block) * BLOCK_FRAMES;
  return BR_OK;
}

int32_t br_prerender(br_player player, uint32_t threads, br_progress progress, void* context,
                     const int16_t** pcm, uint64_t* frames) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (pcm == nullptr || frames == nullptr)
    return failCall(player, BR_ERROR_ARGUMENT, "no place for the rendered song");
  if (record->mode == MODE_PLAYING)
    return failCall(player, BR_ERROR_STATE, "the player is playing in real time");
  if (record->prerendered == nullptr) {
    // The render reads only the song and the seed, which never change once open: the
    // player's other calls, and a progress callback that makes them, need not wait.
    call.letOthersIn();
    Prerendered made;
    const bool whole = prerenderSong(*record, threads == 0 ? platformProcessorCount() : threads,
                                     progress, context, made);
    if (!call.comeBack()) {
      freePrerendered(made);
      return BR_ERROR_CLOSED;
    }
    if (!whole) return failCall(player, BR_ERROR_NO_MEMORY, "not enough memory for the rendered song");
    // Two threads' renders of one player are the same samples: the first one stays. The
    // levels are those br_prepare_levels finds, now known for every block.
    if (record->prerendered == nullptr) {
      record->prerendered = made.samples;
      record->prerenderedValues = record->blocks * BLOCK_VALUES;
      made.samples = nullptr;
      swapPointers(record->levels, made.levels);
      swapPointers(record->masterLevels, made.master);
      fillBytes(record->levelsKnown, 1, record->blocks);
    }
    freePrerendered(made);
  }
  *pcm = record->prerendered;
  *frames = record->prerenderedValues / 2;
  return BR_OK;
}

int32_t br_position_from_clock(br_player player, double seconds, double latencySeconds,
                               uint64_t* frame) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (frame == nullptr) return failCall(player, BR_ERROR_ARGUMENT, "no place for the position");
  const double heard = (seconds - latencySeconds) * BR_SAMPLE_RATE;
  const double end = static_cast<double>(record->blocks) * BLOCK_FRAMES;
  *frame = !(heard > 0.0) ? 0 : heard >= end ? static_cast<uint64_t>(end) : static_cast<uint64_t>(heard);
  return BR_OK;
}

int32_t br_set_render_mask(br_player player, uint32_t slots) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  record->renderMask = slots;
  if (record->mode == MODE_FRAMES) setHeardSlots(record->frames, slots);
  return BR_OK;
}

int32_t br_render(br_player player, int16_t* pcm, uint32_t frames) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (pcm == nullptr && frames != 0) return failCall(player, BR_ERROR_ARGUMENT, "no buffer given");
  if (record->mode == MODE_PLAYING)
    return failCall(player, BR_ERROR_STATE, "the player is playing in real time");
  if (!ensureFramesPlayer(*record))
    return failCall(player, BR_ERROR_NO_MEMORY, NO_MEMORY);
  FloatModeScope mode;
  while (frames > 0) {
    if (record->blockOffset == BLOCK_FRAMES) {
      const int16_t* block = renderLiveBlock(record->frames);
      // A silenced instrument's levels are not those of the song: they wait for
      // br_prepare_levels.
      if (record->renderMask == EVERY_SLOT_HEARD)
        recordLevels(*record, *record->player, record->blocksRendered);
      ++record->blocksRendered;
      record->block = block;
      // A seek into a block: its frames before the seek's are not handed out.
      record->blockOffset = record->skipFrames;
      record->framesRendered += record->skipFrames;
      record->skipFrames = 0;
    }
    const uint32_t take = minU32(frames, BLOCK_FRAMES - record->blockOffset);
    copyBytes(pcm, record->block + record->blockOffset * 2, take * BYTES_PER_FRAME);
    pcm += take * 2;
    frames -= take;
    record->blockOffset += take;
    record->framesRendered += take;
  }
  return BR_OK;
}

int32_t br_prepare_levels(br_player player, br_progress progress, void* context) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  // A pre-render knows every block's levels already.
  if (record->prerendered != nullptr) return BR_OK;
  if (record->mode == MODE_PLAYING)
    return failCall(player, BR_ERROR_STATE, "the levels' render would change what plays");
  // As br_prerender's, the render reads what never changes; each block's levels are
  // written under the lock, between the sync's reads of them.
  call.letOthersIn();
  Player* twin = createSeededPlayer(*record);
  bool open = true;
  if (twin != nullptr) {
    FloatModeScope mode;
    startPlayback(*twin, 0.0f);
    for (uint32_t b = 0; b < record->blocks && open; ++b) {
      const int16_t* block = nullptr;
      renderBlock(*twin, &block);
      open = call.comeBack();
      if (open) recordLevels(*record, *twin, b);
      call.letOthersIn();
      if (open && progress != nullptr) progress(context, b + 1, record->blocks);
    }
    destroyPlayer(*twin);
    heapFree(twin);
  }
  if (!call.comeBack() || !open) return BR_ERROR_CLOSED;
  if (twin == nullptr) return failCall(player, BR_ERROR_NO_MEMORY, NO_MEMORY);
  return BR_OK;
}

int32_t br_sync_at(br_player player, uint32_t slot, uint64_t frame, br_sync* sync) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (sync == nullptr || (slot >= record->instruments && slot != BR_MASTER))
    return failCall(player, BR_ERROR_ARGUMENT, "no such instrument slot");
  syncAt(*record, slot, frame, *sync);
  return BR_OK;
}

int32_t br_sync_by_name(br_player player, const char* name, uint64_t frame, br_sync* sync) {
  uint32_t slot = 0;
  if (int32_t status = br_find_instrument(player, name, &slot)) return status;
  return br_sync_at(player, slot, frame, sync);
}

int32_t br_sync_table(br_player player, br_sync* table, uint32_t capacity, uint32_t* rows) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (rows == nullptr) return failCall(player, BR_ERROR_ARGUMENT, "no place for the row count");
  const uint64_t needed = static_cast<uint64_t>(record->blocks) * record->instruments;
  *rows = static_cast<uint32_t>(needed);
  if (table == nullptr || capacity < needed)
    return failCall(player, BR_ERROR_ARGUMENT, "the table has too few rows");
  for (uint32_t b = 0; b < record->blocks; ++b) {
    for (uint32_t s = 0; s < record->instruments; ++s) {
      syncAt(*record, s, static_cast<uint64_t>(b) * BLOCK_FRAMES, table[b * record->instruments + s]);
    }
  }
  return BR_OK;
}

int32_t br_events(br_player player, br_event* events, uint32_t capacity, uint32_t* count) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  LibraryPlayer* record = call.record;
  if (count == nullptr) return failCall(player, BR_ERROR_ARGUMENT, "no place for the count");
  *count = record->eventCount;
  if (events == nullptr || capacity < record->eventCount)
    return failCall(player, BR_ERROR_ARGUMENT, "the buffer has room for too few events");
  copyBytes(events, record->events, record->eventCount * sizeof(br_event));
  return BR_OK;
}

}  // extern "C"
