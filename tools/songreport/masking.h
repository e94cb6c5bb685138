// Whether one instrument hides another: at each note-on of an instrument, its level over
// the other's in its own loudest band, from soloed renders of both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/songreport/pcm.h"

struct Masking {
  size_t notes = 0;
  size_t alone = 0;         // notes at which the other is silent in that band: no lead
  double medianLead = 0.0;  // dB over the other instrument, of the notes not alone
  double lowestLead = 0.0;
  size_t masked = 0;        // notes whose lead is under MASKED_LEAD_DB
};

constexpr double MASKED_LEAD_DB = 6.0;
// A band below this power (full scale 1) holds nothing a 16-bit render carries: a
// one-step sine reads -90 dB. Over silence a lead is no measure, however large.
constexpr double SILENT_BAND_DB = -120.0;

// self and other: 16-bit stereo renders of the two instruments alone; noteOns: the
// seconds of self's note-ons. The window is one spectrum window from each note-on.
Masking measureMasking(const Pcm& self, const Pcm& other,
                       const std::vector<double>& noteOns, uint32_t sampleRate);
