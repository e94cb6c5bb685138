// The start of a moving song's voice step (see voice_start.h), which its loader sets as
// its instruments' voice start.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct Instrument;
struct SynthTables;
struct Voice;

float startMovingVoiceStep(const SynthTables& tables, Instrument& instrument, Voice& voice,
                           StereoBuffer buffer, uint32_t frames);
