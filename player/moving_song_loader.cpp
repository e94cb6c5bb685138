/*
 * Turns an accepted stream into a MovingSong on the heap and attaches it to the player, with an
 * instrument for each track. The stream is read in order, except that each track's automation is
 * read twice to sort it into lanes. The tempo map has to be built before events and points,
 * because their ticks become seconds as they are read. Where an array could not be sized, its
 * records are still read but not stored, which keeps the reader in step for what follows. The
 * player later reaches rendering, release and length through the table set here.
 */
#include "player/moving_song.h"

#include "player/moving_song_layout.h"
#include "player/player.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "synth/instrument.h"
#include "synth/moving_voice_start.h"
#include "synth/param_meanings.h"

namespace {

// Trusts its input (checkMovingSong came first): reads forward, little-endian.
struct Reader {
  // Carries no size and tests no bounds, so each record must be consumed in full, unused fields
  // included.
  const uint8_t* bytes;
  uint32_t at;

  uint32_t take(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < count; ++k) value |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
    at += count;
    return value;
  }
  uint32_t u8() { return take(1); }
  uint32_t u16() { return take(2); }
  uint32_t u32() { return take(4); }
};

float gainOf(uint32_t thousandths) {
  return static_cast<float>(thousandths) / static_cast<float>(MOVING_GAIN_UNITY);
}

// Success is judged by the count the array ends up with, and the read functions repeat that
// comparison to decide whether to store.
bool sized(DynArray& array, uint32_t elementSize, uint32_t count) {
  release(array);
  init(array, elementSize, count);
  return array.count == count;
}

// Frees the arrays before the song that holds them. Clearing the pointers sends the player back to
// its first-version path, and a second call returns at once.
void releaseMovingSong(Player& player) {
  MovingSong* song = player.moving;
  if (song == nullptr) return;
  release(song->tempoPoints);
  release(song->metres);
  for (MovingTrack& track : song->tracks) {
    release(track.events);
    release(track.points);
  }
  heapFree(song);
  player.moving = nullptr;
  player.movingPlay = nullptr;
  player.songGain = 1.0f;
}

// Reads both sections to their end even when an array is missing, since the track headers follow
// directly.
bool readTime(Reader& in, MovingSong& song, uint32_t tempoPoints, uint32_t metres) {
  const bool whole = sized(song.tempoPoints, sizeof(TempoPoint), tempoPoints) &&
                     sized(song.metres, sizeof(MetreSection), metres);
  TempoPoint* points = elements<TempoPoint>(song.tempoPoints);
  for (uint32_t i = 0; i < tempoPoints; ++i) {
    const uint32_t tick = in.u32();
    const uint32_t centiBpm = in.u16();
    const uint8_t shape = static_cast<uint8_t>(in.u8());
    in.u8();
    if (whole) points[i] = {tick, centiBpm, shape, 0.0};
  }
  MetreSection* sections = elements<MetreSection>(song.metres);
  for (uint32_t s = 0; s < metres; ++s) {
    const uint32_t bar = in.u32();
    const uint32_t beats = in.u8();
    const uint32_t unit = in.u8();
    if (whole) sections[s] = {bar, beats, unit, 0};
  }
  if (!whole) return false;
  setUpTempoMap(points, tempoPoints, sections, metres, song.ticksPerBeat);
  // The map points into the song's own arrays, so they must stay in place as long as the map is
  // used.
  song.map = {points, tempoPoints, sections, metres, song.ticksPerBeat};
  return true;
}

void readEvents(Reader& in, MovingSong& song, MovingTrack& track, uint32_t count, float offset) {
  MovingEvent* events = elements<MovingEvent>(track.events);
  const bool kept = track.events.count == count;
  uint32_t tick = 0;
  for (uint32_t k = 0; k < count; ++k) {
    tick += in.u32();
    const uint8_t note = static_cast<uint8_t>(in.u8());
    const uint8_t velocity = static_cast<uint8_t>(in.u8());
    const uint8_t slideNote = static_cast<uint8_t>(in.u8());
    in.u8();
    const uint32_t slideTicks = in.u16();
    if (!kept) continue;
    // Swing moves the event's absolute tick before the tempo map turns it into seconds, so
    // track.swing must already be set.
    const double swung = swungTick(tick, song.ticksPerBeat, track.swing);
    const double seconds = secondsAtTick(song.map, swung) + offset;
    // The slide's length is the difference of two map times, so a tempo change during the slide
    // counts. It starts from the swung tick, and its end is not swung again.
    const double slideEnd = secondsAtTick(song.map, swung + slideTicks) + offset;
    // Without a slide note the slide lasts 0 seconds, whatever its ticks say. Both frame fields
    // stay 0 here, as the song's framesRate does.
    events[k] = {seconds, slideNote != 0 ? slideEnd - seconds : 0.0, 0, 0, note, velocity, slideNote, 0, 0.0f};
  }
}

