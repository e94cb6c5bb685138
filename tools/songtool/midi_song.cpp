#include "midi_song.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "midi_file.h"
#include "player/moving_song_layout.h"
#include "midi_motion.h"
#include "midi_moving_export.h"
#include "midi_tempo_ramp.h"
#include "midi_time.h"
#include "midi_voices.h"
#include "tools/common/song_file.h"
#include "param_values.h"
#include "song_source.h"
#include "synth/params.h"

namespace {

constexpr uint32_t DEFAULT_TEMPO = 500000;  // microseconds per quarter: 120 BPM
constexpr uint32_t MAX_SONG_TICK = 65535u * TICKS_PER_BAR;
constexpr size_t MOVED_LISTED = 8;      // moved notes named one by one per instrument

struct ImportError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw ImportError{message}; }

// A note of the file, in MIDI ticks and then on the song's grid.
struct Note {
  uint32_t midiStart, midiEnd;
  uint32_t start = 0, end = 0;  // song ticks
  int note, velocity, channel, track;
  size_t onIndex, offIndex;  // the order of its note-on and note-off in the file
  int program = -1;          // its channel's program at its note-on (-1: none given)
  int slideNote = 0;         // a slide its channel's bend makes, 0: none
  uint32_t slideTicks = 0;
};

// The library's drum patches for the notes of channel 10 (General MIDI drum map), and
// the pitch each patch is made to sound at.
struct DrumKind {
  const char* name;
  int pitch;
};
constexpr DrumKind DRUM_KINDS[] = {{"kick", 36}, {"snare", 50}, {"hat", 78}, {"crash", 60}};

int drumKindOf(int note) {
  switch (note) {
    case 35: case 36: return 0;
    case 37: case 38: case 39: case 40: return 1;
    case 42: case 44: case 46: return 2;
    case 49: case 51: case 52: case 55: case 57: case 59: return 3;
    default: return -1;
  }
}

// The events a song's instrument holds.
constexpr size_t MAX_INSTRUMENT_EVENTS = 65535;

struct Instrument {
  std::string name;
  int track = -1;     // the file's track it comes from (-1: several)
  int drumKind = -1;  // >= 0: plays one drum patch at its pitch
  bool drums = false;  // channel 10 notes without a library patch of their kind
  std::vector<Note> notes;
  std::string libraryBase;       // "from library:NAME", or
  std::vector<uint8_t> params;   // the bytes of a --patches song
  std::string patchNote;         // a comment on the patch line
  std::vector<MidiControl> controls;  // its channels' mapped controllers, in time order
  std::vector<MidiBend> bends;        // its channels' pitch bends, in time order
  std::vector<LanePoint> points;      // the controllers as automation, on the grid
};

// General MIDI's sixteen families of eight programs: a word for an instrument named by
// its program, and the library patch that plays the family (first found first).
struct ProgramFamily {
  const char* word;
  const char* patches[2];
};
constexpr ProgramFamily PROGRAM_FAMILIES[16] = {
    {"piano", {"keys", nullptr}},          {"chromatic", {"pluck", nullptr}},
    {"organ", {"keys", nullptr}},          {"guitar", {"pluck", nullptr}},
    {"bass", {"lumentide_bass", "bass"}},  {"strings", {"strings", nullptr}},
    {"ensemble", {"strings", nullptr}},    {"brass", {"lead", nullptr}},
    {"reed", {"lead", nullptr}},           {"pipe", {"lumentide_flute", "lead"}},
    {"synth_lead", {"lead", nullptr}},     {"synth_pad", {"lumentide_pad", "strings"}},
    {"synth_fx", {"lumentide_pad", "strings"}}, {"ethnic", {"pluck", nullptr}},
    {"percussive", {"pluck", nullptr}},    {"effects", {"lead", nullptr}},
};
const ProgramFamily& familyOf(int program) { return PROGRAM_FAMILIES[(program & 127) / 8]; }

// Patches that hold chords, tried in turn when an instrument's notes overlap and its
// patch has too few voices for them.
constexpr const char* CHORD_PATCHES[] = {"keys", "strings", "lumentide_pad"};

// The program of an instrument's first note that has one (-1: none).
int programOf(const std::vector<Note>& notes) {
  for (const Note& note : notes)
    if (note.program >= 0 && note.channel != MIDI_DRUM_CHANNEL) return note.program;
  return -1;
}

// A name for notes whose track has none: their program's family, or else their channel.
std::string unnamedName(const std::vector<Note>& notes) {
  int program = programOf(notes);
  if (program >= 0) return familyOf(program).word;
  for (const Note& note : notes)
    if (note.channel != MIDI_DRUM_CHANNEL) return "channel" + std::to_string(note.channel + 1);
  return notes.empty() ? "silent" : "channel" + std::to_string(notes[0].channel + 1);
}

std::string trackLabel(int track, const std::string& name) {
  std::string label = "track " + std::to_string(track + 1);
  if (!name.empty()) label += " '" + name + "'";
  return label;
}

// A word the source takes as a name: letters, digits and '_', not starting with a digit.
std::string sanitize(const std::string& text) {
  std::string name;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
    if (name.size() >= 24) break;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) name = "t" + name;
  return name;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool libraryHas(const MidiImportOptions& options, const std::string& name) {
  std::error_code ignored;
  for (const std::string& folder : options.libraryFolders) {
    if (std::filesystem::is_regular_file(folder + "/" + name + ".patch", ignored)) return true;
  }
  return false;
}

std::string bpmText(uint32_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 60000000.0 / microseconds);
  std::string result = text;
  while (result.back() == '0') result.pop_back();
  if (result.back() == '.') result.pop_back();
  return result;
}

const char* controllerName(int controller) {
  switch (controller) {
    case 0: return "bank select";
    case 1: return "modulation";
    case 2: return "breath";
    case 7: return "volume";
    case 10: return "pan";
    case 11: return "expression";
    case 32: return "bank select, fine";
    case 38: return "data entry, fine";
    case 71: return "resonance";
    case 74: return "cutoff";
    case 91: return "reverb send";
    case 93: return "chorus send";
    case 121: return "reset controllers";
    case 123: return "all notes off";
    default: return nullptr;
  }
}

// What of a track's channel messages the song cannot hold, with their counts: no event
// goes without a word.
void reportLeftOut(const std::string& label, const MidiTrack& track, const ChannelControls& controls,
                   std::vector<std::string>& reports) {
  std::string list;
  auto add = [&](uint32_t count, const std::string& what) {
    if (count) list += (list.empty() ? " " : ", ") + std::to_string(count) + " " + what;
  };
  for (int c = 0; c < 128; ++c) {
    const char* known = controllerName(c);
    add(track.controllerCounts[c],
        "of controller " + std::to_string(c) + (known ? std::string(" (") + known + ")" : ""));
  }
  add(controls.otherDataEntries, "data entries of parameter numbers that drive no stored byte");
  add(controls.unusedBytes, "NRPN entries of stored bytes that have no use");
  add(track.aftertouches, "aftertouch");
  add(track.systemExclusives, "system exclusive messages");
  if (!list.empty())
    reports.push_back(label + ": left out, as a song has no place for them:" + list);
}

struct FileNotes {
  std::vector<std::vector<Note>> byTrack;
  std::vector<std::vector<MidiControl>> controlsByTrack;
  std::vector<std::vector<MidiBend>> bendsByTrack;
  std::vector<std::string> trackNames;
  uint32_t endTick = 0;  // the last end-of-track
};

