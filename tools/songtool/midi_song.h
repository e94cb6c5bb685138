// Songs to and from standard MIDI files: a MIDI file becomes readable song source
// (notes on the song's sixteenth grid, one instrument per track or per channel), and a
// compiled song becomes a format-1 file with one named track per instrument.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "song_stream.h"

// A patch an imported instrument may take by its name.
struct NamedPatch {
  std::string name;
  std::vector<uint8_t> params;  // 112 bytes
};

struct MidiImportOptions {
  bool byChannel = false;  // one instrument per channel instead of per track
  // Patches by name (from --patches SONG): an instrument of the same name, or else of
  // the same slot, takes its bytes.
  std::vector<NamedPatch> patches;
  // Where `from library:NAME` finds NAME.patch, first folder first; an instrument whose
  // name is a library patch plays it, drums of channel 10 play kick, snare, hat, ...
  std::vector<std::string> libraryFolders;
  // Said in the source's heading comment (the file it came from, how to compile it).
  std::string heading;
};

struct MidiImport {
  bool ok = false;
  std::string error;                 // one line, naming the byte offset or the track
  std::string source;                // the song source, compiled and checked
  std::vector<std::string> reports;  // what the import changed or left out, one a line
};

// The largest MIDI file imported, as large as the largest song source: a song's
// 32 x 65,535 events take about 8 MB as MIDI notes in running status.
constexpr size_t MAX_MIDI_BYTES = size_t{16} << 20;

// Turns the bytes of a MIDI file into song source. The source is compiled before it is
// returned, so `ok` means it compiles with the same library folders.
MidiImport importMidi(const std::vector<uint8_t>& bytes, const MidiImportOptions& options);

struct MidiExport {
  std::vector<uint8_t> bytes;
  std::vector<std::string> reports;  // what a MIDI file cannot hold (velocity, tempo)
  std::string error;                 // a song no MIDI file can hold: no bytes
};

// MIDI ticks per song tick (a sixteenth): 480 per quarter note.
constexpr int MIDI_TICKS_PER_SONG_TICK = 120;

// Format 1: a conductor track (tempo, 4/4), then one track per instrument named after
// its patch, every note-on with a note-off of its own. A second-version song adds its
// tempo map and metres to the conductor, its lanes as the controller map's controllers
// (or NRPNs) and its slides as pitch bends, its swing in its notes' times.
MidiExport exportMidi(const CompiledSong& song);
