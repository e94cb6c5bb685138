// The clock shared by a MIDI file and the song made of it: the file's time signatures as
// metre sections counted in both files' ticks, and the song's ticks per beat. A song
// beat is the signature's unit (an eighth in 6/8), so a quarter note holds
// ticksPerBeat x unit / 4 song ticks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "midi_file.h"

struct MidiMetre {
  uint32_t midiTick;   // where the section starts, in the file's ticks
  uint32_t bar;        // its first bar, from 0
  uint32_t beats;
  uint32_t unit;
  uint64_t songTick = 0;  // where it starts in the song, once the grid is set
};

struct SongTime {
  int ticksPerQuarter = 480;  // the file's
  uint32_t ticksPerBeat = 4;
  std::vector<MidiMetre> metres;  // the first at tick 0, bar 0

  // 4/4 throughout on a sixteenth grid: the first version's clock.
  bool plain() const;
  // Sets the grid and where each section starts in song ticks.
  void setGrid(uint32_t ticksPerBeat);
  // A file tick on the song's grid, to the nearest tick (halves up); 0xFFFFFFFF when it
  // lies past 2^32 ticks.
  uint32_t toSong(uint32_t midiTick) const;
  // The file tick a song tick stands for, exactly.
  double midiOf(uint64_t songTick) const;
  const MidiMetre& metreOfSong(uint64_t songTick) const;
  const MidiMetre& metreOfBar(uint32_t bar) const;
  uint32_t barOf(uint64_t songTick) const;       // from 0
  uint64_t barStart(uint32_t bar) const;
  // "bar:beat", with ".N" for the N-th tick of the beat past its first ("12:3.2").
  std::string barBeat(uint64_t songTick) const;
  // "BAR:BEAT:TICK" as a source's automation point takes it.
  std::string position(uint64_t songTick) const;
  // "BEATS/UNIT" of a bar.
  std::string metreText(uint32_t bar) const;
};

// The file's time signatures as sections that start on bars (one that falls inside a bar
// starts with the next, reported); 4/4 before the first.
SongTime readMetres(const MidiFile& file, std::vector<std::string>& reports);

// The grid for the notes at these file ticks (starts and ends): the coarsest of a
// sixteenth, triplets and finer grids that holds every one within a sixty-fourth
// note; when none does, the one that leaves the fewest further out.
uint32_t chooseGrid(const SongTime& time, const std::vector<uint32_t>& midiTicks);

// A tempo of the song: centi-BPM of the section's beats from a tick.
struct SongTempo {
  uint32_t tick;
  uint32_t centiBpm;
  bool ramp = false;  // moves to the next point's tempo
};

// A number in hundredths as a source writes it: "112.5" for 11250, "47.25", "47".
std::string hundredthsText(uint32_t value);
