// The mix's lane work in eight-lane form (stereo_buffer_avx2.cpp, built with AVX2 where
// the build carries it): the same results as stereo_buffer.cpp's, bit for bit.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

bool mixIntoAvx2(StereoBuffer destination, StereoBuffer source, uint32_t count, float gain,
                 bool ontoCleared);
// True when every sample is +0 or -0.
bool allZeroAvx2(const float* samples, uint32_t count);
