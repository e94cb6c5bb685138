/*
 * Translates between MIDI controllers and pitch bends and a song's automation points and slides.
 * On import, ChannelControls turns controller events into parameter values, lanePoints places them
 * in song time and thins them into steps and ramps, and slideOfBends judges whether the bends
 * under a note amount to one slide. On export, ControlWriter sends a value back as a controller or
 * a numbered parameter, and bendValue gives a wheel position. Parameter values are held in
 * hundredths of a stored byte. ChannelControls remembers what each channel has selected, so it
 * must receive events in playing order.
 */
#include "midi_motion.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "midi_time.h"
#include "synth/controller_map.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

constexpr int CENTRE = 8192;
constexpr uint16_t HUNDREDTHS = 100;
constexpr uint8_t NOTHING_SELECTED = 127;  // RPN/NRPN 127/127: the null parameter
// A run of controller values is a ramp when each step is at most a byte (one controller
// step) or a sixteenth, and every value lies within a byte and a half of the line
// between its ends (a controller step and the byte's rounding).
constexpr int RAMP_STEP = 100;
// In hundredths of a byte, like the lane values it is compared with: 150 is a byte and a half.
constexpr int RAMP_SLACK = 150;
// Bounds the points searched for one ramp. A longer ramp is carried on by another that starts at
// the point where this one ends.
constexpr size_t LONGEST_RUN = 256;
// A bend ends on a whole semitone within this many.
constexpr double SEMITONE_SLACK = 0.05;

bool unusedParam(int param) {
  for (int unused : UNUSED_PARAMS)
    if (param == unused) return true;
  return false;
}

// The controller the map names for a stored byte, or -1.
int controllerOf(int param) {
  for (int i = 0; i < CONTROLLER_MAP_SIZE; ++i)
    if (CONTROLLER_MAP[i].param == param) return CONTROLLER_MAP[i].controller;
  return -1;
}

void putControl(MidiTrack& track, uint32_t tick, uint8_t channel, uint8_t controller, uint8_t value) {
  track.events.push_back({tick, static_cast<uint8_t>(0xB0 | channel), controller, value, 0, 0, 0});
}

// Points i+1 .. j-1 lie within the slack of the line from point i to point j.
bool onLine(const std::vector<LanePoint>& lane, size_t i, size_t j) {
  const double t0 = lane[i].tick, v0 = lane[i].value;
  const double slope = (static_cast<double>(lane[j].value) - v0) / (lane[j].tick - t0);
  for (size_t k = i + 1; k < j; ++k)
    if (std::fabs(v0 + slope * (lane[k].tick - t0) - lane[k].value) > RAMP_SLACK) return false;
  return true;
}

// The last point of the longest even run from i, or i when there is none of three points.
size_t rampEnd(const std::vector<LanePoint>& lane, size_t i, uint32_t ticksPerBeat) {
  size_t best = i;
  int direction = 0;
  for (size_t j = i + 1; j < lane.size() && j - i <= LONGEST_RUN; ++j) {
    const int step = lane[j].value - lane[j - 1].value;
    // Four times the gap exceeds a beat when the gap is longer than a sixteenth. At 96 ticks a
    // beat, 24 ticks is near and 25 is far.
    const bool far = 4 * (lane[j].tick - lane[j - 1].tick) > std::max(ticksPerBeat, 4u);
    // A value held past a sixteenth is a step that holds, not a ramp's.
    if ((std::abs(step) > RAMP_STEP || step == 0) && far) break;
    const int sign = (step > 0) - (step < 0);
    // A ramp goes one way. Flat steps have sign 0 and leave the direction as it was, so short
    // plateaus do not end the run.
    if (sign && direction && sign != direction) break;
    if (sign) direction = sign;
    if (j - i < 2) continue;
    // A run that leaves the line stays off it: the search ends there, so a long curve
    // costs its length, not its square, at each point.
    if (!onLine(lane, i, j)) break;
    // A run that has not left its starting value is no ramp, so the best end moves on once the
    // value differs.
    if (lane[j].value != lane[i].value) best = j;
  }
  return best;
}

}  // namespace

// Until a file selects a parameter, data entries have nothing to act on; the bend range starts at
// its default, and -1 means no entry that a fine byte could refine.
ChannelControls::ChannelControls() {
  std::fill(std::begin(rpnMsb_), std::end(rpnMsb_), NOTHING_SELECTED);
  std::fill(std::begin(rpnLsb_), std::end(rpnLsb_), NOTHING_SELECTED);
  std::fill(std::begin(nrpnMsb_), std::end(nrpnMsb_), NOTHING_SELECTED);
  std::fill(std::begin(nrpnLsb_), std::end(nrpnLsb_), NOTHING_SELECTED);
  std::fill(std::begin(selected_), std::end(selected_), Selected::None);
  std::fill(std::begin(range_), std::end(range_), static_cast<uint8_t>(DEFAULT_BEND_RANGE));
  std::fill(std::begin(lastEntry_), std::end(lastEntry_), -1);
}

