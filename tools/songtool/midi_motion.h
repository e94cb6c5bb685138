// What moves a song's sound between its notes, to and from MIDI: controllers as
// automation lanes through the controller map (synth/controller_map.h, the plugin's),
// and pitch bends as slides of the notes they bend.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "midi_file.h"

// A controller's value for a stored byte, at a file tick.
struct MidiControl {
  uint32_t midiTick;
  uint8_t channel;
  uint8_t param;
  uint16_t value;  // hundredths of a byte
};

// A pitch bend: -8192..8191 about the centre, with its channel's bend range then.
struct MidiBend {
  uint32_t midiTick;
  uint8_t channel;
  int16_t value;
  uint8_t range;  // semitones
};

// The controllers of one track's channels in the order they come: the mapped ones, the
// NRPNs of the stored bytes with their data entries (and CC 38 as the hundredths of a
// byte) and RPN 0, the bend range (refused at 0 or above 48 semitones).
class ChannelControls {
 public:
  static constexpr int DEFAULT_BEND_RANGE = 2;
  static constexpr int MOST_BEND_RANGE = 48;

  ChannelControls();
  // A control change other than the pedal: a point, a range, or a count of what is left out.
  void take(const MidiEvent& event, int track, std::vector<MidiControl>& out);
  uint8_t range(int channel) const { return range_[channel]; }

  uint32_t otherDataEntries = 0;  // data entries of (N)RPNs that drive nothing
  uint32_t unusedBytes = 0;       // NRPN entries of bytes that have no use

 private:
  enum class Selected : uint8_t { None, Rpn, Nrpn };
  uint8_t rpnMsb_[16], rpnLsb_[16], nrpnMsb_[16], nrpnLsb_[16];
  Selected selected_[16];
  uint8_t range_[16];
  int lastEntry_[16];  // the index in `out` of the channel's last NRPN entry, -1: none
};

struct SongTime;

// An automation point on the song's grid.
struct LanePoint {
  uint32_t tick;
  uint8_t param;
  bool ramp;
  uint16_t value;  // hundredths
};

// Controller values as lane points in time order: the last value of a tick on a grid
// tick counts, and runs that move evenly one controller step at a time (a host's ramp)
// become one ramp.
std::vector<LanePoint> lanePoints(std::vector<MidiControl> controls, const SongTime& time);

// A bend during a note that makes a slide: from the centre at the note's start to a
// whole semitone, reached at `reachedTick`.
struct BendSlide {
  int semitones = 0;  // 0: no slide
  uint32_t reachedTick = 0;
  bool bent = false;  // bends during the note that make no slide
  uint32_t movedTick = 0;  // the slide's first bend from the centre
  int range = 0;           // semitones of its bends' full swing
};
// The bends of the note's channel (in time order) from its start to `until`: its end, or
// the channel's next note-on where that comes later (a slide rings on in the release).
BendSlide slideOfBends(const std::vector<MidiBend>& bends, uint32_t start, uint32_t end);

// Export: a stored byte's value as the controller the map names for it (a whole byte),
// or as its NRPN (with CC 38 for the hundredths).
struct ControlWriter {
  uint8_t channel;
  int selectedParam = -1;  // the NRPN last selected on the channel
  void write(MidiTrack& track, uint32_t midiTick, uint8_t param, uint16_t value);
};

// The value the import reads back of a value between points of a ramp, which is written
// as its nearest controller step (or whole byte, by NRPN).
uint16_t heardValue(uint8_t param, double hundredths);

// The 14-bit bend for an offset in semitones under a range.
uint16_t bendValue(double semitones, int range);