// The points grouped into lanes, one per parameter, each in tick order (stable: the
// stream's order among points of one tick).
void readPoints(Reader& in, MovingSong& song, MovingTrack& track, uint32_t count, float offset) {
  AutomationPoint* points = elements<AutomationPoint>(track.points);
  const bool kept = track.points.count == count;
  // A counting sort: the first pass counts the points of each parameter, the second places them.
  // For parameters 5, 2, 5 the lanes start at 0 (parameter 2) and 1 (parameter 5), and the three
  // points land at 1, 0 and 2.
  uint32_t perParam[PARAM_COUNT] = {};
  const uint32_t start = in.at;
  for (uint32_t k = 0; k < count; ++k) {
    in.u32();
    ++perParam[in.u8()];
    in.u8();
    in.u16();
  }
  track.laneCount = 0;
  uint32_t first = 0;
  // Set only for parameters that occur; the second pass meets the same points, so it reads no
  // unset entry.
  uint32_t laneOf[PARAM_COUNT];
  for (int p = 0; p < PARAM_COUNT; ++p) {
    if (perParam[p] == 0) continue;
    laneOf[p] = track.laneCount;
    // The lane's count starts at 0 because the second pass uses it as the place of the next point.
    track.lanes[track.laneCount++] = {first, 0, perParam[p], static_cast<uint8_t>(p)};
    first += perParam[p];
    if (p >= FX1_TYPE && p <= FX10_TYPE) track.lanesReachEffects = true;
  }
  in.at = start;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t tick = in.u32();
    const uint8_t param = static_cast<uint8_t>(in.u8());
    const uint8_t shape = static_cast<uint8_t>(in.u8());
    const uint16_t value = static_cast<uint16_t>(in.u16());
    if (!kept) continue;
    AutomationLane& lane = track.lanes[laneOf[param]];
    // Automation uses the plain tick: swing applies to note events only.
    const double seconds = secondsAtTick(song.map, tick) + offset;
    points[lane.first + lane.count++] = {seconds, 0, tick, value, param, shape};
  }
  // A cursor equal to the count means that no point has been reached yet.
  for (uint32_t l = 0; l < track.laneCount; ++l) track.lanes[l].cursor = track.lanes[l].count;
}

// The latest last event of the tracks, note ends included. Slides and automation after it add
// nothing, and times below 0 give 0.
float lengthOf(const Player& player) {
  const MovingSong& song = *player.moving;
  double length = 0.0;
  for (uint32_t i = 0; i < song.trackCount; ++i) {
    const DynArray& events = song.tracks[i].events;
    if (events.count == 0) continue;
    const double last = elements<MovingEvent>(events)[events.count - 1].seconds;
    if (last > length) length = last;
  }
  return static_cast<float>(length);
}

}  // namespace

void renderMovingBlock(Player& player);

namespace {
const MovingPlay MOVING_PLAY = {renderMovingBlock, releaseMovingSong, lengthOf};
}  // namespace

// After the song is attached, false leaves the part that was loaded with the player, and
// destroyPlayer frees it through the release entry.
bool loadMovingSong(Player& player, const void* data, uint32_t size, float timeOffset) {
  // A first-version load clears the player; this one adds the moving song on top.
  loadSong(player, nullptr, 0, 0.0f);
  MovingSong* song = static_cast<MovingSong*>(heapAlloc(sizeof(MovingSong)));
  if (song == nullptr) return false;
  // Zero bytes give the starting state: frame 0, no frames counted, no lanes, lanesReachEffects
  // false.
  fillBytes(song, 0, sizeof(MovingSong));
  init(song->tempoPoints, sizeof(TempoPoint));
  init(song->metres, sizeof(MetreSection));
  // Covers all the tracks, not just those the song uses, because releaseMovingSong releases every
  // one.
  for (MovingTrack& track : song->tracks) {
    init(track.events, sizeof(MovingEvent));
    init(track.points, sizeof(AutomationPoint));
  }
  player.moving = song;
  player.movingPlay = &MOVING_PLAY;

  // The size was checked with the stream.
  static_cast<void>(size);
  // Starts at 2, past the mark.
  Reader in = {static_cast<const uint8_t*>(data), 2};
  in.u16();   // version
  const uint32_t count = in.u16();
  song->ticksPerBeat = in.u16();
  song->gain = gainOf(in.u16());
  player.songGain = song->gain;
  const uint32_t tempoPoints = in.u16();
  const uint32_t metres = in.u16();
  in.u16();
  song->trackCount = count;
  bool whole = readTime(in, *song, tempoPoints, metres);
  // Whole beats per minute of the first tempo point, rounded down: 12050 gives 120.
  player.tempo = elements<TempoPoint>(song->tempoPoints)[0].centiBpm / 100;
  player.instrumentCount = count;

  uint32_t events[MAX_INSTRUMENTS];
  uint32_t points[MAX_INSTRUMENTS];
  for (uint32_t i = 0; i < count; ++i) {
    MovingTrack& track = song->tracks[i];
    events[i] = in.u16();
    points[i] = in.u16();
    track.swing = in.u16();
    in.u16();
    Instrument* instrument = createInstrument(player.random);
    player.instruments[i] = instrument;
    if (instrument != nullptr) {
      resetInstrument(*instrument);
      instrument->movingStart = startMovingVoiceStep;
    }
    // The earlier result stands last, so a failure in one track does not skip sizing the arrays of
    // the next.
    whole = sized(track.events, sizeof(MovingEvent), events[i]) &&
            sized(track.points, sizeof(AutomationPoint), points[i]) && instrument != nullptr && whole;
  }
  in.at += MOVING_MARKER_BYTES;
  for (uint32_t i = 0; i < count; ++i) {
    for (int j = 0; j < PARAM_COUNT; ++j) {
      // Read before the null test, so a missing instrument does not shift the bytes of those after
      // it. The patch keeps the raw byte, while the instrument gets the converted value.
      const uint8_t byte = static_cast<uint8_t>(in.u8());
      song->tracks[i].patch[j] = byte;
      if (player.instruments[i] != nullptr) player.instruments[i]->params[j] = storedValue(byte);
    }
  }
  in.at += MOVING_MARKER_BYTES;
  for (uint32_t i = 0; i < count; ++i)
    readEvents(in, *song, song->tracks[i], events[i], timeOffset);
  in.at += MOVING_MARKER_BYTES;
  for (uint32_t i = 0; i < count; ++i) readPoints(in, *song, song->tracks[i], points[i], timeOffset);
  return whole;
}
