// Whether one instrument hides another: at each note-on of an instrument, its level over
// the other's in its own loudest band, from soloed renders of both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/songreport/pcm.h"

struct Masking {
  size_t notes = 0;
  double medianLead = 0.0;  // dB over the other instrument
  double lowestLead = 0.0;
  size_t masked = 0;        // notes whose lead is under MASKED_LEAD_DB
};

constexpr double MASKED_LEAD_DB = 6.0;

// self and other: 16-bit stereo renders of the two instruments alone; noteOns: the
// seconds of self's note-ons. The window is one spectrum window from each note-on.
Masking measureMasking(const Pcm& self, const Pcm& other,
                       const std::vector<double>& noteOns, uint32_t sampleRate);
