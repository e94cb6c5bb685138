/*
 * Serializes a test song into a little-endian byte stream. Notes gather in a track as on/off event
 * pairs, and the build then writes a 16-byte header, the tempo, metre and per-track count tables,
 * and the tagged sections in fixed order. The counts are written ahead of the data they measure,
 * and the song passed in stays unchanged.
 */
#include "support/moving_song_builder.h"

#include <algorithm>
#include <cstring>

namespace {
// Low byte first: 12000 (0x2EE0) in two bytes gives E0 2E. Bits above the given width are dropped.
void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
}
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
}  // namespace

void addMovingNote(MovingTestTrack& track, uint32_t start, uint32_t length, uint8_t note,
                   uint8_t velocity, uint8_t slideNote, uint16_t slideTicks) {
  track.events.push_back({start, note, velocity, slideNote, slideTicks});
  track.events.push_back({start + length, note, 0, 0, 0});
}

MovingTestTrack movingTrackOf(const uint8_t (&params)[112]) {
  MovingTestTrack track;
  std::memcpy(track.params, params, sizeof track.params);
  return track;
}

std::vector<uint8_t> buildMovingSong(const MovingTestSong& song) {
  std::vector<uint8_t> out = {'v', '2'};
  put(out, 2, 2);
  put(out, uint32_t(song.tracks.size()), 2);
  put(out, song.ticksPerBeat, 2);
  put(out, song.gain, 2);
  put(out, uint32_t(song.tempo.size()), 2);
  put(out, uint32_t(song.metres.size()), 2);
  put(out, 0, 2);
  for (const MovingTestTempo& t : song.tempo) {
    put(out, t.tick, 4);
    put(out, t.centiBpm, 2);
    put(out, t.shape, 1);
    put(out, 0, 1);
  }
  for (const MovingTestMetre& m : song.metres) {
    put(out, m.bar, 4);
    put(out, m.beats, 1);
    put(out, m.unit, 1);
  }
  for (const MovingTestTrack& t : song.tracks) {
    put(out, uint32_t(t.events.size()), 2);
    put(out, uint32_t(t.points.size()), 2);
    put(out, t.swing, 2);
    put(out, 0, 2);
  }
  putTag(out, "INST");
  for (const MovingTestTrack& t : song.tracks) out.insert(out.end(), t.params, t.params + 112);
  putTag(out, "SONG");
  for (const MovingTestTrack& t : song.tracks) {
    std::vector<MovingTestEvent> events = t.events;
    // Stability keeps insertion order within a tick, so a note's off stays ahead of a following
    // note's on added later.
    std::stable_sort(events.begin(), events.end(),
                     [](const MovingTestEvent& a, const MovingTestEvent& b) { return a.tick < b.tick; });
    uint32_t last = 0;
    for (const MovingTestEvent& e : events) {
      // Delta from the previous event, restarting from 0 for each track: ticks 0, 4, 4, 8 become
      // 0, 4, 0, 4.
      put(out, e.tick - last, 4);
      last = e.tick;
      put(out, e.note, 1);
      put(out, e.velocity, 1);
      put(out, e.slideNote, 1);
      put(out, 0, 1);
      put(out, e.slideTicks, 2);
    }
  }
  putTag(out, "AUTO");
  for (const MovingTestTrack& t : song.tracks) {
    for (const MovingTestPoint& p : t.points) {
      // Unlike events, points keep their absolute tick.
      put(out, p.tick, 4);
      put(out, p.param, 1);
      put(out, p.shape, 1);
      put(out, p.value, 2);
    }
  }
  putTag(out, "ENDS");
  return out;
}