// Each track's events go once its notes are gathered, so the two are never all held at
// once.
FileNotes collectNotes(MidiFile& file, std::vector<std::string>& reports) {
  FileNotes notes;
  size_t onCount = 0, offCount = 0;
  for (size_t t = 0; t < file.tracks.size(); ++t) {
    MidiTrack& track = file.tracks[t];
    std::string name;
    bool named = false;
    std::map<int, std::deque<Note>> held;  // channel x 128 + pitch -> sounding, oldest first
    // Notes released while their channel's sustain pedal is down: they sound on until
    // the pedal lifts or their key is struck again.
    std::map<int, std::deque<Note>> sustained;
    bool pedal[16] = {};
    int program[16];
    std::fill(std::begin(program), std::end(program), -1);
    ChannelControls controls;
    std::vector<MidiControl> controlPoints;
    std::vector<MidiBend> bends;
    std::vector<Note> done;
    size_t strayOffs = 0, pedalled = 0;
    auto endNote = [&](Note note, uint32_t tick) {
      note.midiEnd = tick;
      note.offIndex = offCount++;
      done.push_back(note);
    };
    for (const MidiEvent& event : track.events) {
      if (event.status == 0xFF) {
        if (event.meta == META_TRACK_NAME && !named) {
          name.assign(track.payloadOf(event).begin(), track.payloadOf(event).end());
          named = true;
        } else if (event.meta == META_INSTRUMENT_NAME && name.empty()) {
          // Named by its instrument only (as some notation programs write them).
          name.assign(track.payloadOf(event).begin(), track.payloadOf(event).end());
        }
        continue;
      }
      int kind = event.status & 0xF0;
      int channel = event.status & 0x0F;
      if (kind == 0xC0) {
        program[channel] = event.data1;
        continue;
      }
      if (kind == 0xE0) {
        bends.push_back({event.tick, static_cast<uint8_t>(channel),
                         static_cast<int16_t>((event.data2 << 7 | event.data1) - 8192), controls.range(channel)});
        continue;
      }
      if (kind == 0xB0) {
        if (event.data1 != CC_SUSTAIN) {
          controls.take(event, static_cast<int>(t), controlPoints);
          continue;
        }
        pedal[channel] = event.data2 >= 64;
        if (pedal[channel]) continue;
        for (auto& entry : sustained) {
          if (entry.first / 128 != channel) continue;
          for (const Note& note : entry.second) endNote(note, event.tick);
          entry.second.clear();
        }
        continue;
      }
      int key = channel * 128 + event.data1;
      if (kind == 0x90 && event.data2 > 0) {
        // Struck again: the pedal no longer holds the key's earlier notes.
        auto pending = sustained.find(key);
        if (pending != sustained.end()) {
          for (const Note& note : pending->second) endNote(note, event.tick);
          pending->second.clear();
        }
        Note note{event.tick, 0, 0, 0, event.data1, event.data2, channel, static_cast<int>(t),
                  onCount++, 0, program[channel]};
        held[key].push_back(note);
        continue;
      }
      auto found = held.find(key);
      if (found == held.end() || found->second.empty()) {
        ++strayOffs;
        continue;
      }
      // Each note-off ends the oldest sounding note of its key.
      Note note = found->second.front();
      found->second.pop_front();
      if (pedal[channel]) {
        sustained[key].push_back(note);
        ++pedalled;
        continue;
      }
      endNote(note, event.tick);
    }
    size_t unended = 0;
    const uint32_t endTick = track.endTick;
    for (auto& entry : held) {
      for (const Note& note : entry.second) {
        endNote(note, endTick > note.midiStart ? endTick : note.midiStart);
        ++unended;
      }
    }
    for (auto& entry : sustained)
      for (const Note& note : entry.second) endNote(note, endTick > note.midiStart ? endTick : note.midiStart);
    std::string label = trackLabel(static_cast<int>(t), name);
    if (pedalled)
      reports.push_back(label + ": " + std::to_string(pedalled) +
                        " notes held by the sustain pedal past their note-off, to the pedal's "
                        "lifting or their next strike");
    reportLeftOut(label, track, controls, reports);
    if (unended)
      reports.push_back(label + ": " + std::to_string(unended) +
                        " notes without a note-off end with the track");
    if (strayOffs)
      reports.push_back(label + ": " + std::to_string(strayOffs) +
                        " note-offs without a sounding note are ignored");
    std::stable_sort(done.begin(), done.end(),
                     [](const Note& a, const Note& b) { return a.onIndex < b.onIndex; });
    notes.byTrack.push_back(std::move(done));
    notes.controlsByTrack.push_back(std::move(controlPoints));
    notes.bendsByTrack.push_back(std::move(bends));
    notes.trackNames.push_back(name);
    notes.endTick = std::max(notes.endTick, track.endTick);
    std::vector<MidiEvent>().swap(track.events);
  }
  return notes;
}

// The file's tempo events in time order, and where it sets a quarter note of no time.
struct FileTempos {
  struct Change {
    uint32_t tick;
    uint32_t microseconds;
  };
  std::vector<Change> changes;
  std::vector<uint32_t> zeroTempos;
  // More than one tempo: the song needs a tempo map.
  bool changing() const {
    for (const Change& change : changes)
      if (change.microseconds != changes[0].microseconds) return true;
    return false;
  }
};

FileTempos tempoEvents(const MidiFile& file) {
  FileTempos tempos;
  for (const MidiTrack& track : file.tracks) {
    for (const MidiEvent& event : track.events) {
      if (event.status != 0xFF || event.meta != META_TEMPO) continue;
      const std::vector<uint8_t>& payload = track.payloadOf(event);
      if (payload.size() != 3) continue;
      uint32_t value = uint32_t{payload[0]} << 16 | uint32_t{payload[1]} << 8 | payload[2];
      if (value) tempos.changes.push_back({event.tick, value});
      else tempos.zeroTempos.push_back(event.tick);
    }
  }
  std::stable_sort(tempos.changes.begin(), tempos.changes.end(),
                   [](const FileTempos::Change& a, const FileTempos::Change& b) { return a.tick < b.tick; });
  std::sort(tempos.zeroTempos.begin(), tempos.zeroTempos.end());
  return tempos;
}

// What every import says of the file's tempos: those of no time, none at all, a first
// one after the start (which the song plays from its start).
void reportTempoStart(const FileTempos& tempos, const SongTime& time, std::vector<std::string>& reports) {
  // A quarter note of no time is no speed at all: said, and left out.
  if (!tempos.zeroTempos.empty())
    reports.push_back(std::to_string(tempos.zeroTempos.size()) + " tempo" +
                      (tempos.zeroTempos.size() > 1 ? "s" : "") +
                      " of 0 microseconds a quarter note (the first at bar " +
                      time.barBeat(time.toSong(tempos.zeroTempos[0])) + ") left out: no song plays that fast");
  if (tempos.changes.empty()) {
    reports.push_back(tempos.zeroTempos.empty() ? "no tempo in the file: 120 BPM, MIDI's default"
                                                : "no other tempo in the file: 120 BPM, MIDI's default");
  } else if (tempos.changes[0].tick) {
    reports.push_back("the first tempo comes at bar " + time.barBeat(time.toSong(tempos.changes[0].tick)) +
                      ": the song plays at it from the start");
  }
}

// The one tempo of a first-version song: the file's first.
uint32_t firstTempo(const FileTempos& tempos) {
  return tempos.changes.empty() ? DEFAULT_TEMPO : tempos.changes[0].microseconds;
}

constexpr double CENTI_MINUTE_US = 6e9;  // microseconds a minute, times 100
constexpr uint32_t MOST_CENTI_BPM = 65535;