void ChannelControls::take(const MidiEvent& event, int track, std::vector<MidiControl>& out) {
  const int channel = event.status & 0x0F;
  const uint8_t value = event.data2;
  switch (event.data1) {
    // Either half of a number makes its kind the current one, and the other half keeps its earlier
    // value. RPN and NRPN halves are stored apart, so they do not overwrite each other.
    case CC_NRPN_MSB: nrpnMsb_[channel] = value; selected_[channel] = Selected::Nrpn; return;
    case CC_NRPN_LSB: nrpnLsb_[channel] = value; selected_[channel] = Selected::Nrpn; return;
    case CC_RPN_MSB: rpnMsb_[channel] = value; selected_[channel] = Selected::Rpn; return;
    case CC_RPN_LSB: rpnLsb_[channel] = value; selected_[channel] = Selected::Rpn; return;
    default: break;
  }
  const bool nrpnByte = selected_[channel] == Selected::Nrpn && nrpnMsb_[channel] == NRPN_PARAM_MSB &&
                        nrpnLsb_[channel] < PARAM_COUNT;
  if (event.data1 == CC_DATA_ENTRY) {
    // Forgotten first, so that a fine byte after a bend range or an entry that was not taken
    // cannot alter an older value.
    lastEntry_[channel] = -1;
    // RPN 0/0 is the pitch bend range. It is stored per channel and produces no automation.
    if (selected_[channel] == Selected::Rpn && rpnMsb_[channel] == 0 && rpnLsb_[channel] == 0) {
      if (value == 0 || value > MOST_BEND_RANGE)
        throw MidiError{event.offset, "track " + std::to_string(track + 1) + ": a pitch bend range of " +
                                          std::to_string(value) + " semitones on channel " +
                                          std::to_string(channel + 1) + " (1.." +
                                          std::to_string(MOST_BEND_RANGE) + " allowed)"};
      range_[channel] = value;
      return;
    }
    if (!nrpnByte) {
      ++otherDataEntries;
      return;
    }
    if (unusedParam(nrpnLsb_[channel])) {
      ++unusedBytes;
      return;
    }
    const uint16_t byte = std::min<uint16_t>(value, STORED_BYTE_MAX);
    // An index rather than a pointer, since out may move its contents as it grows. The caller must
    // pass the same list, with its order unchanged, until the fine byte has been taken.
    lastEntry_[channel] = static_cast<int>(out.size());
    out.push_back({event.tick, static_cast<uint8_t>(channel), nrpnLsb_[channel],
                   static_cast<uint16_t>(byte * HUNDREDTHS)});
    return;
  }
  if (event.data1 == CC_DATA_ENTRY_FINE) {
    // The hundredths of the byte just entered (the plugin takes the whole byte only).
    const int entry = lastEntry_[channel];
    if (entry < 0 || !nrpnByte) return;
    MidiControl& control = out[static_cast<size_t>(entry)];
    // A byte at the maximum takes no fraction, which would push it out of range. Otherwise the
    // hundredths are replaced, not added: 4200 with a fine value of 37 becomes 4237, and a second
    // fine value of 50 makes it 4250.
    if (control.value < STORED_BYTE_MAX * HUNDREDTHS)
      control.value = static_cast<uint16_t>(control.value - control.value % HUNDREDTHS +
                                            std::min<uint8_t>(value, HUNDREDTHS - 1));
    return;
  }
  const int param = controllerParam(event.data1);
  if (param >= 0)
    out.push_back({event.tick, static_cast<uint8_t>(channel), static_cast<uint8_t>(param),
                   static_cast<uint16_t>(controllerByte(value) * HUNDREDTHS)});
}

std::vector<LanePoint> lanePoints(std::vector<MidiControl> controls, const SongTime& time) {
  std::vector<LanePoint> points;
  for (const MidiControl& control : controls)
    points.push_back({time.toSong(control.midiTick), control.param, false, control.value});
  // Stable, so points of one parameter at one tick keep their order of arrival and the last of
  // them wins in the merge below. Different MIDI ticks can land on the same song tick.
  std::stable_sort(points.begin(), points.end(), [](const LanePoint& a, const LanePoint& b) {
    return a.param != b.param ? a.param < b.param : a.tick < b.tick;
  });
  std::vector<LanePoint> result;
  for (size_t from = 0; from < points.size();) {
    size_t to = from;
    while (to < points.size() && points[to].param == points[from].param) ++to;
    std::vector<LanePoint> lane;
    for (size_t k = from; k < to; ++k) {
      if (!lane.empty() && lane.back().tick == points[k].tick) lane.back() = points[k];
      else lane.push_back(points[k]);
    }
    // A parameter with named choices has nothing between two values to glide through, so its
    // points stay steps.
    const bool choice = paramChoices(points[from].param) != nullptr;
    for (size_t i = 0; i < lane.size();) {
      const size_t end = choice ? i : rampEnd(lane, i, time.ticksPerBeat);
      LanePoint point = lane[i];
      point.ramp = end > i;
      result.push_back(point);
      // Goes on from the ramp's end, which drops the points in between and lets the end point
      // start a ramp of its own. Values 0, 100, 200, 300 at even sixteenths become a ramping point
      // at 0 and a plain one at 300.
      i = end > i ? end : i + 1;
    }
    from = to;
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const LanePoint& a, const LanePoint& b) { return a.tick < b.tick; });
  return result;
}

