/*
 * Converts positions between a MIDI file's ticks and a song's ticks, bars and beats, and picks the
 * song's grid. readMetres turns the time signatures into sections, and the conversions look up the
 * section that holds a position and count on from its start. chooseGrid needs just the sections'
 * file ticks and units, so it can run before the final grid is set. setGrid must follow a change
 * of grid or sections, because the song-side lookups search the songTick values it fills in.
 */
#include "midi_time.h"

#include <algorithm>

namespace {

// Grids tried, coarsest first: sixteenths, eighth triplets, thirty-seconds, sixteenths
// with eighth triplets, and finer ones for grace notes and sixteenth triplets.
constexpr uint32_t GRIDS[] = {4, 6, 8, 12, 16, 24, 32, 48, 96};
// A note within a sixty-fourth note of a grid tick is held by it: notation programs
// start notes a tick off their beat and strum chords over a 24th of a quarter note,
// while a triplet lies a twelfth of one off the sixteenths.
constexpr double SLACK_PER_QUARTER = 1.0 / 16;
// Bars past this many are past any song: sections after them are not kept.
constexpr uint64_t MOST_BARS = 1u << 20;

}  // namespace

bool SongTime::plain() const {
  return ticksPerBeat == 4 && metres.size() == 1 && metres[0].beats == 4 && metres[0].unit == 4;
}

// Each start builds on the one before, so the loop must run in order; section 0 keeps its
// songTick. With grid 4, two bars of 4/4 put the next section at 2 x 4 x 4 = 32.
void SongTime::setGrid(uint32_t grid) {
  ticksPerBeat = grid;
  for (size_t i = 1; i < metres.size(); ++i)
    metres[i].songTick = metres[i - 1].songTick +
                         uint64_t{metres[i].bar - metres[i - 1].bar} * metres[i - 1].beats * ticksPerBeat;
}

// The lookup takes the last section at or before the tick, so metres must be sorted and its first
// section must start at 0: otherwise `after - 1` would point before the vector.
uint32_t SongTime::toSong(uint32_t midiTick) const {
  auto after = std::upper_bound(metres.begin(), metres.end(), midiTick,
                                [](uint32_t tick, const MidiMetre& m) { return tick < m.midiTick; });
  const MidiMetre& s = *(after - 1);
  const uint64_t num = uint64_t{midiTick - s.midiTick} * ticksPerBeat * s.unit;
  const uint64_t den = uint64_t{4} * static_cast<uint64_t>(ticksPerQuarter);
  // Adding half the divisor rounds in whole numbers. At 480 ticks a quarter in 4/4 on grid 4 a
  // song tick is 120 file ticks: 60 gives 1, 59 gives 0.
  const uint64_t tick = s.songTick + (2 * num + den) / (2 * den);
  return tick > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(tick);
}

const MidiMetre& SongTime::metreOfSong(uint64_t songTick) const {
  auto after = std::upper_bound(metres.begin(), metres.end(), songTick,
                                [](uint64_t tick, const MidiMetre& m) { return tick < m.songTick; });
  return *(after - 1);
}

const MidiMetre& SongTime::metreOfBar(uint32_t bar) const {
  auto after = std::upper_bound(metres.begin(), metres.end(), bar,
                                [](uint32_t b, const MidiMetre& m) { return b < m.bar; });
  return *(after - 1);
}

// Stays a double because a song tick need not fall on a whole file tick. In 6/8 at 480 ticks a
// quarter on grid 4, one song tick is 4 x 480 / (4 x 8) = 60 file ticks.
double SongTime::midiOf(uint64_t songTick) const {
  const MidiMetre& s = metreOfSong(songTick);
  return s.midiTick + static_cast<double>(songTick - s.songTick) * 4.0 * ticksPerQuarter /
                          (static_cast<double>(ticksPerBeat) * s.unit);
}

uint32_t SongTime::barOf(uint64_t songTick) const {
  const MidiMetre& s = metreOfSong(songTick);
  return s.bar + static_cast<uint32_t>((songTick - s.songTick) / (uint64_t{s.beats} * ticksPerBeat));
}

uint64_t SongTime::barStart(uint32_t bar) const {
  const MidiMetre& s = metreOfBar(bar);
  return s.songTick + uint64_t{bar - s.bar} * s.beats * ticksPerBeat;
}

std::string SongTime::barBeat(uint64_t songTick) const {
  const uint32_t bar = barOf(songTick);
  const uint64_t within = songTick - barStart(bar);
  std::string text = std::to_string(bar + 1) + ":" + std::to_string(within / ticksPerBeat + 1);
  // The tick counts from 1 here but from 0 in position(): on grid 4 in 4/4, song tick 183 is
  // "12:2.4" here and "12:2:3" there.
  if (within % ticksPerBeat) text.append(".").append(std::to_string(within % ticksPerBeat + 1));
  return text;
}

std::string SongTime::position(uint64_t songTick) const {
  const uint32_t bar = barOf(songTick);
  const uint64_t within = songTick - barStart(bar);
  return std::to_string(bar + 1) + ":" + std::to_string(within / ticksPerBeat + 1) + ":" +
         std::to_string(within % ticksPerBeat);
}

std::string SongTime::metreText(uint32_t bar) const {
  const MidiMetre& s = metreOfBar(bar);
  return std::to_string(s.beats) + "/" + std::to_string(s.unit);
}

