// MIDI pitch bend per channel as MPE's lower zone has it: channel 1 is the master
// channel, whose bend moves every note, and channels 2..16 are member channels, whose
// bend moves their own notes on top. A host that plays one channel bends it as usual
// (its notes on channel 1 take the master's bend alone). The ranges are MPE's defaults,
// 2 semitones on the master and 48 on the members, until RPN 0 sets one: on the master
// for the master, on any member for every member (MPE's rule).
#pragma once
#include <cstdint>

constexpr uint32_t BEND_CHANNELS = 16;
constexpr uint16_t BEND_CENTRE = 8192;
constexpr uint16_t MASTER_BEND_CENTS = 200;
constexpr uint16_t MEMBER_BEND_CENTS = 4800;
// MPE's widest range; a channel's bends (the master's and its own together) are held
// within it, and so is a note's tuning, so that hostile values leave the pitch in reach.
constexpr float PITCH_OFFSET_MAX = 96.0f;

struct ChannelBends {
  uint16_t bend[BEND_CHANNELS];   // 14 bits, BEND_CENTRE: none
  uint16_t masterCents;
  uint16_t memberCents;
};

void resetChannelBends(ChannelBends& bends);
// A pitch-bend message's data bytes (each masked to 7 bits) on a channel (0..15).
void setChannelBend(ChannelBends& bends, uint8_t channel, uint8_t lsb, uint8_t msb);
// RPN 0's data entry on a channel: whole semitones (its MSB) or the cents on top (its LSB).
void setBendSemitones(ChannelBends& bends, uint8_t channel, uint8_t semitones);
void setBendCents(ChannelBends& bends, uint8_t channel, uint8_t cents);
// The semitones a channel's notes sit off their pitch: the master's bend and, on a
// member, the member's; exactly 0 when both are centred.
float channelSemitones(const ChannelBends& bends, uint8_t channel);
// A pitch offset within +-PITCH_OFFSET_MAX; NaN gives 0.
float clampPitchOffset(float semitones);