BendSlide slideOfBends(const std::vector<MidiBend>& bends, uint32_t start, uint32_t end) {
  BendSlide slide;
  // Finds the first bend after the start, so a bend on the start tick itself sets the pitch the
  // note begins with. The bends must be sorted by tick.
  auto first = std::upper_bound(bends.begin(), bends.end(), start,
                                [](uint32_t tick, const MidiBend& bend) { return tick < bend.midiTick; });
  const int atStart = first == bends.begin() ? 0 : (first - 1)->value;
  auto last = first;
  while (last != bends.end() && last->midiTick < end) ++last;
  if (first == last) {
    slide.bent = atStart != 0;
    return slide;
  }
  // Assume bends that make no slide; the early returns below leave it so, and the last assignment
  // clears it.
  slide.bent = true;
  if (atStart != 0) return slide;
  const int final = (last - 1)->value;
  // Bend values are offsets from the centre. With a range of 2, a final 8191 gives 1.9998
  // semitones, which is close enough to 2.
  const double semitones = static_cast<double>(final) / CENTRE * (last - 1)->range;
  const long whole = std::lround(semitones);
  if (whole == 0 || std::fabs(semitones - static_cast<double>(whole)) > SEMITONE_SLACK) return slide;
  int previous = 0;
  for (auto it = first; it != last; ++it) {
    // The wheel may rest or move towards its final value, but a single step back means this is no
    // plain slide.
    const bool forward = final > 0 ? it->value >= previous : it->value <= previous;
    if (!forward) return slide;
    previous = it->value;
  }
  // Neither search can run past the end: final is not 0 here, and the last bend in the stretch
  // holds it.
  auto reached = first, moved = first;
  while (reached->value != final) ++reached;
  while (moved->value == 0) ++moved;
  slide = {static_cast<int>(whole), reached->midiTick, false, moved->midiTick, (last - 1)->range};
  return slide;
}

void ControlWriter::write(MidiTrack& track, uint32_t midiTick, uint8_t param, uint16_t value) {
  const int controller = controllerOf(param);
  const uint8_t byte = static_cast<uint8_t>(value / HUNDREDTHS);
  // A mapped controller can carry whole bytes; a value with hundredths needs the data entry pair.
  if (controller >= 0 && value % HUNDREDTHS == 0) {
    // Takes the lowest controller value whose byte reaches the wanted one, which relies on
    // controllerByte rising with its argument.
    uint8_t cc = 0;
    while (controllerByte(cc) < byte) ++cc;
    putControl(track, midiTick, channel, static_cast<uint8_t>(controller), cc);
    return;
  }
  // The selection is sent again when the parameter changes. selectedParam therefore has to match
  // the last parameter selected on this channel.
  if (selectedParam != param) {
    putControl(track, midiTick, channel, CC_NRPN_MSB, NRPN_PARAM_MSB);
    putControl(track, midiTick, channel, CC_NRPN_LSB, param);
    selectedParam = param;
  }
  // The whole byte goes before its hundredths, as ChannelControls::take expects: 4237 is sent as
  // 42, then 37.
  putControl(track, midiTick, channel, CC_DATA_ENTRY, byte);
  if (value % HUNDREDTHS) putControl(track, midiTick, channel, CC_DATA_ENTRY_FINE, value % HUNDREDTHS);
}

// Rounds to what a listener would get. A mapped parameter goes through the 0..127 controller
// scale, where 5000 becomes 63.5 and so step 64; the others round to a whole byte, so 4250 becomes
// 4300.
uint16_t heardValue(uint8_t param, double hundredths) {
  if (controllerOf(param) >= 0)
    return static_cast<uint16_t>(controllerByte(static_cast<uint8_t>(std::lround(hundredths * 127 / 10000))) *
                                 HUNDREDTHS);
  return static_cast<uint16_t>(std::lround(hundredths / HUNDREDTHS) * HUNDREDTHS);
}

uint16_t bendValue(double semitones, int range) {
  const long value = CENTRE + std::lround(semitones / range * CENTRE);
  // A full bend up lands one past the 14-bit range and is clamped: 2 semitones at a range of 2
  // give 16384, sent as 16383, while 1 semitone gives 12288.
  return static_cast<uint16_t>(std::clamp<long>(value, 0, 2 * CENTRE - 1));
}
