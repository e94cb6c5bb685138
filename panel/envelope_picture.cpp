/*
 * Steps the engine's own envelope one block at a time, first held and then released, noting the
 * block where each stage is first seen. Both parts are capped at the same number of blocks, so a
 * very slow envelope still ends.
 */
#include "panel/envelope_picture.h"

#include <cmath>

#include "panel/panel_tables.h"
#include "synth/envelope.h"
#include "synth/synth_tables.h"
#include "synth/voice_pipeline.h"

EnvelopePicture envelopePicture(const uint8_t* params, int envelope, float holdMs) {
  const InstrumentParams values = panelValues(params);
  const int base = envelope == 0 ? ENV1_ATTACK : ENV2_ATTACK;
  EnvelopePicture picture;
  picture.blockMs = static_cast<float>(ROAD_FRAMES) * 1000.0f / static_cast<float>(PANEL_RATE);
  const uint32_t limit = static_cast<uint32_t>(ENVELOPE_PICTURE_LIMIT_MS / picture.blockMs);
  const uint32_t hold = static_cast<uint32_t>(std::ceil(holdMs / picture.blockMs));
  Envelope state;
  resetEnvelope(state);
  // The limit doubles as "not seen yet" until the loop is over.
  picture.attackEnd = picture.sustainStart = limit;
  // Held until the sustain stage (or the limit), then at least `hold` blocks in all.
  uint32_t block = 0;
  for (; block < limit; ++block) {
    // The stage is read before the update, so the index is that of the level pushed next.
    if (state.stage == ENV_DECAY && picture.attackEnd == limit) picture.attackEnd = block;
    if (state.stage == ENV_SUSTAIN && picture.sustainStart == limit) picture.sustainStart = block;
    if (state.stage == ENV_SUSTAIN && block >= hold) break;
    picture.levels.push_back(updateEnvelope(panelTables(), values, state, 1.0f, base, ROAD_FRAMES));
  }
  // A stage never seen is placed where the release begins.
  if (picture.attackEnd == limit) picture.attackEnd = block;
  if (picture.sustainStart == limit) picture.sustainStart = block;
  picture.releaseStart = block;
  releaseEnvelope(state);
  for (uint32_t release = 0; release < limit && !envelopeFinished(state); ++release)
    picture.levels.push_back(updateEnvelope(panelTables(), values, state, 1.0f, base, ROAD_FRAMES));
  return picture;
}