// The song's tempo map: the file's tempos, and a point where a time signature changes
// the beat's unit (the song's tempo counts the section's beats), each on the tick of the
// song's grid nearest to it. A tempo outside the song's 0.01..655.35 beats a minute refuses the file.
std::vector<SongTempo> songTempos(const FileTempos& tempos, const SongTime& time,
                                  std::vector<std::string>& reports) {
  std::vector<uint32_t> ticks;
  for (const FileTempos::Change& change : tempos.changes) ticks.push_back(change.tick);
  for (const MidiMetre& metre : time.metres) ticks.push_back(metre.midiTick);
  std::sort(ticks.begin(), ticks.end());
  std::vector<SongTempo> points;
  size_t next = 0, moved = 0;
  std::string firstMoved;
  uint32_t microseconds = firstTempo(tempos);
  for (uint32_t tick : ticks) {
    while (next < tempos.changes.size() && tempos.changes[next].tick <= tick)
      microseconds = tempos.changes[next++].microseconds;
    const uint32_t songTick = time.toSong(tick);
    const MidiMetre& metre = time.metreOfSong(songTick);
    const double centi = CENTI_MINUTE_US * metre.unit / (4.0 * microseconds);
    const long rounded = std::lround(centi);
    if (rounded < 1 || rounded > static_cast<long>(MOST_CENTI_BPM))
      fail("the tempo at bar " + time.barBeat(songTick) + ", " + bpmText(microseconds) +
           " quarter notes a minute (" + std::to_string(microseconds) +
           " microseconds each), is outside a song's 0.01..655.35 beats a minute");
    if (time.midiOf(songTick) != tick && moved++ == 0) firstMoved = time.barBeat(songTick);
    const uint32_t at = points.empty() ? 0 : songTick;
    if (!points.empty() && points.back().tick == at) {
      points.back().centiBpm = static_cast<uint32_t>(rounded);
      if (points.size() > 1 && points[points.size() - 2].centiBpm == points.back().centiBpm) points.pop_back();
    } else if (points.empty() || points.back().centiBpm != static_cast<uint32_t>(rounded)) {
      points.push_back({at, static_cast<uint32_t>(rounded)});
    }
  }
  if (moved)
    reports.push_back(std::to_string(moved) + " tempo change" + (moved > 1 ? "s" : "") +
                      " off the song's grid moved to its nearest tick (the first to bar " + firstMoved + ")");
  // A ritardando or accelerando written as a tempo a beat, as the export writes a ramp.
  std::vector<SongTempoEvent> events;
  for (const FileTempos::Change& change : tempos.changes) {
    const uint32_t songTick = events.empty() ? 0 : time.toSong(change.tick);
    const bool onGrid = events.empty() || time.midiOf(songTick) == change.tick;
    if (!events.empty() && events.back().tick == songTick) events.pop_back();
    events.push_back({songTick, change.microseconds, onGrid});
  }
  if (const size_t ramps = findTempoRamps(points, events, time)) {
    const SongTempo& first = *std::find_if(points.begin(), points.end(), [](const SongTempo& p) { return p.ramp; });
    reports.push_back(std::to_string(ramps) + (ramps > 1 ? " runs" : " run") +
                      " of a tempo a beat that a tempo ramp gives to the microsecond became " +
                      (ramps > 1 ? "ramps" : "a ramp") + " (the first from bar " + time.barBeat(first.tick) + ")");
  }
  if (points.size() > MOVING_TEMPO_POINTS_MAX)
    fail("the tempo map holds " + std::to_string(points.size()) + " tempos, more than a song's " +
         std::to_string(MOVING_TEMPO_POINTS_MAX));
  return points;
}

// Groups the notes into instruments: per track (or per channel), with the drums of
// channel 10 split by kind onto the library's drum patches.
std::vector<Instrument> groupInstruments(const MidiFile& file, FileNotes& notes,
                                         const MidiImportOptions& options,
                                         std::vector<std::string>& reports) {
  // The kind's own patch, or else Lumentide's of the kind.
  std::string patchOfKind[std::size(DRUM_KINDS)];
  for (size_t k = 0; k < std::size(DRUM_KINDS); ++k) {
    for (std::string name : {std::string(DRUM_KINDS[k].name), "lumentide_" + std::string(DRUM_KINDS[k].name)}) {
      if (patchOfKind[k].empty() && libraryHas(options, name)) patchOfKind[k] = name;
    }
  }

  std::vector<Instrument> instruments;
  // One group of notes (a track or a channel) into its instrument and its drums.
  auto addGroup = [&](const std::string& name, int track, const std::vector<Note>& group,
                      const std::vector<MidiControl>& controls, const std::vector<MidiBend>& bends,
                      bool keepEmpty) {
    Instrument melodic;
    melodic.name = name;
    melodic.track = track;
    std::vector<Instrument> drums(std::size(DRUM_KINDS) + 1);
    for (size_t k = 0; k < drums.size(); ++k) {
      drums[k].track = track;
      if (k < std::size(DRUM_KINDS)) {
        drums[k].drumKind = static_cast<int>(k);
        drums[k].libraryBase = patchOfKind[k];
        drums[k].name = name + "_" + DRUM_KINDS[k].name;
      } else {
        drums[k].drums = true;
        drums[k].name = name + "_drums";
      }
    }
    for (const Note& note : group) {
      if (note.channel != MIDI_DRUM_CHANNEL) {
        melodic.notes.push_back(note);
        continue;
      }
      int kind = drumKindOf(note.note);
      if (kind >= 0 && !patchOfKind[kind].empty()) {
        Note drum = note;
        drum.note = DRUM_KINDS[kind].pitch;
        drums[static_cast<size_t>(kind)].notes.push_back(drum);
      } else {
        drums.back().notes.push_back(note);
      }
    }
    // Controllers and bends go with the notes of their channel: channel 10's to its drums.
    for (const MidiControl& control : controls) {
      if (control.channel != MIDI_DRUM_CHANNEL) {
        melodic.controls.push_back(control);
        continue;
      }
      for (Instrument& drum : drums) drum.controls.push_back(control);
    }
    for (const MidiBend& bend : bends) {
      if (bend.channel != MIDI_DRUM_CHANNEL) {
        melodic.bends.push_back(bend);
        continue;
      }
      for (Instrument& drum : drums) drum.bends.push_back(bend);
    }
    if (!melodic.notes.empty() || (keepEmpty && group.empty())) instruments.push_back(std::move(melodic));
    for (Instrument& drum : drums) {
      if (!drum.notes.empty()) instruments.push_back(std::move(drum));
    }
  };

  if (options.byChannel) {
    // A channel's notes but the drums' are one instrument: one that holds more than a
    // song's instrument plays is refused before its notes are copied.
    size_t perChannel[16] = {};
    for (const auto& track : notes.byTrack)
      for (const Note& note : track) ++perChannel[note.channel];
    for (int channel = 0; channel < 16; ++channel) {
      if (channel == MIDI_DRUM_CHANNEL || perChannel[channel] * 2 <= MAX_INSTRUMENT_EVENTS) continue;
      fail("channel " + std::to_string(channel + 1) + " of the file: " + std::to_string(perChannel[channel]) +
           " notes, more than an instrument of a song plays (" + std::to_string(MAX_INSTRUMENT_EVENTS / 2) +
           ": " + std::to_string(MAX_INSTRUMENT_EVENTS) + " events)");
    }
    for (int channel = 0; channel < 16; ++channel) {
      std::vector<Note> group;
      int firstTrack = -1;
      for (const auto& track : notes.byTrack) {
        for (const Note& note : track) {
          if (note.channel != channel) continue;
          if (firstTrack < 0) firstTrack = note.track;
          group.push_back(note);
        }
      }
      if (group.empty()) continue;
      std::vector<MidiControl> controls;
      std::vector<MidiBend> bends;
      for (size_t t = 0; t < notes.byTrack.size(); ++t) {
        for (const MidiControl& control : notes.controlsByTrack[t])
          if (control.channel == channel) controls.push_back(control);
        for (const MidiBend& bend : notes.bendsByTrack[t])
          if (bend.channel == channel) bends.push_back(bend);
      }
      std::stable_sort(controls.begin(), controls.end(),
                       [](const MidiControl& a, const MidiControl& b) { return a.midiTick < b.midiTick; });
      std::stable_sort(bends.begin(), bends.end(),
                       [](const MidiBend& a, const MidiBend& b) { return a.midiTick < b.midiTick; });
      std::stable_sort(group.begin(), group.end(),
                       [](const Note& a, const Note& b) { return a.onIndex < b.onIndex; });
      std::string base = sanitize(notes.trackNames[static_cast<size_t>(firstTrack)]);
      std::string name = base.empty() ? unnamedName(group) : base + "_ch" + std::to_string(channel + 1);
      if (base.empty() && name.rfind("channel", 0) != 0) name += "_ch" + std::to_string(channel + 1);
      addGroup(name, -1, group, controls, bends, false);
    }
  } else {
    for (size_t t = 0; t < notes.byTrack.size(); ++t) {
      const std::vector<Note>& group = notes.byTrack[t];
      // A track without notes keeps its slot when it is named (a silent instrument),
      // except the first track of a format-1 file: the conductor, tempo and meter only.
      bool conductor = file.format == 1 && t == 0;
      bool keepEmpty = !conductor && !notes.trackNames[t].empty();
      std::string name = sanitize(notes.trackNames[t]);
      if (name.empty()) name = unnamedName(group);
      addGroup(name, static_cast<int>(t), group, notes.controlsByTrack[t], notes.bendsByTrack[t], keepEmpty);
      if (group.empty() && !keepEmpty &&
          (!notes.controlsByTrack[t].empty() || !notes.bendsByTrack[t].empty()))
        reports.push_back(trackLabel(static_cast<int>(t), notes.trackNames[t]) + ": " +
                          std::to_string(notes.controlsByTrack[t].size()) + " controller values and " +
                          std::to_string(notes.bendsByTrack[t].size()) +
                          " pitch bends left out: the track plays no notes for them to move");
      std::vector<Note>().swap(notes.byTrack[t]);  // its instruments hold the notes now
    }
  }

  size_t drumNotes = 0;
  for (const Instrument& instrument : instruments) {
    if (instrument.drums) drumNotes += instrument.notes.size();
  }
  if (drumNotes) {
    reports.push_back(std::to_string(drumNotes) +
                      " drum notes of channel 10 have no drum patch of their kind in the "
                      "library: they stay at their pitch in a *_drums instrument");
  }
  if (instruments.size() > static_cast<size_t>(MAX_SONG_INSTRUMENTS)) {
    const Instrument& extra = instruments[MAX_SONG_INSTRUMENTS];
    std::string from = extra.track >= 0
                           ? trackLabel(extra.track, notes.trackNames[static_cast<size_t>(extra.track)])
                           : "instrument '" + extra.name + "'";
    fail(std::to_string(instruments.size()) + " instruments, more than a song's " +
         std::to_string(MAX_SONG_INSTRUMENTS) + ": the 33rd comes from " + from);
  }
  // Names are unique, so patches, tracks and patterns can go by them.
  std::set<std::string> taken;
  for (Instrument& instrument : instruments) {
    std::string name = instrument.name;
    for (int n = 2; taken.count(name); ++n) name = instrument.name + "_" + std::to_string(n);
    instrument.name = name;
    taken.insert(name);
  }
  return instruments;
}

