/*
 * Turns a compiled song into the bytes of a format 1 MIDI file. movingFile first derives one
 * ExportClock from the song's grid and metres; the conductor and the instrument tracks place their
 * events by it, so tempo, metre and notes stay aligned. Each track is gathered kind by kind and
 * then stable-sorted by tick, so the order of gathering decides what comes first within a tick.
 * Losses are added as sentences to one shared list of reports. A grid too fine for the format
 * throws Unwritable instead, which exportMovingMidi returns as an error without bytes.
 */
#include "midi_moving_export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>

#include "midi_file.h"
#include "midi_motion.h"
#include "midi_tempo_ramp.h"
#include "midi_time.h"
#include "player/moving_song_layout.h"
#include "player/tempo_map.h"

namespace {

// A song no MIDI file can hold.
struct Unwritable {
  std::string message;
};

// A moving song's clock in the file: its sections in song and file ticks, with file ticks
// enough that each section's song tick is a whole number of them.
struct ExportClock {
  // Sections stand in time order, the first at tick 0 of both clocks. midiOf needs at least one,
  // so exportClock puts in a 4/4 metre when the song has none.
  struct Section {
    uint64_t songTick;
    uint64_t midiTick;
    uint32_t unit;
  };
  uint32_t ticksPerQuarter = 0;
  uint32_t ticksPerBeat = 4;
  std::vector<Section> sections;

