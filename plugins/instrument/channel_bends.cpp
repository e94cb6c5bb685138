/*
 * Turns raw 14-bit bends and bend ranges, all held in the caller's ChannelBends, into one semitone
 * offset per channel. The setters only store and channelSemitones computes afresh, so a new range
 * also acts on a bend already held. resetChannelBends comes first, since the struct sets no
 * initial values.
 */
#include "plugins/instrument/channel_bends.h"

namespace {

constexpr uint8_t MASTER_CHANNEL = 0;
constexpr uint16_t CENTS_PER_SEMITONE = 100;
constexpr uint16_t CENTS_MAX = static_cast<uint16_t>(PITCH_OFFSET_MAX) * CENTS_PER_SEMITONE;
constexpr float BEND_HALF_RANGE = 8192.0f;

uint16_t& rangeOf(ChannelBends& bends, uint8_t channel) {
  return channel == MASTER_CHANNEL ? bends.masterCents : bends.memberCents;
}

uint16_t capped(uint32_t cents) { return static_cast<uint16_t>(cents < CENTS_MAX ? cents : CENTS_MAX); }

float bendSemitones(uint16_t bend, uint16_t cents) {
  // Signed, so bend 0 gives -1, while the top value 16383 gives 8191/8192, just short of +1.
  const float share = static_cast<float>(static_cast<int32_t>(bend) - BEND_CENTRE) / BEND_HALF_RANGE;
  return share * (static_cast<float>(cents) / static_cast<float>(CENTS_PER_SEMITONE));
}

}  // namespace

void resetChannelBends(ChannelBends& bends) {
  for (uint16_t& bend : bends.bend) bend = BEND_CENTRE;
  bends.masterCents = MASTER_BEND_CENTS;
  bends.memberCents = MEMBER_BEND_CENTS;
}

void setChannelBend(ChannelBends& bends, uint8_t channel, uint8_t lsb, uint8_t msb) {
  if (channel >= BEND_CHANNELS) return;
  bends.bend[channel] = static_cast<uint16_t>((msb & 0x7F) << 7 | (lsb & 0x7F));
}

void setBendSemitones(ChannelBends& bends, uint8_t channel, uint8_t semitones) {
  uint16_t& range = rangeOf(bends, channel);
  // Overwrites earlier cents too, so semitones must arrive before cents; 127 would make 12700 and
  // is held at 9600.
  range = capped(static_cast<uint32_t>(semitones & 0x7F) * CENTS_PER_SEMITONE);
}

void setBendCents(ChannelBends& bends, uint8_t channel, uint8_t cents) {
  uint16_t& range = rangeOf(bends, channel);
  // Integer division drops the old cents, so a repeat replaces them: 4850 with 20 becomes 4820.
  const uint32_t whole = range / CENTS_PER_SEMITONE * CENTS_PER_SEMITONE;
  const uint32_t extra = (cents & 0x7F) < CENTS_PER_SEMITONE ? (cents & 0x7F) : CENTS_PER_SEMITONE - 1;
  range = capped(whole + extra);
}

float channelSemitones(const ChannelBends& bends, uint8_t channel) {
  if (channel >= BEND_CHANNELS) return 0.0f;
  float semitones = bendSemitones(bends.bend[MASTER_CHANNEL], bends.masterCents);
  if (channel != MASTER_CHANNEL) semitones = semitones + bendSemitones(bends.bend[channel], bends.memberCents);
  return clampPitchOffset(semitones);
}

float clampPitchOffset(float semitones) {
  // NaN alone differs from itself; both comparisons below would let it through.
  if (!(semitones == semitones)) return 0.0f;
  return semitones < -PITCH_OFFSET_MAX ? -PITCH_OFFSET_MAX : semitones > PITCH_OFFSET_MAX ? PITCH_OFFSET_MAX : semitones;
}