// Moves the notes onto the grid; drops notes 0 (the song's notes are 1..127).
void quantize(std::vector<Instrument>& instruments, const SongTime& time, uint64_t lastTick,
              std::vector<std::string>& reports) {
  const int ticksPerQuarter = time.ticksPerQuarter;
  for (Instrument& instrument : instruments) {
    std::vector<Note> kept;
    struct Move {
      uint32_t ticks;  // MIDI ticks, the larger of its start's and its end's move
      std::string what;
    };
    std::vector<Move> moved;
    size_t zeros = 0;
    for (Note note : instrument.notes) {
      if (note.note == 0) {
        ++zeros;
        continue;
      }
      note.start = time.toSong(note.midiStart);
      note.end = time.toSong(note.midiEnd);
      if (note.end > lastTick) {
        fail("instrument '" + instrument.name + "': a note at MIDI tick " +
             std::to_string(note.midiStart) + " ends after bar 65535, the song's last");
      }
      bool shifted = time.midiOf(note.start) != note.midiStart || time.midiOf(note.end) != note.midiEnd;
      if (note.end <= note.start) {
        note.end = note.start + 1;  // the shortest note the grid holds
        shifted = true;
      }
      if (shifted) {
        auto distance = [&](uint32_t midi, uint32_t grid) {
          const uint64_t exact = static_cast<uint64_t>(time.midiOf(grid));
          return static_cast<uint32_t>(exact > midi ? exact - midi : midi - exact);
        };
        moved.push_back({std::max(distance(note.midiStart, note.start), distance(note.midiEnd, note.end)),
                         time.barBeat(note.start) + " " + noteName(note.note)});
      }
      kept.push_back(note);
    }
    instrument.notes = std::move(kept);
    if (zeros) {
      reports.push_back("instrument '" + instrument.name + "': " + std::to_string(zeros) +
                        " notes of MIDI note 0 are left out (a song's notes are 1..127)");
    }
    if (!moved.empty()) {
      // The largest moves are the ones a listener hears: they come first, by how far.
      std::stable_sort(moved.begin(), moved.end(),
                       [](const Move& a, const Move& b) { return a.ticks > b.ticks; });
      std::string list;
      for (size_t k = 0; k < moved.size() && k < MOVED_LISTED; ++k)
        list += (list.empty() ? "" : ", ") + moved[k].what + " by " + std::to_string(moved[k].ticks);
      if (moved.size() > MOVED_LISTED) list += ", ...";
      reports.push_back("instrument '" + instrument.name + "': " + std::to_string(moved.size()) +
                        " notes moved onto the " +
                        (time.ticksPerBeat == 4 && time.plain() ? std::string("sixteenth grid")
                                                                : "grid of " + std::to_string(time.ticksPerBeat) +
                                                                      " ticks a beat") +
                        " (by up to " +
                        std::to_string(moved[0].ticks) + " of " + std::to_string(ticksPerQuarter) +
                        " ticks a quarter), the largest first: " + list);
    }
  }
}

// Notes of one pitch that overlap end together, at the latest end among them: a
// note-off releases every voice of its note.
void endOverlapsTogether(Instrument& instrument, const SongTime& time, std::vector<std::string>& reports) {
  std::map<int, std::vector<size_t>> byPitch;
  for (size_t i = 0; i < instrument.notes.size(); ++i) byPitch[instrument.notes[i].note].push_back(i);
  size_t groups = 0;
  std::string first;
  for (auto& entry : byPitch) {
    std::vector<size_t>& order = entry.second;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return instrument.notes[a].start < instrument.notes[b].start;
    });
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      uint32_t end = instrument.notes[order[i]].end;
      while (j < order.size() && instrument.notes[order[j]].start < end) {
        end = std::max(end, instrument.notes[order[j]].end);
        ++j;
      }
      bool changed = false;
      for (size_t k = i; k < j; ++k) {
        Note& note = instrument.notes[order[k]];
        changed = changed || note.end != end;
        note.end = end;
      }
      if (changed) {
        if (!groups++)
          first = noteName(entry.first) + " at bar " + time.barBeat(instrument.notes[order[i]].start);
      }
      i = j;
    }
  }
  if (groups) {
    reports.push_back("instrument '" + instrument.name + "': " + std::to_string(groups) +
                      " times notes of one pitch overlap and now end together (first " + first +
                      ")");
  }
}

// The tick after a note's start where its slide first moves the channel's bend, as the
// export writes it: a long slide of a small interval stays on the centre for a while.
uint32_t firstSlideStep(int semitones, uint32_t ticks, int range) {
  const uint16_t centre = bendValue(0, range);
  uint32_t u = 1;
  while (u < ticks && bendValue(semitones * static_cast<double>(u) / ticks, range) == centre) ++u;
  return u;
}

// Each instrument's controllers as automation lanes, and its bends as slides of the
// notes they bend from the centre to a whole semitone; what makes no slide is said, and
// the slides that start before their bend (a song's slide starts with its note).
void addMotion(std::vector<Instrument>& instruments, const SongTime& time, std::vector<std::string>& reports) {
  for (Instrument& instrument : instruments) {
    instrument.points = lanePoints(instrument.controls, time);
    if (instrument.points.size() > MOVING_POINTS_MAX)
      fail("instrument '" + instrument.name + "': " + std::to_string(instrument.points.size()) +
           " automation points from its controllers, more than a song's track holds (" +
           std::to_string(MOVING_POINTS_MAX) + ")");
    std::vector<MidiControl>().swap(instrument.controls);
    if (instrument.bends.empty()) continue;
    std::vector<MidiBend> byChannel[16];
    for (const MidiBend& bend : instrument.bends) byChannel[bend.channel].push_back(bend);
    size_t slides = 0, bent = 0;
    struct Late {
      uint32_t ticks;  // song ticks the slide starts before its bend
      std::string what;
    };
    std::vector<Late> late;
    std::vector<uint32_t> starts[16];
    for (const Note& note : instrument.notes) starts[note.channel].push_back(note.midiStart);
    for (std::vector<uint32_t>& list : starts) std::sort(list.begin(), list.end());
    for (Note& note : instrument.notes) {
      if (instrument.drumKind >= 0 || instrument.drums) break;
      const std::vector<uint32_t>& list = starts[note.channel];
      auto next = std::upper_bound(list.begin(), list.end(), note.midiStart);
      const uint32_t until = next == list.end() ? UINT32_MAX : std::max(*next, note.midiEnd);
      const BendSlide slide = slideOfBends(byChannel[note.channel], note.midiStart, until);
      const int target = note.note + slide.semitones;
      const uint32_t reached = time.toSong(slide.reachedTick);
      if (slide.semitones && target >= 1 && target <= 127 && reached - note.start <= 65535) {
        note.slideNote = target;
        note.slideTicks = std::max<uint32_t>(1, reached - note.start);
        ++slides;
        const uint32_t moved = time.toSong(slide.movedTick) - note.start;
        if (moved > firstSlideStep(slide.semitones, note.slideTicks, slide.range))
          late.push_back({moved, time.barBeat(note.start) + " " + noteName(note.note)});
      } else if (slide.bent || slide.semitones) {
        ++bent;
      }
    }
    std::string said = "instrument '" + instrument.name + "': " + std::to_string(instrument.bends.size()) +
                       " pitch bends (range +-" + std::to_string(instrument.bends.back().range) + " semitones)";
    const std::string why = " (a slide goes from the note's start at its own pitch to a whole semitone)";
    if (slides) said += " make slides of " + std::to_string(slides) + " notes";
    if (slides && bent) said += "; the bends of " + std::to_string(bent) + " notes are left out" + why;
    if (!slides && bent) said += " are left out: those of " + std::to_string(bent) + " notes make no slide" + why;
    if (!slides && !bent) said += " fall between notes and are left out";
    if (instrument.drumKind >= 0 || instrument.drums) said = "instrument '" + instrument.name + "': " +
        std::to_string(instrument.bends.size()) + " pitch bends of drums are left out";
    reports.push_back(said);
    if (!late.empty()) {
      std::stable_sort(late.begin(), late.end(), [](const Late& a, const Late& b) { return a.ticks > b.ticks; });
      std::string list;
      for (size_t k = 0; k < late.size() && k < MOVED_LISTED; ++k)
        list += (list.empty() ? "" : ", ") + late[k].what + " by " + std::to_string(late[k].ticks);
      if (late.size() > MOVED_LISTED) list += ", ...";
      reports.push_back("instrument '" + instrument.name + "': " + std::to_string(late.size()) +
                        (late.size() > 1 ? " bends start" : " bend starts") +
                        " after its note, and a song's slide starts with its note: moved to the note's start "
                        "(by up to " + std::to_string(late[0].ticks) + " ticks), the largest first: " + list);
    }
    std::vector<MidiBend>().swap(instrument.bends);
  }
}

