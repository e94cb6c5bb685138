// Standard MIDI files: the chunks, events and numbers of formats 0 and 1, read into
// absolute ticks and written back from them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One event of a track at its absolute tick. Channel messages keep their status byte
// (running status resolved); meta events have status 0xFF and `meta` their type.
struct MidiEvent {
  uint32_t tick;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  uint8_t meta;
  uint32_t offset;   // where the event starts in the file
  uint32_t payload;  // a meta event's data: its index in its track's payloads
};

struct MidiTrack {
  std::vector<MidiEvent> events;
  // The meta events' data, kept apart so that an event takes 16 bytes: a file's notes
  // are most of its events and have none.
  std::vector<std::vector<uint8_t>> payloads;
  uint32_t endTick = 0;  // the end-of-track event's tick (or the last event's)
  // Messages read past, counted so that the import can say what it left out: each
  // controller number's, aftertouch (key and channel pressure) and system exclusive
  // messages.
  uint32_t controllerCounts[128] = {};
  uint32_t aftertouches = 0;
  uint32_t systemExclusives = 0;
  uint32_t offset = 0;   // where the track's chunk starts

  const std::vector<uint8_t>& payloadOf(const MidiEvent& event) const { return payloads[event.payload]; }
  void addMeta(uint32_t tick, uint8_t type, std::vector<uint8_t> data, uint32_t at = 0) {
    events.push_back({tick, 0xFF, 0, 0, type, at, static_cast<uint32_t>(payloads.size())});
    payloads.push_back(std::move(data));
  }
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

// The most notes a song holds: 32 instruments of 65,535 events, each note two of them.
constexpr size_t MAX_MIDI_NOTES = size_t{32} * 65535 / 2;
// Tempo, meter and name events kept, at most: far more than any file carries.
constexpr size_t MAX_MIDI_META_EVENTS = 65535;

// Reads the whole file, keeping what a song can take of it: note-ons and note-offs,
// program changes, pitch bends, the sustain pedal, the mapped controllers, the (N)RPN
// selects and data entries, and the track and instrument names, tempos and time
// signatures. Other channel messages and system exclusive messages are
// counted and read past, other meta events read past, so memory follows the notes.
// Throws MidiError on malformed or truncated content, a time signature of 0 beats or of
// a beat past 1/64, a format other than 0 and 1, time-code divisions, and more notes (or
// kept meta events) than the bounds above: such a file cannot become a song, and is
// refused before its notes are gathered.
MidiFile readMidiFile(const std::vector<uint8_t>& bytes);

// Writes a format-1 file (every event's status must be a channel message or 0xFF).
std::vector<uint8_t> writeMidiFile(const MidiFile& file);

constexpr uint8_t META_TEXT = 0x01;
constexpr uint8_t META_TRACK_NAME = 0x03;
constexpr uint8_t META_INSTRUMENT_NAME = 0x04;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint8_t META_TIME_SIGNATURE = 0x58;

constexpr int MIDI_DRUM_CHANNEL = 9;  // channel 10, counted from 0: General MIDI's drums

constexpr uint8_t CC_DATA_ENTRY = 6;
constexpr uint8_t CC_DATA_ENTRY_FINE = 38;
constexpr uint8_t CC_SUSTAIN = 64;
constexpr uint8_t CC_NRPN_LSB = 98;
constexpr uint8_t CC_NRPN_MSB = 99;
constexpr uint8_t CC_RPN_LSB = 100;
constexpr uint8_t CC_RPN_MSB = 101;

// Whether the reader keeps a controller's events (the others it only counts): the pedal,
// the parameter numbers and their data entries, and the controllers of the controller
// map (synth/controller_map.h), which become automation.
bool isKeptController(uint8_t controller);
