// A voice alone: its unison oscillator with its low-pass run inside the copies' frame
// loops. The ladder's recursion waits on itself about forty cycles a frame, which leaves
// the processor idle beside one voice; the copies of the next frames are made there.
// Takes the oscillator's block values, the wave and phases and the low-pass record (its
// coefficients made); gives the buffer the oscillator and then processFilter would.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"
#include "synth/unison_oscillator.h"

struct Filter;

void renderOscillatorWithLowPass(const OscillatorBlock& block, WavetableGenerator& generator,
                                 float channelGain[2], Filter& lowPass, StereoBuffer out,
                                 uint32_t frames);