bool anyMotion(const std::vector<Instrument>& instruments) {
  for (const Instrument& instrument : instruments) {
    if (!instrument.points.empty()) return true;
    for (const Note& note : instrument.notes)
      if (note.slideNote) return true;
  }
  return false;
}

// The order the notes are written in. The compiled song sends the note-ons of one tick
// in the order their notes are written, and the note-offs of one tick in the order of
// the first written note of each pitch ending there (one note-off ends them all), so the
// written order follows the file's note-ons of each tick and its note-offs of each tick
// where it can; otherwise the notes keep their time order.
std::vector<Note> orderNotes(const std::vector<Note>& notes) {
  size_t n = notes.size();
  std::vector<size_t> byStart(n), byEnd(n);
  for (size_t i = 0; i < n; ++i) byStart[i] = byEnd[i] = i;
  std::stable_sort(byStart.begin(), byStart.end(), [&](size_t a, size_t b) {
    return notes[a].start != notes[b].start ? notes[a].start < notes[b].start
                                            : notes[a].onIndex < notes[b].onIndex;
  });
  std::stable_sort(byEnd.begin(), byEnd.end(), [&](size_t a, size_t b) {
    return notes[a].end != notes[b].end ? notes[a].end < notes[b].end
                                        : notes[a].offIndex < notes[b].offIndex;
  });
  // rank: the plain order; waiting: what must be placed first.
  std::vector<size_t> rank(n);
  for (size_t r = 0; r < n; ++r) rank[byStart[r]] = r;
  std::vector<int> waiting(n, 0);
  std::vector<std::vector<size_t>> unlocks(n);  // placing i lets these go
  for (size_t r = 1; r < n; ++r) {
    size_t a = byStart[r - 1], b = byStart[r];
    if (notes[a].start == notes[b].start) {
      unlocks[a].push_back(b);
      ++waiting[b];
    }
  }
  // The notes ending at one tick, by pitch in the order of their first note-off: a
  // pitch's notes wait until some note of the pitch before is placed.
  struct Group {
    std::vector<size_t> members;
    size_t next = SIZE_MAX;  // the group after it at the same tick
  };
  std::vector<Group> groups;
  std::vector<size_t> groupOf(n);
  for (size_t i = 0; i < n;) {
    size_t j = i;
    std::map<int, size_t> ofPitch;
    size_t previous = SIZE_MAX;
    while (j < n && notes[byEnd[j]].end == notes[byEnd[i]].end) {
      size_t note = byEnd[j++];
      auto found = ofPitch.find(notes[note].note);
      if (found == ofPitch.end()) {
        found = ofPitch.emplace(notes[note].note, groups.size()).first;
        groups.emplace_back();
        if (previous != SIZE_MAX) groups[previous].next = found->second;
        previous = found->second;
      }
      groups[found->second].members.push_back(note);
      groupOf[note] = found->second;
    }
    i = j;
  }
  for (const Group& group : groups) {
    if (group.next == SIZE_MAX) continue;
    for (size_t member : groups[group.next].members) ++waiting[member];
  }
  std::vector<bool> groupDone(groups.size(), false), placed(n, false);
  std::set<std::pair<size_t, size_t>> ready, remaining;  // (rank, note)
  for (size_t i = 0; i < n; ++i) {
    remaining.insert({rank[i], i});
    if (!waiting[i]) ready.insert({rank[i], i});
  }
  std::vector<Note> ordered;
  auto release = [&](size_t i) {
    if (--waiting[i] == 0 && !placed[i]) ready.insert({rank[i], i});
  };
  while (!remaining.empty()) {
    // When the two orders disagree, nothing is ready: the plain order goes on.
    size_t pick = ready.empty() ? remaining.begin()->second : ready.begin()->second;
    ready.erase({rank[pick], pick});
    remaining.erase({rank[pick], pick});
    placed[pick] = true;
    ordered.push_back(notes[pick]);
    for (size_t next : unlocks[pick]) release(next);
    size_t group = groupOf[pick];
    if (!groupDone[group]) {
      groupDone[group] = true;
      if (groups[group].next != SIZE_MAX)
        for (size_t member : groups[groups[group].next].members) release(member);
    }
  }
  return ordered;
}

// The events the compiler makes of notes written in this order, as (tick, note,
// velocity): note-offs before note-ons at a tick, one note-off for a pitch's notes.
std::vector<std::tuple<uint32_t, int, int>> compiledOrder(const std::vector<Note>& notes) {
  struct Edge {
    uint32_t tick;
    bool on;
    size_t note;
  };
  std::vector<Edge> edges;
  for (size_t i = 0; i < notes.size(); ++i) {
    edges.push_back({notes[i].start, true, i});
    edges.push_back({notes[i].end, false, i});
  }
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return a.tick != b.tick ? a.tick < b.tick : !a.on && b.on;
  });
  std::vector<std::tuple<uint32_t, int, int>> events;
  std::map<int, int> held;
  for (const Edge& edge : edges) {
    const Note& note = notes[edge.note];
    if (edge.on) {
      ++held[note.note];
      events.emplace_back(edge.tick, note.note, note.velocity);
    } else if (held[note.note]) {
      held[note.note] = 0;
      events.emplace_back(edge.tick, note.note, 0);
    }
  }
  return events;
}

// The most notes of an instrument that sound at once, on the song's grid.
int mostAtOnce(const std::vector<Note>& notes) {
  std::vector<std::pair<uint32_t, int>> edges;  // (tick, +1 or -1), ends first at a tick
  for (const Note& note : notes) {
    edges.emplace_back(note.start, 1);
    edges.emplace_back(note.end, -1);
  }
  std::sort(edges.begin(), edges.end());
  int sounding = 0, most = 0;
  for (const auto& edge : edges) most = std::max(most, sounding += edge.second);
  return most;
}

int libraryVoices(const MidiImportOptions& options, const std::string& name) {
  return libraryPatchVoices(options.libraryFolders, name);
}

// Notes that overlap need a patch of voices enough: a one-voice patch would glide from
// each note of a chord to the next. The library's chord patches are tried in turn.
void giveVoicesEnough(Instrument& instrument, const MidiImportOptions& options,
                      std::vector<std::string>& reports) {
  const int needed = std::min(mostAtOnce(instrument.notes), mostPatchVoices());
  const int has = libraryVoices(options, instrument.libraryBase);
  if (needed <= 1 || has >= needed) return;
  std::string best = instrument.libraryBase;
  int bestVoices = has;
  for (const char* pick : CHORD_PATCHES) {
    if (bestVoices >= needed || !libraryHas(options, pick)) continue;
    int voices = libraryVoices(options, pick);
    if (voices > bestVoices) {
      best = pick;
      bestVoices = voices;
    }
  }
  if (best == instrument.libraryBase) return;
  reports.push_back("instrument '" + instrument.name + "': up to " + std::to_string(needed) +
                    " notes at once, more than the " + std::to_string(has) + " voice" +
                    (has > 1 ? "s" : "") + " of " +
                    (instrument.libraryBase.empty() ? std::string("a neutral patch")
                                                    : "library:" + instrument.libraryBase) +
                    ": it plays library:" + best + " (" + std::to_string(bestVoices) + " voices)");
  instrument.libraryBase = best;
  instrument.patchNote = "voices for " + std::to_string(needed) + " notes at once";
}

