/*
 * Holds the table that explains parameters, with its named choices and its quantities in real
 * units, to what the synth and the effects do with the same values. A stored byte becomes a
 * parameter value through storedValue, the engine's own functions turn that value into settings,
 * and the tests convert those into the documented unit. The first tests cover choices, switches
 * and the octave factor; one then runs real envelopes block by block, and the largest goes through
 * all parameters and all stored bytes by way of a table of rows. A curve changed in the engine but
 * not in the table, or the other way round, therefore shows up here.
 */
#include "synth/param_meanings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/chorus.h"
#include "effects/delay.h"
#include "effects/distortion.h"
#include "effects/effect_chain.h"
#include "effects/equalizer.h"
#include "effects/flanger.h"
#include "effects/formant.h"
#include "effects/reverb.h"
#include "player/stereo_buffer.h"
#include "support/synth_fixture.h"
#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/lfo.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"
#include "synth/unison_oscillator.h"
#include "synth/voice_pipeline.h"
#include "synth/wavetable.h"

namespace {

// Every stored byte decodes within the choices or steps its parameter has, and every
// named choice is reached by some byte, so the song tools can write each one.
TEST(ParamMeanings, EveryNamedChoiceHasAByteAndNoByteLeavesTheRange) {
  for (int index = 0; index < PARAM_COUNT; ++index) {
    const ParamChoices* choices = paramChoices(index);
    // Zero steps marks a switch, which has no choices to decode.
    if (!choices || choices->steps == 0.0f) continue;
    std::vector<bool> reached(choices->count, false);
    for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
      const int32_t choice = decodeChoice(storedValue(byte), choices->steps);
      ASSERT_GE(choice, 0) << PARAM_NAMES[index] << " byte " << byte;
      ASSERT_LE(choice, static_cast<int32_t>(choices->steps)) << PARAM_NAMES[index];
      // The steps may reach further than the names, so a choice without a name is allowed and just
      // not recorded.
      if (choice < choices->count) reached[choice] = true;
    }
    for (int choice = 0; choice < choices->count; ++choice)
      EXPECT_TRUE(reached[choice]) << PARAM_NAMES[index] << " " << choices->names[choice];
  }
}

TEST(ParamMeanings, ChoicesBelongToTheirParameters) {
  struct Case {
    int index;
    const char* first;   // null: no named choices
    int32_t count;
  };
  const Case cases[] = {
      {MOD1_SOURCE, "NONE", 8},   {MOD8_SOURCE, "NONE", 8},  {MOD3_TARGET, "NONE", 32},
      {MOD3_AMOUNT, nullptr, 0},  {FX1_TYPE, "NONE", 8},     {FX10_TYPE, "NONE", 8},
      {LFO2_SHAPE, "SINE", 5},    {NOTCH_ON, nullptr, 0},    {OSC_OCTAVE, nullptr, 0},
      {DIST_AMOUNT, nullptr, 0},
  };
  for (const Case& c : cases) {
    const ParamChoices* choices = paramChoices(c.index);
    // A switch has an entry without steps, unlike a plain quantity, which has no entry at all. It
    // is handled first because its null name would otherwise lead to the check for a missing
    // entry.
    if (c.index == NOTCH_ON) {
      ASSERT_NE(choices, nullptr);
      EXPECT_EQ(choices->steps, 0.0f);   // a switch
      continue;
    }
    if (!c.first) {
      EXPECT_EQ(choices, nullptr) << PARAM_NAMES[c.index];
      continue;
    }
    ASSERT_NE(choices, nullptr) << PARAM_NAMES[c.index];
    // Wrapping the name in std::string compares the text; two char pointers would compare
    // addresses.
    EXPECT_EQ(std::string(choices->names[0]), c.first);
    EXPECT_EQ(choices->count, c.count);
  }
}

// Switches need more than 0.5, the retrigger 0.5 or more: a stored 50 is the one byte
// where they part.
TEST(ParamMeanings, SwitchesAndRetriggerPartAtAStoredFifty) {
  EXPECT_FALSE(switchOn(storedValue(50)));
  EXPECT_TRUE(switchOn(storedValue(51)));
  EXPECT_TRUE(retriggerOn(storedValue(50)));
  EXPECT_FALSE(retriggerOn(storedValue(49)));
  // Comparisons with NaN are false, so a "more than 0.5" test says off, while the retrigger has to
  // say on, as a negated "less than 0.5" does.
  EXPECT_FALSE(switchOn(NAN));
  EXPECT_TRUE(retriggerOn(NAN));
}

