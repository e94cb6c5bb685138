// Standard MIDI files: the chunks, events and numbers of formats 0 and 1, read into
// absolute ticks and written back from them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One event of a track at its absolute tick. Channel messages keep their status byte
// (running status resolved); meta events have status 0xFF and `meta` their type; system
// exclusive messages are skipped.
struct MidiEvent {
  uint32_t tick;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  uint8_t meta;
  std::vector<uint8_t> payload;  // a meta event's data
  uint32_t offset;               // where the event starts in the file
};

struct MidiTrack {
  std::vector<MidiEvent> events;
  uint32_t endTick = 0;  // the end-of-track event's tick (or the last event's)
  uint32_t offset = 0;   // where the track's chunk starts
};

struct MidiFile {
  int format = 0;
  int ticksPerQuarter = 0;
  std::vector<MidiTrack> tracks;
};

// A file that cannot be read, with the byte where reading stopped.
struct MidiError {
  uint32_t offset;
  std::string message;
};

// Reads the whole file; throws MidiError on malformed or truncated content, a format
// other than 0 and 1, and time-code divisions.
MidiFile readMidiFile(const std::vector<uint8_t>& bytes);

// Writes a format-1 file (every event's status must be a channel message or 0xFF).
std::vector<uint8_t> writeMidiFile(const MidiFile& file);

constexpr uint8_t META_TEXT = 0x01;
constexpr uint8_t META_TRACK_NAME = 0x03;
constexpr uint8_t META_INSTRUMENT_NAME = 0x04;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint8_t META_TIME_SIGNATURE = 0x58;