SongTime readMetres(const MidiFile& file, std::vector<std::string>& reports) {
  struct Signature {
    uint32_t tick;
    uint32_t beats, unit;
  };
  std::vector<Signature> signatures;
  for (const MidiTrack& track : file.tracks)
    for (const MidiEvent& event : track.events) {
      // The reader refused signatures of fewer than two bytes, 0 beats or a beat past 1/64.
      if (event.status != 0xFF || event.meta != META_TIME_SIGNATURE) continue;
      const std::vector<uint8_t>& payload = track.payloadOf(event);
      signatures.push_back({event.tick, payload[0], 1u << payload[1]});
    }
  // Signatures are gathered track by track, so they need sorting by time; a stable sort keeps the
  // file's order at equal ticks, where the later one replaces the earlier below.
  std::stable_sort(signatures.begin(), signatures.end(),
                   [](const Signature& a, const Signature& b) { return a.tick < b.tick; });
  SongTime time;
  time.ticksPerQuarter = file.ticksPerQuarter;
  // This section gives every lookup its start at tick 0; a different signature at tick 0
  // overwrites it instead of adding a second.
  time.metres.push_back({0, 0, 4, 4});
  const uint64_t quarter = static_cast<uint64_t>(file.ticksPerQuarter);
  for (const Signature& signature : signatures) {
    MidiMetre& last = time.metres.back();
    if (signature.beats == last.beats && signature.unit == last.unit) continue;
    // A bar holds beats x 4 / unit quarter notes: counted times the unit to stay whole.
    const uint64_t barTimesUnit = uint64_t{last.beats} * 4 * quarter;
    const uint64_t elapsed = uint64_t{signature.tick - last.midiTick} * last.unit;
    uint64_t bars = elapsed / barTimesUnit;
    if (elapsed % barTimesUnit) {
      ++bars;
      reports.push_back("time signature " + std::to_string(signature.beats) + "/" +
                        std::to_string(signature.unit) + " at MIDI tick " + std::to_string(signature.tick) +
                        " falls inside bar " + std::to_string(last.bar + bars) + ": it starts with bar " +
                        std::to_string(last.bar + bars + 1));
    }
    if (last.bar + bars > MOST_BARS) break;
    // The signature falls on the section's own start, so it replaces that metre. If this makes it
    // equal to the section before, the two merge: 3/4 then 4/4 at one tick after a 4/4 section
    // leaves just the first 4/4.
    if (bars == 0) {
      last.beats = signature.beats;
      last.unit = signature.unit;
      if (time.metres.size() > 1 && time.metres[time.metres.size() - 2].beats == last.beats &&
          time.metres[time.metres.size() - 2].unit == last.unit)
        time.metres.pop_back();
      continue;
    }
    // Multiplies by the bars before dividing, so a bar of fractional length is rounded once, not
    // once a bar. Two bars of 6/8 at 480 ticks a quarter give 2 x 11520 / 8 = 2880.
    const uint64_t start = last.midiTick + bars * barTimesUnit / last.unit;
    if (start > 0x7FFFFFFF) break;
    time.metres.push_back({static_cast<uint32_t>(start), last.bar + static_cast<uint32_t>(bars),
                           signature.beats, signature.unit});
  }
  time.setGrid(4);
  return time;
}

uint32_t chooseGrid(const SongTime& time, const std::vector<uint32_t>& midiTicks) {
  const double slack = time.ticksPerQuarter * SLACK_PER_QUARTER;
  const uint64_t den = uint64_t{4} * static_cast<uint64_t>(time.ticksPerQuarter);
  uint32_t best = GRIDS[0];
  size_t bestBeyond = SIZE_MAX;
  double bestError = 0;
  for (uint32_t grid : GRIDS) {
    size_t beyond = 0;
    double most = 0;
    for (uint32_t tick : midiTicks) {
      auto after = std::upper_bound(time.metres.begin(), time.metres.end(), tick,
                                    [](uint32_t t, const MidiMetre& m) { return t < m.midiTick; });
      const MidiMetre& m = *(after - 1);
      const uint64_t step = uint64_t{grid} * m.unit;
      // The distance past the last grid tick, in file ticks times `step` to stay whole. At 480
      // ticks a quarter in 4/4, tick 160 on grid 4 leaves 2560 % 1920 = 640, which is 40 file
      // ticks off and over the slack of 30; on grid 6 it leaves 0.
      const uint64_t rest = uint64_t{tick - m.midiTick} * step % den;
      const double error = static_cast<double>(std::min(rest, den - rest)) / static_cast<double>(step);
      most = std::max(most, error);
      if (error > slack) ++beyond;
    }
    // Grids run coarsest first, so the first that holds every note wins; with no notes that is the
    // first grid.
    if (beyond == 0) return grid;
    // Equal counts go to the smaller worst error, and a full tie keeps the coarser grid.
    if (beyond < bestBeyond || (beyond == bestBeyond && most < bestError)) {
      best = grid;
      bestBeyond = beyond;
      bestError = most;
    }
  }
  return best;
}

std::string hundredthsText(uint32_t value) {
  std::string text = std::to_string(value / 100);
  const uint32_t rest = value % 100;
  if (!rest) return text;
  text += '.';
  // The tens digit is written even when 0, so 4705 reads "47.05" and not "47.5".
  text += static_cast<char>('0' + rest / 10);
  if (rest % 10) text += static_cast<char>('0' + rest % 10);
  return text;
}