TEST(ParamMeanings, OctaveFactorHalvesPerStepAndClamps) {
  const struct {
    float value;
    float factor;
  } cases[] = {{0.0f, 16.0f}, {storedValue(50), 1.0f}, {1.0f, 0.0625f},
               {-3.0f, 16.0f}, {7.0f, 0.0625f}, {storedValue(63), 0.5f}};
  for (const auto& c : cases) EXPECT_EQ(octaveFactor(c.value), c.factor) << c.value;
}

// The meaning table's quantities are what the engine does with the byte: the attack's
// blocks to full level, a straight release's time over the full level, the polyphony.
class ParamQuantities : public SynthFixture {};

TEST_F(ParamQuantities, FollowTheEngine) {
  constexpr uint32_t FRAMES = 512;
  const double blockMs = FRAMES * 1000.0 / SAMPLE_RATE;
  auto instrument = std::make_unique<Instrument>();
  InstrumentParams& p = instrument->params;
  for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
    // The instrument is reused for each byte, so all values are cleared first; what the previous
    // byte set would otherwise bend this measurement.
    for (float& value : p.values) value = 0.0f;
    p[ENV1_ATTACK] = storedValue(byte);
    p[ENV1_SUSTAIN] = 1.0f;
    Envelope envelope;
    resetEnvelope(envelope);
    int blocks = 0;
    // The block limit ends the loop with a failed comparison if an envelope never leaves its
    // attack, where the test would otherwise hang.
    while (envelope.stage == ENV_ATTACK && blocks < 100000) {
      updateEnvelope(*tables, p, envelope, 1.0f, ENV1_ATTACK, FRAMES);
      ++blocks;
    }
    // The documented attack is already a whole number of blocks, so only rounding separates the
    // two. The release below is documented as a continuous time but measured in whole blocks,
    // hence its tolerance of one block.
    EXPECT_NEAR(paramQuantity(ENV1_ATTACK, byte), blocks * blockMs, 1e-3) << "attack byte " << byte;

    // A straight release from full level ends within a block of the stated time.
    p[ENV1_RELEASE] = storedValue(byte);
    // Set by hand so that the release falls from exactly full level, whatever the attack loop left
    // behind.
    envelope.level = 1.0f;
    releaseEnvelope(envelope);
    blocks = 0;
    while (!envelopeFinished(envelope) && blocks < 100000) {
      // ENV1_ATTACK is the first parameter of the envelope's group, not the stage to run, so it is
      // passed during the release as well.
      updateEnvelope(*tables, p, envelope, 1.0f, ENV1_ATTACK, FRAMES);
      ++blocks;
    }
    EXPECT_NEAR(paramQuantity(ENV1_RELEASE, byte), blocks * blockMs, blockMs) << "release byte " << byte;

    p[VOICE_COUNT] = storedValue(byte);
    EXPECT_EQ(paramQuantity(VOICE_COUNT, byte), polyphony(*instrument)) << "voices byte " << byte;
  }
}

// What a set step reads: `value` at `index`, every other parameter 0.
InstrumentParams holding(int index, float value) {
  InstrumentParams params{};
  params[index] = value;
  return params;
}

