// Integrated loudness of a stereo signal, as EBU R 128 measures it: K-weighting,
// 400 ms blocks overlapping by 75 %, an absolute gate at -70 LUFS and a relative gate
// 10 LU below the loudness of the blocks that pass the first.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/songreport/pcm.h"

// pcm: interleaved 16-bit stereo at sampleRate. -infinity when no block passes the
// gates (silence, or a signal shorter than one block).
double integratedLoudness(const Pcm& pcm, uint32_t sampleRate);
