// The sync's levels of one block, taken alike from a render on one thread and from the
// pre-render's threads, so that both give the same numbers.
#pragma once
#include <cstdint>
#include "lib/library_player.h"

struct Instrument;

// RMS and peak of an instrument's block as it adds into the mix.
void outputLevels(StereoBuffer output, float scale, BlockLevels& levels);
// The first envelope of the sounding voice that started last; 0 when none sounds.
float latestEnvelope(const Instrument& instrument);
// RMS and peak of a block of the output's PCM, in full scale; no envelope.
void pcmLevels(const int16_t* pcm, BlockLevels& levels);
