// Builds song streams in the program's format for tests: instruments by parameter
// bytes, notes by tick.
#pragma once
#include <cstdint>
#include <vector>

struct TestEvent {
  uint32_t tick;      // absolute tick; events are sorted by tick (stable) when built
  uint8_t note;
  uint8_t velocity;   // 0 ends the note
};

struct TestTrack {
  uint8_t params[112];
  std::vector<TestEvent> events;
};

// Every parameter byte 50 except the given overrides; no note events.
TestTrack neutralTrack();
// Adds a note on at start and its note off after length ticks.
void addNote(TestTrack& track, uint32_t start, uint32_t length, uint8_t note,
             uint8_t velocity = 127);

// Stream with the three markers; tempo in beats per minute (a tick is a quarter beat).
std::vector<uint8_t> buildSong(uint16_t tempo, const std::vector<TestTrack>& tracks);