// Each instrument's patch: by name from --patches, the drum kind's library patch, by slot
// from --patches, a library patch of its name, or one for its range.
void choosePatches(std::vector<Instrument>& instruments, const MidiImportOptions& options,
                   std::vector<std::string>& reports) {
  std::vector<bool> used(options.patches.size(), false);
  std::vector<bool> decided(instruments.size(), false);
  for (size_t i = 0; i < instruments.size(); ++i) {
    for (size_t p = 0; p < options.patches.size(); ++p) {
      if (!used[p] && sanitize(options.patches[p].name) == instruments[i].name) {
        used[p] = true;
        decided[i] = true;
        instruments[i].params = options.patches[p].params;
        instruments[i].libraryBase.clear();
        instruments[i].patchNote = "patch " + std::to_string(p) + " of --patches";
        break;
      }
    }
  }
  static const char* const MELODIC[] = {"bass", "lead", "pad", "pluck", "arp", "flute", "choir"};
  for (size_t i = 0; i < instruments.size(); ++i) {
    if (decided[i]) continue;
    Instrument& instrument = instruments[i];
    if (instrument.drumKind >= 0) {
      instrument.patchNote = "channel 10 drums at " + noteName(DRUM_KINDS[instrument.drumKind].pitch);
      continue;
    }
    if (i < options.patches.size() && !used[i]) {
      used[i] = true;
      instrument.params = options.patches[i].params;
      instrument.patchNote = "patch " + std::to_string(i) + " of --patches, by its slot";
      reports.push_back("instrument " + std::to_string(i) + " '" + instrument.name +
                        "' takes patch " + std::to_string(i) + " '" + options.patches[i].name +
                        "' of --patches by its slot (no patch of its name)");
      continue;
    }
    std::string lowered = lower(instrument.name);
    for (const std::string& pick : {instrument.name, lowered, "lumentide_" + lowered}) {
      if (instrument.libraryBase.empty() && libraryHas(options, pick)) instrument.libraryBase = pick;
    }
    const int program = programOf(instrument.notes);
    if (instrument.libraryBase.empty() && program >= 0) {
      for (const char* pick : familyOf(program).patches) {
        if (pick && instrument.libraryBase.empty() && libraryHas(options, pick)) {
          instrument.libraryBase = pick;
          instrument.patchNote = "General MIDI program " + std::to_string(program + 1) + ", " +
                                 familyOf(program).word;
        }
      }
    }
    for (const char* word : MELODIC) {
      if (!instrument.libraryBase.empty() || lowered.find(word) == std::string::npos) continue;
      for (const std::string& pick : {"lumentide_" + std::string(word), std::string(word)}) {
        if (instrument.libraryBase.empty() && libraryHas(options, pick)) instrument.libraryBase = pick;
      }
    }
    if (instrument.libraryBase.empty()) {
      std::vector<int> pitches;
      for (const Note& note : instrument.notes) pitches.push_back(note.note);
      std::sort(pitches.begin(), pitches.end());
      bool low = !pitches.empty() && pitches[pitches.size() / 2] < 48;
      // Lumentide's patches are levelled for the player's mix; the short ones of the
      // library sit at unity gain, well below it.
      std::string kind = instrument.drums ? "snare" : low ? "bass" : "lead";
      for (std::string pick : {"lumentide_" + kind, kind}) {
        if (instrument.libraryBase.empty() && libraryHas(options, pick)) {
          instrument.libraryBase = pick;
          instrument.patchNote = "chosen for its notes";
        }
      }
    }
    if (instrument.libraryBase.empty()) instrument.patchNote = "no library patch found";
    // Drums left at their pitch keep the drum patch: their hits overlap as they ring.
    if (!instrument.drums) giveVoicesEnough(instrument, options, reports);
    std::string programs;
    std::set<int> seen;
    for (const Note& note : instrument.notes)
      if (note.program >= 0 && seen.insert(note.program).second)
        programs += (programs.empty() ? "" : ", ") + std::to_string(note.program + 1);
    reports.push_back("instrument " + std::to_string(i) + " '" + instrument.name + "' plays " +
                      (instrument.libraryBase.empty() ? std::string("a neutral patch")
                                                      : "library:" + instrument.libraryBase) +
                      (programs.empty() ? "" : " (General MIDI program" +
                                                   std::string(seen.size() > 1 ? "s " : " ") + programs +
                                                   (seen.size() > 1 ? ": the song plays one patch" : "") +
                                                   ")"));
  }
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// One bar's notes as pattern lines; notes of one tick, length and velocity that follow
// each other share a line (a chord).
std::string patternLines(const std::vector<Note>& notes, uint32_t barStart) {
  std::string text;
  for (size_t i = 0; i < notes.size();) {
    size_t j = i + 1;
    std::string names = noteName(notes[i].note);
    while (j < notes.size() && !notes[i].slideNote && !notes[j].slideNote && notes[j].start == notes[i].start &&
           notes[j].end - notes[j].start == notes[i].end - notes[i].start &&
           notes[j].velocity == notes[i].velocity) {
      names += ',';
      names += noteName(notes[j].note);
      ++j;
    }
    text += "  " + padded(std::to_string(notes[i].start - barStart), 3) + padded(names, 4) +
            padded(std::to_string(notes[i].end - notes[i].start), 3) +
            std::to_string(notes[i].velocity);
    if (notes[i].slideNote)
      text += " slide " + noteName(notes[i].slideNote) + " " + std::to_string(notes[i].slideTicks);
    text += "\n";
    i = j;
  }
  return text;
}

constexpr size_t LONGEST_CYCLE = 8;   // bars of a repeated figure looked for
constexpr size_t LINE_REFS = 8;       // references on one arrangement line at most
constexpr int REST_BARS = 3;          // empty bars inside a run written as rests

// REF ... with neighbours that repeat joined (REF*K).
std::string joinRefs(const std::vector<std::string>& refs, size_t from, size_t count) {
  std::string text;
  for (size_t i = from; i < from + count;) {
    size_t j = i + 1;
    while (j < from + count && refs[j] == refs[i]) ++j;
    text += " " + refs[i];
    if (j - i > 1) text += "*" + std::to_string(j - i);
    i = j;
  }
  return text;
}

// Arrangement lines for consecutive bars from `firstBar` (1-based): a figure of up to
// eight bars repeated at least twice takes one line; other bars go up to eight a line.
std::string arrangementLines(const std::vector<std::string>& refs, int firstBar) {
  std::string text;
  auto line = [&](size_t from, size_t bars, size_t chain) {
    int first = firstBar + static_cast<int>(from);
    int last = first + static_cast<int>(bars) - 1;
    std::string range = std::to_string(first);
    if (last > first) range += "-" + std::to_string(last);
    text += "  " + padded(range, 8) + joinRefs(refs, from, chain).substr(1) + "\n";
  };
  size_t single = 0, singles = 0;  // a pending line of bars that do not repeat
  for (size_t i = 0; i < refs.size();) {
    size_t bestPeriod = 0, bestRepeats = 0;
    for (size_t p = 1; p <= LONGEST_CYCLE && i + 2 * p <= refs.size(); ++p) {
      size_t k = 1;
      while (i + (k + 1) * p <= refs.size() &&
             std::equal(refs.begin() + static_cast<long>(i), refs.begin() + static_cast<long>(i + p),
                        refs.begin() + static_cast<long>(i + k * p)))
        ++k;
      if (k >= 2 && p * k > bestPeriod * bestRepeats) {
        bestPeriod = p;
        bestRepeats = k;
      }
    }
    if (!bestPeriod || refs[i] == ".") {
      if (!singles) single = i;
      if (++singles == LINE_REFS) {
        line(single, singles, singles);
        singles = 0;
      }
      ++i;
      continue;
    }
    if (singles) line(single, singles, singles);
    singles = 0;
    line(i, bestPeriod * bestRepeats, bestPeriod);
    i += bestPeriod * bestRepeats;
  }
  if (singles) line(single, singles, singles);
  return text;
}

// The instrument's automation points as the track's 'auto' lines.
std::string automationLines(const Instrument& instrument, const SongTime& time) {
  std::string text;
  for (const LanePoint& point : instrument.points)
    text += "  auto " + padded(PARAM_NAMES[point.param], 18) + padded(time.position(point.tick), 10) +
            hundredthsText(point.value) + (point.ramp ? " ramp" : "") + "\n";
  return text;
}

// The instrument's patterns and track: one pattern per bar with the bars laid out in
// time, or, where that would change the order of the events at some tick, a placement
// line for each stretch of the order that stays in one bar.
std::string instrumentSource(const Instrument& instrument, int slot, const SongTime& time,
                             std::vector<std::string>& reports) {
  std::vector<Note> order = orderNotes(instrument.notes);
  std::map<int, std::vector<Note>> bars;  // 0-based bar -> its notes, in order
  auto barOf = [&](const Note& note) { return static_cast<int>(time.barOf(note.start)); };
  for (const Note& note : order) bars[barOf(note)].push_back(note);
  std::vector<Note> byBars;
  for (const auto& entry : bars) byBars.insert(byBars.end(), entry.second.begin(), entry.second.end());
  bool inTime = compiledOrder(byBars) == compiledOrder(order);

  std::string text;
  std::map<std::string, std::string> patternOf;  // lines -> name
  // A bar of another metre than the song's first takes a pattern of its own metre.
  const uint32_t firstBeats = time.metres[0].beats;
  auto patternFor = [&](const std::vector<Note>& notes, int bar) {
    const uint32_t at = static_cast<uint32_t>(bar);
    std::string lines = patternLines(notes, static_cast<uint32_t>(time.barStart(at)));
    std::string metre = time.metreOfBar(at).beats == firstBeats ? "" : " in " + time.metreText(at);
    auto found = patternOf.find(lines + metre);
    if (found == patternOf.end()) {
      std::string name = instrument.name + "_" + std::to_string(patternOf.size() + 1);
      found = patternOf.emplace(lines + metre, name).first;
      text += "pattern " + name + " 1" + metre + "\n" + lines + "end\n\n";
    }
    return found->second;
  };
  if (!inTime) {
    std::string lines;
    for (size_t i = 0; i < order.size();) {
      int bar = barOf(order[i]);
      size_t j = i;
      while (j < order.size() && barOf(order[j]) == bar) ++j;
      std::vector<Note> stretch(order.begin() + static_cast<long>(i), order.begin() + static_cast<long>(j));
      lines += "  " + padded(std::to_string(bar + 1), 8) + patternFor(stretch, bar) + "\n";
      i = j;
    }
    reports.push_back("instrument '" + instrument.name +
                      "': its events at one tick come in an order that bars laid out in time "
                      "do not keep: its track places them in the file's order");
    return text + "track " + std::to_string(slot) + " " + instrument.name + "\n" + lines +
           automationLines(instrument, time) + "end\n";
  }
  std::map<int, std::string> refOfBar;
  for (auto& entry : bars) refOfBar[entry.first] = patternFor(entry.second, entry.first);
  text += "track " + std::to_string(slot) + " " + instrument.name + "\n";
  // Runs of bars, short gaps inside a run as rests ('.'); a rest never ends a run.
  for (auto it = refOfBar.begin(); it != refOfBar.end();) {
    int first = it->first;
    std::vector<std::string> refs = {it->second};
    int last = first;
    for (++it; it != refOfBar.end() && it->first - last - 1 <= REST_BARS; ++it) {
      for (int bar = last + 1; bar < it->first; ++bar) refs.push_back(".");
      refs.push_back(it->second);
      last = it->first;
    }
    text += arrangementLines(refs, first + 1);
  }
  text += automationLines(instrument, time) + "end\n";
  return text;
}

// Where an instrument's notes come from, counted as the reader counts the file's tracks.
std::string midiOrigin(const Instrument& instrument) {
  return instrument.track >= 0 ? ", from the file's track " + std::to_string(instrument.track + 1)
                               : ", from several of the file's tracks";
}

// An instrument the file gives, in messages: its slot and name in the source, and where
// its notes come from.
std::string instrumentLabel(const std::vector<Instrument>& instruments, size_t slot) {
  return "instrument " + std::to_string(slot) + " '" + instruments[slot].name + "'" +
         midiOrigin(instruments[slot]);
}

// The slot of the instrument whose part of the source holds `line`: its patch, its
// section (from its "# Track N:" heading) or its track; -1 before any.
int slotAtLine(const std::string& source, int line) {
  int slot = -1, number = 0;
  size_t at = 0;
  while (at < source.size() && ++number <= line) {
    size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    const std::string text = source.substr(at, end - at);
    for (const char* start : {"patch ", "track ", "# Track "}) {
      size_t length = std::strlen(start);
      if (text.compare(0, length, start) == 0 && text.size() > length &&
          std::isdigit(static_cast<unsigned char>(text[length])))
        slot = std::atoi(text.c_str() + length);
    }
    at = end + 1;
  }
  return slot;
}

// A first-version song's heading: its tempo. A second version's: its tempo map, grid
// and metres.
std::string timeLines(int tempo, int bars, const SongTime& time, const std::vector<SongTempo>* tempos) {
  if (!tempos) return "tempo " + std::to_string(tempo) + "\n";
  const bool rampFromStart = (*tempos)[0].ramp && tempos->size() > 1 &&
                             time.barOf((*tempos)[1].tick) < static_cast<uint32_t>(bars);
  std::string text = "tempo " + hundredthsText((*tempos)[0].centiBpm) + (rampFromStart ? " ramp\n" : "\n");
  for (size_t i = 1; i < tempos->size(); ++i) {
    const uint64_t tick = (*tempos)[i].tick;
    if (time.barOf(tick) >= static_cast<uint32_t>(bars)) break;  // after the song's last note
    // BAR:BEAT on a beat, BAR:BEAT:TICK within one.
    const uint64_t within = tick - time.barStart(time.barOf(tick));
    text += "tempo " + hundredthsText((*tempos)[i].centiBpm) + " at " + std::to_string(time.barOf(tick) + 1) +
            ":" + std::to_string(within / time.ticksPerBeat + 1);
    if (within % time.ticksPerBeat) text += ":" + std::to_string(within % time.ticksPerBeat);
    // A ramp needs its end: one past the last bar leaves the ramp's start a step.
    const bool ends = i + 1 < tempos->size() && time.barOf((*tempos)[i + 1].tick) < static_cast<uint32_t>(bars);
    text += (*tempos)[i].ramp && ends ? " ramp\n" : "\n";
  }
  text += "ticks " + std::to_string(time.ticksPerBeat) + "\n";
  for (size_t i = 0; i < time.metres.size() && time.metres[i].bar < static_cast<uint32_t>(bars); ++i) {
    if (time.metres.size() == 1 && time.metres[0].beats == 4 && time.metres[0].unit == 4) break;
    text += "time " + time.metreText(time.metres[i].bar) +
            (i ? " from " + std::to_string(time.metres[i].bar + 1) : std::string()) + "\n";
  }
  return text;
}

std::string songSource(const std::vector<Instrument>& instruments, int tempo, int bars, const SongTime& time,
                       const std::vector<SongTempo>* tempos, const MidiImportOptions& options,
                       std::vector<std::string>& reports) {
  std::string text = "# Imported from a MIDI file by songtool --from-midi.\n";
  if (!options.heading.empty()) text += "# " + options.heading + "\n";
  text += "# One pattern per bar; the tracks lay them out, repeats joined.\n\n";
  text += timeLines(tempo, bars, time, tempos) + "bars " + std::to_string(bars) + "\n";
  for (size_t i = 0; i < instruments.size(); ++i) {
    const Instrument& instrument = instruments[i];
    text += "\npatch " + std::to_string(i) + " " + instrument.name;
    if (!instrument.libraryBase.empty()) text += " from library:" + instrument.libraryBase;
    if (!instrument.patchNote.empty()) text += "   # " + instrument.patchNote;
    text += "\n";
    for (size_t p = 0; p < instrument.params.size() && p < PARAM_COUNT; ++p) {
      if (!instrument.params[p]) continue;
      int index = static_cast<int>(p);
      text += "  " + padded(PARAM_NAMES[p], 18) + padded(std::to_string(instrument.params[p]), 4) +
              "# " + formatQuantity(index, instrument.params[p]) + "\n";
    }
    text += "end\n";
  }
  for (size_t i = 0; i < instruments.size(); ++i) {
    if (instruments[i].notes.empty()) {
      if (!instruments[i].points.empty())
        text += "\ntrack " + std::to_string(i) + " " + instruments[i].name + "\n" +
                automationLines(instruments[i], time) + "end\n";
      continue;
    }
    text += "\n# ---------------------------------------------------------------------------\n";
    text += "# Track " + std::to_string(i) + ": " + instruments[i].name + ", " +
            std::to_string(instruments[i].notes.size()) + " notes" + midiOrigin(instruments[i]) +
            "\n\n";
    text += instrumentSource(instruments[i], static_cast<int>(i), time, reports);
  }
  return text;
}

}  // namespace

