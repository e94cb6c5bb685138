/*
 * Instantiates the shared voice block start for moving songs, with the arguments passed through
 * unchanged.
 */
#include "synth/moving_voice_start.h"

#include "synth/voice_start.h"

float startMovingVoiceStep(const SynthTables& tables, Instrument& instrument, Voice& voice,
                           StereoBuffer buffer, uint32_t frames) {
  return startVoiceBlock<true>(tables, instrument, voice, buffer, frames);
}
