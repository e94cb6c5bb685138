/*
 * Lays tracks out as one byte stream: 16-bit little-endian track count, tempo and event counts,
 * then the parameter blocks, then each track's events as three runs of tick gaps, notes and
 * velocities.
 */
#include "support/song_builder.h"

#include <algorithm>
#include <cstring>

TestTrack neutralTrack() {
  TestTrack track;
  std::memset(track.params, 50, sizeof track.params);
  return track;
}

void addNote(TestTrack& track, uint32_t start, uint32_t length, uint8_t note,
             uint8_t velocity) {
  track.events.push_back({start, note, velocity});
  track.events.push_back({start + length, note, 0});
}

namespace {
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
}  // namespace

std::vector<uint8_t> buildSong(uint16_t tempo, const std::vector<TestTrack>& tracks) {
  std::vector<uint8_t> out;
  put16(out, uint32_t(tracks.size()));
  put16(out, tempo);
  for (const TestTrack& t : tracks) put16(out, uint32_t(t.events.size()));
  putTag(out, "INST");
  for (const TestTrack& t : tracks) out.insert(out.end(), t.params, t.params + 112);
  putTag(out, "SONG");
  for (const TestTrack& t : tracks) {
    std::vector<TestEvent> events = t.events;
    // Sorts a copy, and stably, so a note off at tick 12 stays ahead of a note on at 12 that was
    // added after it.
    std::stable_sort(events.begin(), events.end(),
                     [](const TestEvent& a, const TestEvent& b) { return a.tick < b.tick; });
    uint32_t last = 0;
    for (const TestEvent& e : events) {
      // Ticks 4 and 12 are stored as gaps 4 and 8; a gap must fit 16 bits, as put16 keeps no more.
      put16(out, e.tick - last);
      last = e.tick;
    }
    for (const TestEvent& e : events) out.push_back(e.note);
    for (const TestEvent& e : events) out.push_back(e.velocity);
  }
  putTag(out, "ENDS");
  return out;
}