MidiImport importMidi(const std::vector<uint8_t>& bytes, const MidiImportOptions& options) {
  MidiImport result;
  try {
    MidiFile file = readMidiFile(bytes);
    const FileTempos tempos = tempoEvents(file);
    SongTime time = readMetres(file, result.reports);
    FileNotes notes = collectNotes(file, result.reports);
    size_t total = 0;
    for (const auto& track : notes.byTrack) total += track.size();
    if (total == 0) fail("no notes in the file's " + std::to_string(file.tracks.size()) + " tracks");

    std::vector<Instrument> instruments = groupInstruments(file, notes, options, result.reports);
    std::vector<std::vector<Note>>().swap(notes.byTrack);  // the instruments hold the notes now
    {
      std::vector<uint32_t> ticks;
      for (const Instrument& instrument : instruments)
        for (const Note& note : instrument.notes) {
          ticks.push_back(note.midiStart);
          ticks.push_back(note.midiEnd);
        }
      time.setGrid(chooseGrid(time, ticks));
    }
    const uint64_t lastTick = time.plain() ? MAX_SONG_TICK : time.barStart(65535);
    quantize(instruments, time, lastTick, result.reports);
    addMotion(instruments, time, result.reports);
    const uint32_t microseconds = firstTempo(tempos);
    const double exact = 60000000.0 / microseconds;
    const bool moving = !time.plain() || tempos.changing() || anyMotion(instruments) ||
                        std::lround(exact * 100) % 100 != 0;
    reportTempoStart(tempos, time, result.reports);
    int tempo = static_cast<int>(exact + 0.5);
    std::vector<SongTempo> tempoMap;
    if (moving) {
      tempoMap = songTempos(tempos, time, result.reports);
    } else if (tempo < 1 || tempo > 65535) {
      fail("tempo " + bpmText(microseconds) + " BPM is outside the song's 1..65535");
    } else if (exact - tempo > 0.005 || tempo - exact > 0.005) {
      result.reports.push_back("tempo " + bpmText(microseconds) + " BPM is rounded to " +
                               std::to_string(tempo) + " BPM");
    }
    uint32_t end = 0;
    for (Instrument& instrument : instruments) {
      endOverlapsTogether(instrument, time, result.reports);
      for (const Note& note : instrument.notes) {
        end = std::max(end, note.end);
        if (note.end - note.start > 65535) {
          fail("instrument '" + instrument.name + "': the " + noteName(note.note) + " at bar " +
               time.barBeat(note.start) + " lasts " + std::to_string(note.end - note.start) +
               (time.plain() ? " sixteenths" : " ticks") + ", more than a song's note can (65535)");
        }
      }
      for (const LanePoint& point : instrument.points) end = std::max(end, point.tick + 1);
    }
    // The song lasts to the end of its tracks (a host's silent bars at the end count),
    // unless that lies past the longest song.
    uint32_t trackEnd = time.toSong(notes.endTick);
    if (trackEnd > lastTick) {
      result.reports.push_back("the tracks end after bar 65535: the song ends with its last note");
    } else {
      end = std::max(end, trackEnd);
    }
    uint32_t bars = end == 0 ? 1 : time.barOf(end - 1) + 1;
    if (bars > 65535) fail("the song would last " + std::to_string(bars) + " bars, more than 65535");
    // A note is two of a track's events, its start and its end.
    for (size_t slot = 0; slot < instruments.size(); ++slot) {
      if (instruments[slot].notes.size() * 2 <= MAX_INSTRUMENT_EVENTS) continue;
      fail(instrumentLabel(instruments, slot) + ": " + std::to_string(instruments[slot].notes.size()) +
           " notes, more than an instrument of a song plays (" + std::to_string(MAX_INSTRUMENT_EVENTS / 2) +
           ": " + std::to_string(MAX_INSTRUMENT_EVENTS) + " events)");
    }
    choosePatches(instruments, options, result.reports);
    result.source = songSource(instruments, tempo, static_cast<int>(bars), time, moving ? &tempoMap : nullptr,
                               options, result.reports);

    if (result.source.size() > MAX_SOURCE_BYTES)
      fail("the imported song's source would take " + std::to_string(result.source.size()) +
           " bytes, more than a song source may (" + std::to_string(MAX_SOURCE_BYTES) + ")");
    ParseOptions parse;
    parse.libraryFolders = options.libraryFolders;
    try {
      compileSong(parseSong(result.source, parse));
    } catch (const SongError& error) {
      // The source was never written: its lines mean nothing to the user, its instruments do.
      int slot = slotAtLine(result.source, error.line);
      fail((slot >= 0 && static_cast<size_t>(slot) < instruments.size()
                ? instrumentLabel(instruments, static_cast<size_t>(slot))
                : std::string("the imported song")) +
           " cannot become a song's: " + error.message);
    }
    result.ok = true;
  } catch (const MidiError& error) {
    result.error = "byte " + std::to_string(error.offset) + ": " + error.message;
    result.source.clear();
  } catch (const ImportError& error) {
    result.error = error.message;
    result.source.clear();
  }
  return result;
}


