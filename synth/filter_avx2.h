// The voice filters' eight-lane form (filter_avx2.cpp, built with AVX2 where the build
// carries it): the records' channels side by side, eight lanes to a vector.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"
#include "synth/filter.h"

// Up to sixteen records of one mode, each over its own buffer; null records are off.
// Every record gets exactly what processFilter would give it.
void processFilterLanesAvx2(Filter* const* filters, FilterMode mode, const StereoBuffer* buffers,
                            uint32_t count, uint32_t frames);