// Every documented quantity, for every stored byte, is what the set step that its unit's
// process reads gives for that byte (at the docs' 44,100 Hz and 512-frame blocks),
// brought to the parameter's unit here in double precision: a curve copied into the
// table with a literal of its own, or a wrong unit conversion, shows as a difference.
TEST(DocumentedQuantities, AreWhatTheSetStepsGive) {
  constexpr uint32_t RATE = 44100;
  constexpr uint32_t FRAMES = 512;
  constexpr double BLOCK_MS = FRAMES * 1000.0 / RATE;
  constexpr double TWO_PI = 6.283185307179586;
  // A gain of zero is documented as minus infinity. The comparison at the end treats infinite
  // values separately.
  const auto decibels = [](double gain) { return gain > 0.0 ? 20.0 * std::log10(gain) : -INFINITY; };
  // Radians per block over 2 pi gives cycles per block, and there are 44100 / 512, about 86.13,
  // blocks in a second: a step of 0.1 radians is about 1.37 Hz.
  const auto blockHertz = [&](float radians) { return radians / TWO_PI * RATE / FRAMES; };
  const float envelopeScale = envelopeBlockScale(RATE, FRAMES);
  // `base` is the LFO's rate parameter, where its group starts, and `index` the one parameter that
  // is set; the others stay 0.
  const auto lfo = [&](int base, int index, float v) {
    return setLfo(RATE, holding(index, v), 1.0f, base, FRAMES);
  };
  // A note of `hz` from silence, at full velocity and unmodulated, its parameters
  // `index` at v, the oscillator at level 1, at pitch and centred.
  const auto note = [&](int index, float v) {
    InstrumentParams params = holding(OSC_LEVEL, 0.25f);
    params[OSC_OCTAVE] = 0.5f;
    params[OSC_PAN] = 0.5f;
    // Written last so that v wins when `index` is one of the three parameters preset above.
    params[index] = v;
    return params;
  };
  const auto oscillator = [&](const InstrumentParams& params, float hz) {
    ModMatrix matrix;
    // A freshly initialised matrix leaves the note unmodulated, so the result depends on the
    // parameters alone.
    initModMatrix(matrix);
    const float silence[2] = {0.0f, 0.0f};
    return setOscillator(RATE, params, matrix, hz, silence, 1.0f, FRAMES);
  };
  const auto spectrum = [&](int index, float v) {
    ModMatrix matrix;
    initModMatrix(matrix);
    return setSpectrum(holding(index, v), matrix);
  };
  const auto chorus = [&](int index, float v) { return setChorus(RATE, holding(index, v), FRAMES); };
  const auto flanger = [&](int index, float v) { return setFlanger(RATE, holding(index, v), FRAMES); };
  const auto equalizer = [&](int index, float v) { return setEqualizer(RATE, holding(index, v)); };
  using Expected = std::function<double(int index, float value)>;
  const Expected asStored = [](int, float v) { return v; };
  const Expected filterCorner = [](int, float v) { return ladderCornerHz(filterCutoff(v)); };
  const Expected biquadCorner = [&](int index, float v) {
    // The band-pass row uses this function too and gets its corner by the high-pass mode; only the
    // notch asks for its own.
    const FilterMode mode = index == NOTCH_CUTOFF ? FILTER_NOTCH : FILTER_HIGHPASS;
    return biquadCornerRadians(mode, filterCutoff(v)) / TWO_PI;
  };
  const Expected resonance = [](int, float v) { return filterResonance(v); };
  const Expected filterSwitch = [](int, float v) { return switchOn(v) ? 1.0 : 0.0; };
  // The attack's whole blocks from silence to full level, summed as the update sums them.
  const Expected attack = [&](int, float v) {
    // The step is negative, which is why it is subtracted. Adding it up in float, block by block,
    // keeps the rounding of the real update, which can decide whether one more block is needed; a
    // division could be off by one. There is no block limit, so this is only for values whose
    // attack does reach full level.
    const float step = attackStep(v, envelopeScale);
    float level = 0.0f;
    int blocks = 0;
    while (level < 1.0f) {
      level = level - step;
      ++blocks;
    }
    return blocks * BLOCK_MS;
  };
  // The step is the negative change per block, so -1 / step is the number of blocks over the full
  // level: a step of -0.1 means 10 blocks, or about 116 ms.
  const Expected decay = [&](int, float v) { return -BLOCK_MS / decayStep(v, 1.0f, envelopeScale); };
  const Expected sustain = [&](int, float v) { return decibels(sustainLevel(v)); };
  const Expected release = [&](int, float v) { return -BLOCK_MS / releaseStep(v, envelopeScale); };
  const Expected lfoRate = [&](int index, float v) { return blockHertz(lfo(index, index, v).step); };
  // An LFO's parameters lie in the order rate, depth, shape, so going back one from the depth, or
  // two from the shape, finds the start of the group.
  const Expected lfoDepth = [&](int index, float v) { return lfo(index - 1, index, v).mix; };
  const Expected lfoShape = [&](int index, float v) { return lfo(index - 2, index, v).shape; };
  const Expected retrigger = [](int, float v) { return retriggerOn(v) ? 1.0 : 0.0; };
  const Expected modSource = [](int, float v) { return decodeChoice(v, MOD_SOURCE_STEPS); };
  const Expected modAmount = [](int, float v) { return modAmountCurve(v); };
  const Expected modTarget = [](int, float v) { return decodeChoice(v, MOD_TARGET_STEPS); };
  const Expected effectKind = [](int, float v) { return decodeEffectType(v); };
  const Expected bandGain = [&](int index, float v) {
    const EqualizerSettings s = equalizer(index, v);
    // The gains are SSE values, of which the lowest lane is read.
    return decibels(_mm_cvtss_f32(index == EQ_LOW ? s.gainLow : index == EQ_MID ? s.gainMid : s.gainHigh));
  };
  // One function serves all parameters from `first` to `last`, both included.
  struct Row {
    int first;
    int last;
    Expected expected;
  };
  // The rows must follow the order of the parameter indices with no gap or overlap. A new
  // parameter needs a row at its own place, or the check after the table fails.
  const Row rows[] = {
      {OUT_GAIN, OUT_GAIN, [&](int, float v) { return decibels(mixGain(v)); }},
      {SPEC_WIDTH, SPEC_WIDTH, [&](int index, float v) { return spectrum(index, v).width; }},
      {SPEC_PARTIALS, SPEC_PARTIALS, [&](int index, float v) { return spectrum(index, v).partials; }},
      {SPEC_ROLLOFF, SPEC_ROLLOFF, [&](int index, float v) { return 1.0 + spectrum(index, v).rolloff; }},
      {SPEC_PHASE_DRIFT, SPEC_PHASE_DRIFT, [](int, float v) { return driftStep(v); }},
      // A multiple of level 1 in the left gain of a centred note.
      {OSC_LEVEL, OSC_LEVEL, [&](int index, float v) {
         const OscillatorBlock block = oscillator(note(index, v), 440.0f);
         // Dividing by the gain at 0.25 cancels what both notes share, such as the centred pan,
         // and leaves the multiple of level 1.
         return block.audible ? block.targetGain[0] / double(oscillator(note(index, 0.25f), 440.0f).targetGain[0])
                              : 0.0;
       }},
      {OSC_PAN, OSC_PAN, [&](int index, float v) {
         const OscillatorBlock block = oscillator(note(index, v), 440.0f);
         const double left = block.targetGain[0], right = block.targetGain[1];
         // The difference is given as a percentage of the louder side: left 0.5 and right 1.0 give
         // 50, and sound on the left alone gives -100.
         return (right - left) / std::max(left, right) * 100.0;
       }},
      {PITCH_JITTER, PITCH_JITTER, [](int, float v) { return pitchJitterHz(1.0f, v); }},
      {OSC_OCTAVE, OSC_OCTAVE, [&](int index, float v) {
         // The same note at octave 0.5 has a factor of 1, so the ratio is the octave factor alone.
         // Twelve times its base-2 logarithm gives semitones, 48 for a factor of 16, and rounding
         // removes the float error.
         const double ratio = oscillator(note(index, v), 440.0f).steps[0][0] /
                              double(oscillator(note(index, 0.5f), 440.0f).steps[0][0]);
         return std::round(12.0 * std::log2(ratio));
       }},
      // Whole blocks until a new pitch is within a tenth of the distance.
      {GLIDE_TIME, GLIDE_TIME, [&](int, float v) {
         // A glide time of 0 means no glide, so the divisor is not consulted.
         if (v == 0.0f) return 0.0;
         // Each block covers 1 / divisor of what is left. With a divisor of 10, 0.9 is kept, and
         // after 22 blocks 0.0985 remains, so the glide takes about 255 ms.
         const float kept = 1.0f - 1.0f / glideDivisor(v);
         float distance = 1.0f;
         int blocks = 0;
         for (; distance > 0.1f; ++blocks) distance = distance * kept;
         return blocks * BLOCK_MS;
       }},
      // A note at 0 Hz sounds its detune or its fixed frequency.
      {OSC_DETUNE, OSC_FIXED_FREQ, [&](int index, float v) {
         // A step is in cycles per frame, so multiplying by the rate gives Hz.
         return double(oscillator(note(index, v), 0.0f).steps[0][0]) * RATE;
       }},
      {VOICE_COUNT, VOICE_COUNT, [](int, float v) { return polyphonyOf(v); }},
      {OSC_DRIVE, OSC_DRIVE, [&](int index, float v) { return oscillator(note(index, v), 440.0f).drive; }},
      {UNISON_COUNT, UNISON_COUNT, [&](int index, float v) { return oscillator(note(index, v), 440.0f).copies; }},
      {UNISON_SPREAD, UNISON_SPREAD, [&](int index, float v) {
         InstrumentParams params = note(index, v);
         // The spread can only be read between two copies, so the unison count is raised from the
         // 0 that the note would otherwise have.
         params[UNISON_COUNT] = 1.0f;
         const OscillatorBlock block = oscillator(params, 0.0f);
         return (double(block.steps[1][0]) - block.steps[0][0]) * RATE;
       }},
      {SPEC_STRETCH, SPEC_STRETCH, [&](int index, float v) { return spectrum(index, v).stretch; }},
      {NOISE_LEVEL, NOISE_WIDTH, asStored},
      {LOWPASS_ON, LOWPASS_ON, filterSwitch},
      {LOWPASS_CUTOFF, LOWPASS_CUTOFF, filterCorner},
      {LOWPASS_RESO, LOWPASS_RESO, resonance},
      {HIGHPASS_ON, HIGHPASS_ON, filterSwitch},
      {HIGHPASS_CUTOFF, HIGHPASS_CUTOFF, biquadCorner},
      {HIGHPASS_RESO, HIGHPASS_RESO, resonance},
      {ENV1_ATTACK, ENV1_ATTACK, attack},
      {ENV1_DECAY, ENV1_DECAY, decay},
      {ENV1_SUSTAIN, ENV1_SUSTAIN, sustain},
      {ENV1_RELEASE, ENV1_RELEASE, release},
      {ENV1_SLOPE, ENV1_SLOPE, asStored},
      {ENV2_ATTACK, ENV2_ATTACK, attack},
      {ENV2_DECAY, ENV2_DECAY, decay},
      {ENV2_SUSTAIN, ENV2_SUSTAIN, sustain},
      {ENV2_RELEASE, ENV2_RELEASE, release},
      {ENV2_SLOPE, ENV2_SLOPE, asStored},
      {LFO1_RATE, LFO1_RATE, lfoRate},
      {LFO1_DEPTH, LFO1_DEPTH, lfoDepth},
      {LFO1_SHAPE, LFO1_SHAPE, lfoShape},
      {LFO1_RETRIGGER, LFO1_RETRIGGER, retrigger},
      {LFO2_RATE, LFO2_RATE, lfoRate},
      {LFO2_DEPTH, LFO2_DEPTH, lfoDepth},
      {LFO2_SHAPE, LFO2_SHAPE, lfoShape},
      {LFO2_RETRIGGER, LFO2_RETRIGGER, retrigger},
      {MOD1_SOURCE, MOD8_TARGET, [&](int index, float v) {
         // The eight modulation slots lie one after another as source, amount and target, so the
         // remainder picks the field: an offset of 4 gives 1, the amount of the second slot.
         const Expected fields[] = {modSource, modAmount, modTarget};
         return fields[(index - MOD1_SOURCE) % 3](index, v);
       }},
      {UNUSED_PARAMS[0], UNUSED_PARAMS[5], asStored},
      {FX1_TYPE, FX10_TYPE, effectKind},
      {DIST_AMOUNT, DIST_AMOUNT, [](int, float v) { return distortionExponent(v); }},
      {CHORUS_RATE, CHORUS_RATE, [&](int index, float v) { return blockHertz(chorus(index, v).increment); }},
      {CHORUS_DEPTH, CHORUS_DEPTH, [&](int index, float v) { return chorusTapMs(chorus(index, v).depth, 1.0f); }},
      {DELAY_LEFT, DELAY_LEFT, [](int index, float v) { return setDelay(holding(index, v)).leftMs; }},
      {DELAY_RIGHT, DELAY_RIGHT, [](int index, float v) { return setDelay(holding(index, v)).rightMs; }},
      {DELAY_FEEDBACK, DELAY_FEEDBACK, [](int index, float v) { return setDelay(holding(index, v)).gain; }},
      {REVERB_SIZE, REVERB_SIZE, [](int index, float v) { return setReverb(holding(index, v)).feedback; }},
      {REVERB_DAMP, REVERB_DAMP, [](int index, float v) { return setReverb(holding(index, v)).damp1; }},
      {REVERB_WET, REVERB_WET, [](int index, float v) {
         const ReverbSettings s = setReverb(holding(index, v));
         return double(s.wet1) + s.wet2;
       }},
      // The width moves a wet gain of 1 (the wet parameter at a third) between the sides.
      {REVERB_WIDTH, REVERB_WIDTH, [](int index, float v) {
         InstrumentParams params = holding(index, v);
         // With the wet parameter at 0 both gains would be 0, and the quotient below would be 0 /
         // 0.
         params[REVERB_WET] = 1.0f / 3.0f;
         const ReverbSettings s = setReverb(params);
         // The width is the share by which one gain outweighs the other: 0 when they are equal, 1
         // when wet2 is 0.
         return (double(s.wet1) - s.wet2) / (double(s.wet1) + s.wet2);
       }},
      {FLANGER_SPEED, FLANGER_SPEED, asStored},
      {FLANGER_SWEEP, FLANGER_SWEEP, [&](int index, float v) { return flanger(index, v).top; }},
      {FLANGER_DEPTH, FLANGER_DEPTH, [&](int index, float v) {
         // Dividing the delay in frames by the rate and multiplying by 1000 gives milliseconds,
         // taken here at the sweep position -1.
         return flangerDelay(flanger(index, v), -1.0f) / RATE * 1000.0;
       }},
      {FLANGER_FEEDBACK, FLANGER_FEEDBACK, [&](int index, float v) { return flanger(index, v).feedback; }},
      {CHORUS_GAIN, CHORUS_GAIN, [&](int index, float v) { return decibels(chorus(index, v).gain); }},
      {FORMANT_VOWEL, FORMANT_VOWEL, [](int index, float v) { return setFormant(holding(index, v)).vowel; }},
      {FORMANT_WET, FORMANT_WET, [](int index, float v) { return setFormant(holding(index, v)).wet; }},
      {EQ_LOW, EQ_HIGH, bandGain},
      {UNUSED_PARAMS[6], UNUSED_PARAMS[7], asStored},
      {BANDPASS_ON, BANDPASS_ON, filterSwitch},
      {BANDPASS_CUTOFF, BANDPASS_CUTOFF, biquadCorner},
      {BANDPASS_Q, BANDPASS_Q, resonance},
      {NOTCH_ON, NOTCH_ON, filterSwitch},
      {NOTCH_CUTOFF, NOTCH_CUTOFF, biquadCorner},
      {NOTCH_Q, NOTCH_Q, resonance},
  };
  // One row for each parameter, in order.
  int next = 0;
  // `next` is the first parameter not yet covered. A gap or an overlap stops the test at that row,
  // and the check after the loop catches parameters left out at the end.
  for (const Row& row : rows) {
    ASSERT_EQ(row.first, next) << "no row for " << PARAM_NAMES[next];
    next = row.last + 1;
  }
  ASSERT_EQ(next, PARAM_COUNT);

  // The engine computes in float, so the documented value may differ by a small share of its size;
  // the fixed 1e-9 added below leaves some room when the expected value is 0.
  constexpr double RELATIVE = 1e-5;
  for (const Row& row : rows) {
    for (int index = row.first; index <= row.last; ++index)
      for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
        const double expected = row.expected(index, storedValue(byte));
        const double documented = paramQuantity(index, byte);
        // EXPECT_NEAR cannot be used here, as the difference of two equal infinities is NaN and
        // would fail.
        if (std::isinf(expected)) {
          EXPECT_EQ(documented, expected) << PARAM_NAMES[index] << " byte " << byte;
        } else {
          EXPECT_NEAR(documented, expected, RELATIVE * std::fabs(expected) + 1e-9)
              << PARAM_NAMES[index] << " byte " << byte;
        }
      }
  }
}

// The player reads bytes above 100 as values above 1.0, and a song file may hold them:
// every quantity has an answer there too, the attack's that it never reaches full level.
TEST(DocumentedQuantities, BytesAboveAHundredHaveOneToo) {
  for (int index = 0; index < PARAM_COUNT; ++index)
    for (int byte = STORED_BYTE_MAX + 1; byte <= 255; ++byte) paramQuantity(index, byte);
  EXPECT_EQ(paramQuantity(ENV1_ATTACK, 150), INFINITY);
  // Just above 100 the attack still arrives. The comparison also rejects NaN, which is not less
  // than anything.
  EXPECT_LT(paramQuantity(ENV1_ATTACK, 101), INFINITY);
}

}  // namespace