MidiExport exportMidi(const CompiledSong& song) {
  if (song.moving) return exportMovingMidi(song);
  MidiExport result;
  MidiFile file;
  file.format = 1;
  file.ticksPerQuarter = MIDI_TICKS_PER_SONG_TICK * TICKS_PER_BEAT;
  const uint32_t end = static_cast<uint32_t>(song.bars) * TICKS_PER_BAR * MIDI_TICKS_PER_SONG_TICK;

  uint32_t microseconds = static_cast<uint32_t>(60000000.0 / song.tempo + 0.5);
  if (microseconds > 0xFFFFFF) microseconds = 0xFFFFFF;
  if (static_cast<int>(60000000.0 / microseconds + 0.5) != song.tempo) {
    result.reports.push_back("tempo " + std::to_string(song.tempo) +
                             " BPM is not a whole number of microseconds a quarter: the file "
                             "plays at " + bpmText(microseconds) + " BPM");
  }
  MidiTrack conductor;
  conductor.endTick = end;
  conductor.addMeta(0, META_TEMPO,
                    {static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
                     static_cast<uint8_t>(microseconds)});
  conductor.addMeta(0, META_TIME_SIGNATURE, {4, 2, 24, 8});
  file.tracks.push_back(conductor);

  for (size_t i = 0; i < song.tracks.size(); ++i) {
    MidiTrack track;
    track.endTick = end;
    std::string name = i < song.names.size() ? song.names[i] : "";
    if (name.empty()) name = "instrument" + std::to_string(i);
    track.addMeta(0, META_TRACK_NAME, {name.begin(), name.end()});
    const uint8_t channel = instrumentChannel(i);
    int held[128] = {};
    size_t loud = 0;
    for (const SongEvent& event : song.tracks[i]) {
      uint32_t tick = event.tick * MIDI_TICKS_PER_SONG_TICK;
      uint8_t note = event.note & 0x7F;
      if (event.velocity) {
        uint8_t velocity = event.velocity > 127 ? 127 : event.velocity;
        if (event.velocity > 127) ++loud;
        track.events.push_back({tick, static_cast<uint8_t>(0x90 | channel), note, velocity, 0, 0, 0});
        ++held[note];
        continue;
      }
      // The song's note-off ends every voice of the note: one MIDI note-off each.
      for (; held[note] > 0; --held[note])
        track.events.push_back({tick, static_cast<uint8_t>(0x80 | channel), note, 64, 0, 0, 0});
    }
    if (loud) {
      result.reports.push_back("instrument " + std::to_string(i) + " '" + name + "': " +
                               std::to_string(loud) +
                               " velocities above 127 are written as 127: the file does not "
                               "give the song back");
    }
    file.tracks.push_back(track);
  }
  result.bytes = writeMidiFile(file);
  return result;
}
