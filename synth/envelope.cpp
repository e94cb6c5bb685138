#include "synth/envelope.h"

#include "runtime/numeric.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr float BLOCK_SCALE = 1.1337868e-8f;   // 1 / 88,200,000: T = frames / 2000 at 44.1 kHz
constexpr float STEP_FLOOR = 1e-9f;            // keeps the logarithm finite for a rate of 0
constexpr float STEP_BIAS = 0.94f;
constexpr float FALL_SCALE = 0.25f;            // decay and release run at a quarter speed
constexpr float SUSTAIN_MAX = 0.99f;           // keeps 1 - sustain away from zero
constexpr float DECAY_BASE_BIAS = 0.01f;       // lets the decay arrive at the sustain level
constexpr float SILENT_LEVEL = 0.00001f;
constexpr float RATE_CURVE_EXPONENT = 3.0f;   // a rate parameter acts through its cube

enum EnvelopeParam { ATTACK = 0, DECAY = 1, SUSTAIN = 2, RELEASE = 3, SLOPE = 4 };

}  // namespace

void resetEnvelope(Envelope& envelope) {
  envelope.level = 0.0f;
  envelope.stage = ENV_ATTACK;
}

void releaseEnvelope(Envelope& envelope) { envelope.stage = ENV_RELEASE; }

bool envelopeFinished(const Envelope& envelope) { return envelope.stage == ENV_FINISHED; }

float updateEnvelope(const SynthTables& tables, const InstrumentParams& params,
                     Envelope& envelope, float decayScale, int base, uint32_t frames) {
  float attack = params[base + ATTACK];
  float decay = params[base + DECAY];
  float sustainParam = params[base + SUSTAIN];
  float release = params[base + RELEASE];
  float slope = params[base + SLOPE];

  float blockScale = static_cast<float>(tables.sampleRate) * static_cast<float>(frames) * BLOCK_SCALE;

  // Rates are logarithmic in the parameter: small values are fast, 1.0 is slow. The
  // base-10 logarithm (not ln) sets how fast; the song's envelope times rest on it. Each
  // step is worked out only where the stage uses it.
  const auto attackStep = [&] {
    return mathLog10(maxf(STEP_FLOOR, mathPow(attack, RATE_CURVE_EXPONENT)) * STEP_BIAS) * blockScale;
  };
  const auto decayStep = [&] {
    float step = mathLog10(maxf(STEP_FLOOR, mathPow(decay * decayScale, RATE_CURVE_EXPONENT)) * STEP_BIAS) *
                 FALL_SCALE * blockScale;
    // A decay speed modulated past about 1.02 would turn the step positive and drive the
    // level up without end; the steps never rise, so the decay stalls there instead.
    if (step > 0.0f) step = 0.0f;
    return step;
  };
  const auto releaseStep = [&] {
    return mathLog10(maxf(mathPow(release, RATE_CURVE_EXPONENT), STEP_FLOOR) * STEP_BIAS) *
           FALL_SCALE * blockScale;
  };
  float sustain = minf(sustainParam, SUSTAIN_MAX);

  float level = envelope.level;
  switch (envelope.stage) {
    case ENV_ATTACK:
      level = level - attackStep();
      if (level >= 1.0f) {
        level = 1.0f;
        envelope.stage = ENV_DECAY;
      }
      break;
    case ENV_DECAY:
      if (sustain > level) {
        level = sustain;
        envelope.stage = ENV_SUSTAIN;
      } else {
        float curve = mathPow((level - sustain + DECAY_BASE_BIAS) / (1.0f - sustain), slope);
        level = level + decayStep() * curve;
        if (level <= sustain) {
          level = sustain;
          envelope.stage = ENV_SUSTAIN;
        }
      }
      break;
    case ENV_SUSTAIN:
      // Follows a moving sustain value at the decay speed, without overshooting it.
      if (level < sustain) {
        level = minf(level - decayStep(), sustain);
      } else if (level > sustain) {
        level = maxf(level + decayStep(), sustain);
      }
      break;
    case ENV_RELEASE:
      level = level + releaseStep() * mathPow(level, slope);
      if (level <= SILENT_LEVEL) {
        level = 0.0f;
        envelope.stage = ENV_FINISHED;
      }
      break;
    default:
      break;
  }
  envelope.level = level;
  return level;
}