  double midiOf(double songTick) const {
    size_t s = 0;
    while (s + 1 < sections.size() && sections[s + 1].songTick <= songTick) ++s;
    // A quarter note is ticksPerBeat * unit / 4 song ticks. With 4 ticks a beat and 480 MIDI ticks
    // a quarter, a song tick is 4 * 480 / (4 * 4) = 120 MIDI ticks in 4/4, and 60 where the unit
    // is 8.
    return sections[s].midiTick + (songTick - sections[s].songTick) * 4.0 * ticksPerQuarter /
                                      (static_cast<double>(ticksPerBeat) * sections[s].unit);
  }
  // Whole song ticks convert exactly; the rounding matters for swung notes, which may fall between
  // two song ticks.
  uint32_t at(double songTick) const { return static_cast<uint32_t>(std::llround(midiOf(songTick))); }
};

// The file header has 15 bits for the ticks of a quarter note.
constexpr uint32_t MOST_TICKS_PER_QUARTER = 32767;
constexpr uint32_t EXPORT_TICKS_PER_QUARTER = 480;

ExportClock exportClock(const CompiledSong& song) {
  ExportClock clock;
  clock.ticksPerBeat = song.ticksPerBeat;
  std::vector<CompiledMetre> metres = song.metres;
  if (metres.empty()) metres.push_back({0, 4, 4});
  uint64_t need = 1;
  for (const CompiledMetre& metre : metres) {
    const uint64_t perQuarter = uint64_t{song.ticksPerBeat} * metre.unit;  // song ticks a quarter, x 4
    // The smallest quarter that makes a song tick of this metre whole: 3 ticks a beat in eighths
    // give 24 / gcd(24, 4) = 6, so a song tick is 4 * 6 / 24 = 1 MIDI tick. The least common
    // multiple then serves all metres at once.
    const uint64_t whole = perQuarter / std::gcd(perQuarter, uint64_t{4});
    need = std::lcm(need, whole);
    if (need > MOST_TICKS_PER_QUARTER) throw Unwritable{"its grid and metres need more than 32,767 MIDI ticks a quarter note"};
  }
  // The largest multiple of `need` up to 480, or `need` itself when it is larger: 4 gives 480, 7
  // gives 476, 500 stays 500.
  uint64_t quarter = need * std::max<uint64_t>(1, EXPORT_TICKS_PER_QUARTER / need);
  clock.ticksPerQuarter = static_cast<uint32_t>(quarter);
  uint64_t songTick = 0, midiTick = 0;
  for (size_t i = 0; i < metres.size(); ++i) {
    if (i) {
      const uint64_t bars = metres[i].bar - metres[i - 1].bar;
      songTick += bars * metres[i - 1].beats * song.ticksPerBeat;
      // The division leaves no remainder, as `quarter` is a multiple of what this unit needs;
      // section starts therefore gather no rounding error.
      midiTick += bars * metres[i - 1].beats * 4 * quarter / metres[i - 1].unit;
    }
    clock.sections.push_back({songTick, midiTick, metres[i].unit});
  }
  return clock;
}

std::vector<uint8_t> tempoBytes(uint32_t microseconds) {
  // The tempo event holds 24 bits, high byte first: 500000 is 07 A1 20 in hexadecimal.
  return {static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
          static_cast<uint8_t>(microseconds)};
}

// The conductor of a moving song: a time signature at each metre, and a tempo at each
// tempo point and metre, and at each beat of a ramp (MIDI has steps only), each the
// time the song takes to its next one.
MidiTrack movingConductor(const CompiledSong& song, const ExportClock& clock, uint64_t songEnd,
                          std::vector<std::string>& reports) {
  std::vector<TempoPoint> points;
  for (const CompiledTempo& tempo : song.tempos)
    points.push_back({tempo.tick, tempo.centiBpm, static_cast<uint8_t>(tempo.ramp ? MOVING_RAMP : MOVING_STEP), 0});
  std::vector<CompiledMetre> compiled = song.metres;
  if (compiled.empty()) compiled.push_back({0, 4, 4});
  std::vector<MetreSection> metres;
  for (const CompiledMetre& metre : compiled) metres.push_back({metre.bar, metre.beats, metre.unit, 0});
  // Has to run before the map is used and before metre.tick is read below. The map works on the
  // storage of these two vectors, so neither may grow from here on.
  setUpTempoMap(points.data(), static_cast<uint32_t>(points.size()), metres.data(),
                static_cast<uint32_t>(metres.size()), song.ticksPerBeat);
  const TempoMap map{points.data(), static_cast<uint32_t>(points.size()), metres.data(),
                     static_cast<uint32_t>(metres.size()), song.ticksPerBeat};
  std::set<uint64_t> breaks;
  size_t ramps = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    breaks.insert(points[i].tick);
    if (points[i].shape != MOVING_RAMP) continue;
    ++ramps;
    // A ramp ends at the point after it, so it cannot be the last one. From tick 0 to 16 with 4
    // ticks a beat this adds 0, 4, 8 and 12; the next point adds 16 itself, and the set drops
    // ticks met twice.
    for (uint64_t tick = points[i].tick; tick < points[i + 1].tick; tick += song.ticksPerBeat) breaks.insert(tick);
  }
  for (const MetreSection& metre : metres) breaks.insert(metre.tick);
  MidiTrack conductor;
  for (const MetreSection& metre : metres) {
    // The time signature stores its unit as a power of two: 8 is written as 3.
    uint8_t power = 0;
    while ((1u << power) < metre.unit) ++power;
    conductor.addMeta(clock.at(static_cast<double>(metre.tick)), META_TIME_SIGNATURE,
                      {static_cast<uint8_t>(metre.beats), power, 24, 8});
  }
  uint32_t last = 0;
  for (auto it = breaks.begin(); it != breaks.end() && *it < std::max<uint64_t>(songEnd, 1); ++it) {
    const uint64_t tick = *it;
    auto next = std::next(it);
    // After the last break the tempo holds, so one beat is enough to measure it.
    const uint64_t until = next == breaks.end() ? tick + song.ticksPerBeat : *next;
    const double seconds = secondsAtTick(map, static_cast<double>(until)) - secondsAtTick(map, static_cast<double>(tick));
    const double quarters = (clock.midiOf(static_cast<double>(until)) - clock.midiOf(static_cast<double>(tick))) /
                            clock.ticksPerQuarter;
    const uint32_t microseconds = stepMicroseconds(seconds, quarters);
    // A break that leaves the tempo as it was writes nothing. The same beats a minute in another
    // unit do change it: 120 beats a minute are 500000 microseconds a quarter in quarters, but
    // 1000000 in eighths.
    if (microseconds == last) continue;
    conductor.addMeta(clock.at(static_cast<double>(tick)), META_TEMPO, tempoBytes(microseconds));
    last = microseconds;
  }
  // Time signatures were added first, so the stable sort keeps them ahead of a tempo at the same
  // tick.
  std::stable_sort(conductor.events.begin(), conductor.events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  if (ramps)
    reports.push_back(std::to_string(ramps) + " tempo ramp" + (ramps > 1 ? "s are" : " is") +
                      " written as a tempo a beat (MIDI holds steps), which the import reads back as the ramp");
  if (song.gain != MOVING_GAIN_UNITY)
    reports.push_back("the song's gain of " + hundredthsText(song.gain / 10) +
                      " has no place in a MIDI file: left out");
  return conductor;
}

// A moving instrument's lanes as controllers (a ramp as the controller steps between its
// points), its notes at their swung times, and its slides as pitch bends.
MidiTrack movingTrack(const CompiledSong& song, size_t i, uint8_t channel, const ExportClock& clock,
                      const std::string& name, std::vector<std::string>& reports) {
  MidiTrack track;
  track.addMeta(0, META_TRACK_NAME, {name.begin(), name.end()});
  const std::vector<CompiledPoint> points = i < song.points.size() ? song.points[i] : std::vector<CompiledPoint>();
  struct Written {
    uint64_t tick;
    uint8_t param;
    uint16_t value;
  };
  std::vector<Written> written;
  for (size_t k = 0; k < points.size(); ++k) {
    const CompiledPoint& point = points[k];
    written.push_back({point.tick, point.param, point.value});
    if (!point.ramp) continue;
    size_t next = k + 1;
    while (next < points.size() && points[next].param != point.param) ++next;
    // Without a later point of its parameter a ramp has no target: only its own value is written,
    // and it holds.
    if (next == points.size()) continue;
    const CompiledPoint& to = points[next];
    uint16_t heard = heardValue(point.param, point.value);
    // The target tick is left out because that point writes itself in its own turn. A ramp from
    // 1000 at tick 0 to 3000 at tick 8 gives 1500 at tick 2, written only if it is heard as a
    // different value from the one before.
    for (uint64_t tick = point.tick + 1; tick < to.tick; ++tick) {
      const double value = point.value + (static_cast<double>(to.value) - point.value) *
                                             static_cast<double>(tick - point.tick) / (to.tick - point.tick);
      const uint16_t now = heardValue(point.param, value);
      if (now == heard) continue;
      written.push_back({tick, point.param, now});
      heard = now;
    }
  }
  // Ramp steps were added lane by lane and have to be woven together by time: the writer remembers
  // the NRPN last selected, so it must meet the values in the order they are sent.
  std::stable_sort(written.begin(), written.end(), [](const Written& a, const Written& b) { return a.tick < b.tick; });
  ControlWriter controls{channel};
  for (const Written& w : written) controls.write(track, clock.at(static_cast<double>(w.tick)), w.param, w.value);

  const std::vector<SongEvent>& events = song.tracks[i];
  int range = ChannelControls::DEFAULT_BEND_RANGE;
  for (const SongEvent& event : events)
    if (event.velocity && event.slideNote) range = std::max(range, std::abs(event.slideNote - event.note));
  size_t tooFar = 0, swung = 0, together = 0;
  // The widest slide sets the range for the whole track: one of 5 semitones makes it 5. One of 60
  // makes it 48, and that slide is then counted in tooFar and left out.
  if (range > ChannelControls::MOST_BEND_RANGE) range = ChannelControls::MOST_BEND_RANGE;
  if (range != ChannelControls::DEFAULT_BEND_RANGE)
    for (uint8_t controller : {CC_RPN_MSB, CC_RPN_LSB})
      track.events.push_back({0, static_cast<uint8_t>(0xB0 | channel), controller, 0, 0, 0, 0});
  if (range != ChannelControls::DEFAULT_BEND_RANGE)
    track.events.push_back({0, static_cast<uint8_t>(0xB0 | channel), CC_DATA_ENTRY, static_cast<uint8_t>(range), 0, 0, 0});
  const uint32_t swing = i < song.swing.size() ? song.swing[i] : 0;
  // Each slide's bends carry its number in `offset`, as its note-on does: a later note-on
  // ends the slide's bends, which the channel's next notes would hear.
  std::vector<MidiEvent> bends, notes;
  // True from a slide's start until a later note-on puts the channel's bend back to the centre.
  bool bent = false;
  int held[128] = {};
  size_t loud = 0;
  uint64_t slideStart = 0, slideUntil = 0;
  uint32_t slides = 0;
  int lastSemitones = 0;
  uint32_t lastTicks = 0;
  for (const SongEvent& event : events) {
    const double swungAt = swungTick(event.tick, song.ticksPerBeat, swing);
    if (swungAt != event.tick) ++swung;
    const uint32_t tick = clock.at(swungAt);
    const uint8_t note = event.note & 0x7F;
    if (event.velocity) {
      // Counts notes that start strictly inside a slide: for one from tick 16 lasting 4 ticks, a
      // note at 18 counts, while those at 16 and 20 do not.
      if (event.tick > slideStart && event.tick < slideUntil) ++together;
      const int semitones = event.slideNote ? event.slideNote - event.note : 0;
      // A chord's notes that slide alike share one bend.
      const bool sameSlide = bent && event.tick == slideStart && semitones == lastSemitones &&
                             event.slideTicks == lastTicks;
      if (bent && !sameSlide) {
        // The centre, 8192, is 0x00 and 0x40 in 7-bit halves. It goes in just before the note-on,
        // and with number 0, so the pass that drops bends leaves it alone.
        notes.push_back({tick, static_cast<uint8_t>(0xE0 | channel), 0, 0x40, 0, 0, 0});
        bent = false;
      }
      uint8_t velocity = event.velocity > 127 ? 127 : event.velocity;
      if (event.velocity > 127) ++loud;
      notes.push_back({tick, static_cast<uint8_t>(0x90 | channel), note, velocity, 0,
                       sameSlide ? slides : 0, 0});
      ++held[note];
      if (!event.slideNote || sameSlide) continue;
      if (std::abs(semitones) > range) {
        ++tooFar;
        continue;
      }
      // Numbers start at 1, as 0 marks a note-on without a slide.
      notes.back().offset = ++slides;
      lastSemitones = semitones;
      lastTicks = event.slideTicks;
      const uint16_t final = bendValue(semitones, range);
      uint16_t last = bendValue(0, range);
      for (uint32_t u = 1; u <= event.slideTicks; ++u) {
        uint16_t value = u == event.slideTicks ? final : bendValue(semitones * static_cast<double>(u) / event.slideTicks, range);
        // Bends that round to the value before are skipped. One that rounds to the final value too
        // early is skipped as well, so the slide arrives exactly on its last tick, where the
        // import reads its length.
        if (value == last || (u < event.slideTicks && value == final)) continue;
        bends.push_back({clock.at(swungAt + u), static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
                         static_cast<uint8_t>(value >> 7), 0, slides, 0});
        last = value;
      }
      bent = true;
      slideStart = event.tick;
      slideUntil = event.tick + event.slideTicks;
      continue;
    }
    // One note-off of the song ends all sounding notes of its pitch, while MIDI wants one for each
    // note-on; a pitch that is not held writes none.
    for (; held[note] > 0; --held[note])
      notes.push_back({tick, static_cast<uint8_t>(0x80 | channel), note, 64, 0, 0, 0});
  }
  // At one tick: controllers, then a slide's last bends, then the notes.
  track.events.insert(track.events.end(), bends.begin(), bends.end());
  track.events.insert(track.events.end(), notes.begin(), notes.end());
  std::stable_sort(track.events.begin(), track.events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  std::vector<MidiEvent> kept;
  uint32_t sliding = 0;
  size_t cut = 0;
  for (MidiEvent& event : track.events) {
    const bool slideBend = (event.status & 0xF0) == 0xE0 && event.offset != 0;
    if ((event.status & 0xF0) == 0x90) sliding = event.offset;
    // A slide of 8 ticks from tick 0 with another note at tick 4 keeps its bends up to tick 4 and
    // loses the later ones. Note-offs leave `sliding` as it is, so a slide goes on through its
    // note's release.
    if (slideBend && event.offset != sliding) {
      ++cut;
      continue;
    }
    event.offset = 0;
    kept.push_back(event);
  }
  track.events = std::move(kept);
  if (cut) together += 1;
  const std::string label = "instrument " + std::to_string(i) + " '" + name + "': ";
  if (loud)
    reports.push_back(label + std::to_string(loud) +
                      " velocities above 127 are written as 127: the file does not give the song back");
  if (swung)
    reports.push_back(label + "its swing is written into " + std::to_string(swung) +
                      " notes' times: the file gives them back on a finer grid, without swing");
  if (tooFar)
    reports.push_back(label + std::to_string(tooFar) + " slides of more than 48 semitones are left out");
  if (together)
    reports.push_back(label + std::to_string(together) +
                      " slides sound with other notes of the instrument, which its channel's bend moves too");
  return track;
}

MidiExport movingFile(const CompiledSong& song) {
  MidiExport result;
  const ExportClock clock = exportClock(song);
  MidiFile file;
  file.format = 1;
  file.ticksPerQuarter = static_cast<int>(clock.ticksPerQuarter);
  // The song ends with its last bar.
  std::vector<CompiledMetre> metres = song.metres;
  if (metres.empty()) metres.push_back({0, 4, 4});
  uint64_t songEnd = 0;
  for (size_t m = 0; m < metres.size(); ++m) {
    // Each metre counts its bars up to the next one or the song's end; one that starts past the
    // end adds nothing. With 4 ticks a beat, 8 bars of 4/4 and 4 of 3/4 make 128 + 48 = 176 ticks.
    const uint64_t last = m + 1 < metres.size() ? std::min<uint64_t>(metres[m + 1].bar, song.bars) : song.bars;
    if (last > metres[m].bar) songEnd += (last - metres[m].bar) * metres[m].beats * song.ticksPerBeat;
  }
  const uint32_t end = clock.at(static_cast<double>(songEnd));
  MidiTrack conductor = movingConductor(song, clock, songEnd, result.reports);
  conductor.endTick = end;
  file.tracks.push_back(conductor);
  for (size_t i = 0; i < song.tracks.size(); ++i) {
    std::string name = i < song.names.size() ? song.names[i] : "";
    if (name.empty()) name = "instrument" + std::to_string(i);
    MidiTrack track = movingTrack(song, i, instrumentChannel(i), clock, name, result.reports);
    // All tracks end with the last bar rather than the last note, so the import, which takes the
    // latest track end, gets silent closing bars back.
    track.endTick = end;
    file.tracks.push_back(std::move(track));
  }
  result.bytes = writeMidiFile(file);
  return result;
}

}  // namespace

uint8_t instrumentChannel(size_t instrument) {
  // Instruments 0 to 8 keep their number, 9 to 14 take channels 10 to 15 (counted from 0), and 15
  // starts over at 0, sharing that channel with instrument 0.
  uint8_t channel = static_cast<uint8_t>(instrument % 15);
  return channel >= MIDI_DRUM_CHANNEL ? channel + 1 : channel;
}

MidiExport exportMovingMidi(const CompiledSong& song) {
  try {
    return movingFile(song);
  } catch (const Unwritable& error) {
    MidiExport refused;
    refused.error = error.message;
    return refused;
  }
}
