// The unison copies' frame loops in eight-lane form (unison_copies_avx2.cpp, built with
// AVX2 where the build carries it): four copies of both channels to a vector.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"
#include "synth/unison_copies.h"

struct LadderCursor;

// The copies of an audible block whose phases and steps are at most 1, chunk by chunk,
// added into out exactly as runCopies adds them; moves run's phases and ramps on.
void runCopiesAvx2(CopyRun& run, StereoBuffer out, uint32_t frames);
// The same with a low-pass run inside the copies' frame loops, as
// renderOscillatorWithLowPass runs it, and then to the block's end.
void runCopiesWithLadderAvx2(CopyRun& run, StereoBuffer out, uint32_t frames,
                             LadderCursor& ladder);
