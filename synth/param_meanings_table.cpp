// The meaning table: each parameter's quantity, read from the set step that decodes it
// for its unit's process (or worked out with the engine's own helpers in the engine's
// order), so a quantity shown is the one heard. Kept apart from the choices so that the
// program, which never shows a meaning, does not carry the table.
#include "effects/chorus.h"
#include "effects/delay.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "effects/flanger.h"
#include "effects/formant.h"
#include "effects/reverb.h"
#include "player/stereo_buffer.h"
#include "runtime/numeric.h"
#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/lfo.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/unison_oscillator.h"
#include "synth/voice_pipeline.h"
#include "synth/wavetable.h"

namespace {

// The player's block at the output rate: envelopes and glide step once per block.
constexpr uint32_t BLOCK_FRAMES = ROAD_FRAMES;
constexpr uint32_t OUTPUT_RATE = 44100;
constexpr float BLOCK_FRAMES_AT_RATE = static_cast<float>(BLOCK_FRAMES);
constexpr float RATE_HZ = static_cast<float>(OUTPUT_RATE);
// The length of one block in milliseconds. Glide and attack times are counted in blocks, so they
// come out as whole multiples of this.
constexpr float BLOCK_MS = BLOCK_FRAMES_AT_RATE * 1000.0f / RATE_HZ;
constexpr float MS_PER_SECOND = 1000.0f;
constexpr float TWO_PI = 6.28318531f;

// What a set step reads: `value` at `index`, every other parameter 0.
InstrumentParams holding(int index, float value) {
  InstrumentParams params;
  for (float& v : params.values) v = 0.0f;
  params[index] = value;
  return params;
}

// A phase step per block, in radians, as cycles per second at the output rate.
float blockStepHertz(float radians) { return radians / TWO_PI * RATE_HZ / BLOCK_FRAMES_AT_RATE; }

float minusInfinity() { return -__builtin_inff(); }

// A gain of 2 gives about 6.02 and a gain of 0.5 about -6.02. The negated test sends zero,
// negative gains and values that are not numbers to minus infinity, so the logarithm sees positive
// gains only.
float decibels(float gain) {
  if (!(gain > 0.0f)) return minusInfinity();
  return 20.0f * mathLog10(gain);
}

float plainValue(float p) { return p; }

// Output and voice handling.
float outGain(float p) { return decibels(mixGain(p)); }
constexpr float FULL_JITTER = 1.0f;   // the largest draw
// The offset of a note is random, so the largest draw is put in to show the bound instead of one
// note's value.
float pitchJitter(float p) { return pitchJitterHz(FULL_JITTER, p); }
// Glide: the milliseconds until the frequency is within a tenth of the distance, whole
// blocks; no glide at 0.
float glideTime(float p) {
  if (!(p > 0.0f)) return 0.0f;
  // The share of the distance left after one block. With a divisor of 10 it is 0.9, and 0.9 to the
  // 22nd power is the first below 0.1, so the glide counts as 22 blocks. The loop needs this share
  // to stay below 1, or the distance would never shrink.
  const float kept = 1.0f - 1.0f / glideDivisor(p);
  float distance = 1.0f;
  int32_t blocks = 0;
  while (distance > 0.1f) {
    distance = distance * kept;
    ++blocks;
  }
  return static_cast<float>(blocks) * BLOCK_MS;
}
// The neutral 0.47 gives 0.47 x 15 + 1 = 8.05, so 8 voices.
float voiceCount(float p) { return static_cast<float>(polyphonyOf(p)); }

// Spectrum, unmodulated.
SpectrumShape spectrumOf(int index, float p) {
  // A new matrix for each call, so no modulation from an earlier query can colour this one.
  ModMatrix matrix;
  initModMatrix(matrix);
  return setSpectrum(holding(index, p), matrix);
}
float partialWidth(float p) { return spectrumOf(SPEC_WIDTH, p).width; }
float partialCount(float p) { return static_cast<float>(spectrumOf(SPEC_PARTIALS, p).partials); }
// Takes two steps: the spectrum's set step gives its roll-off setting, and rolloffExponent turns
// that into the exponent x of the row's 1 / i^x.
float rolloff(float p) { return rolloffExponent(spectrumOf(SPEC_ROLLOFF, p).rolloff); }
float phaseDrift(float p) { return driftStep(p); }
float stretch(float p) { return spectrumOf(SPEC_STRETCH, p).stretch; }

// Oscillator: its set step for a block at the output rate, for a note of `hz` at full
// velocity, unmodulated, from silence; the note's parameters hold `index` at p, and the
// oscillator at level 1, at pitch and centred.
constexpr float LEVEL_ONE = 0.25f;
// 0.5 x 8 steps is index 4 of the octave factors, which is 1.
constexpr float AT_PITCH = 0.5f;
constexpr float AT_CENTRE = 0.5f;
constexpr float PITCH_HZ = 440.0f;
constexpr float PAN_SWING = 100.0f;
// The asked parameter is written last, so a query for the level, the octave or the pan replaces
// the default set just above it. Moving that line up would make those three quantities constant.
InstrumentParams noteWith(int index, float p) {
  InstrumentParams params = holding(OSC_LEVEL, LEVEL_ONE);
  params[OSC_OCTAVE] = AT_PITCH;
  params[OSC_PAN] = AT_CENTRE;
  params[index] = p;
  return params;
}
OscillatorBlock oscillatorOf(const InstrumentParams& params, float hz) {
  ModMatrix matrix;
  initModMatrix(matrix);
  // The gains the block starts from. The quantities below read the target gains, steps, drive and
  // copies of the block, not a ramp in progress.
  const float silence[2] = {0.0f, 0.0f};
  return setOscillator(OUTPUT_RATE, params, matrix, hz, silence, 1.0f, BLOCK_FRAMES);
}
// The left channel's first copy's frequency of a note at 0 Hz: its detune or fixed
// frequency.
float leftHertz(const InstrumentParams& params) { return oscillatorOf(params, 0.0f).steps[0][0] * RATE_HZ; }
// A multiple of level 1, from the left gain of a centred note; silent at 0.
float oscLevel(float p) {
  // The two notes differ only in their level, so whatever else scales the gain, such as the
  // centred pan, cancels in the ratio. A p of 0.25 gives 1.
  const OscillatorBlock block = oscillatorOf(noteWith(OSC_LEVEL, p), PITCH_HZ);
  if (!block.audible) return 0.0f;
  return block.targetGain[0] / oscillatorOf(noteWith(OSC_LEVEL, LEVEL_ONE), PITCH_HZ).targetGain[0];
}
// From the channels' gains: -100 with the right one silent, 100 with the left one.
float pan(float p) {
  const OscillatorBlock block = oscillatorOf(noteWith(OSC_PAN, p), PITCH_HZ);
  const float left = block.targetGain[0];
  const float right = block.targetGain[1];
  // Dividing by the louder channel takes the level out of the result: gains of 0.5 left and 1
  // right give 50. It needs one channel above zero, which is why the note is held at level 1 and
  // not at 0.
  return (right - left) / maxf(left, right) * PAN_SWING;
}
float octave(float p) {
  const float shifted = oscillatorOf(noteWith(OSC_OCTAVE, p), PITCH_HZ).steps[0][0];
  const float atPitch = oscillatorOf(noteWith(OSC_OCTAVE, AT_PITCH), PITCH_HZ).steps[0][0];
  // Twelve times the base-2 logarithm of the frequency ratio: a ratio of 2 gives 12 semitones, a
  // quarter gives -24. An octave shift is a whole number of semitones, so rounding only removes
  // the error of the logarithms.
  return static_cast<float>(roundToInt(12.0f * mathLog10(shifted / atPitch) / mathLog10(2.0f)));
}
// The note itself is at 0 Hz, so the detune is all that is left in the frequency. The right
// channel moves the other way, so reading the left one keeps the sign positive.
float detune(float p) { return leftHertz(noteWith(OSC_DETUNE, p)); }
float fixedFreq(float p) { return leftHertz(noteWith(OSC_FIXED_FREQ, p)); }
float drive(float p) { return oscillatorOf(noteWith(OSC_DRIVE, p), PITCH_HZ).drive; }
// A p of 0.5 gives 0.5 x 9 = 4.5, rounded up to 5, plus 1: 6 copies.
float unisonCount(float p) { return static_cast<float>(oscillatorOf(noteWith(UNISON_COUNT, p), PITCH_HZ).copies); }
// The step between the first two of all copies.
float unisonSpread(float p) {
  InstrumentParams params = noteWith(UNISON_SPREAD, p);
  // The full count, 1 x 9 + 1 = 10 copies. With the count left at 0 there would be a single copy
  // and no second step to subtract.
  params[UNISON_COUNT] = 1.0f;
  const OscillatorBlock block = oscillatorOf(params, 0.0f);
  // The steps are in cycles per frame, so the rate turns their difference into hertz. Taking the
  // difference also drops any offset that both copies share.
  return (block.steps[1][0] - block.steps[0][0]) * RATE_HZ;
}

// Filters: the corner the filter is set to.
float ladderCorner(float p) { return ladderCornerHz(filterCutoff(p)); }
// Serves the high-pass and the band-pass rows alike, with the high-pass kind passed for both. The
// notch has its own function because it passes another kind.
float biquadCorner(float p) { return biquadCornerRadians(FILTER_HIGHPASS, filterCutoff(p)) / TWO_PI; }
float notchCorner(float p) { return biquadCornerRadians(FILTER_NOTCH, filterCutoff(p)) / TWO_PI; }
// Also used for the pole radius of the notch, which is decoded from its parameter in the same way.
float resonance(float p) { return filterResonance(p); }

// Envelopes at the output rate: the attack's whole blocks to full level, and the
// milliseconds a straight (SLOPE 0) decay or release takes to fall by the full level.
float blockScale() { return envelopeBlockScale(OUTPUT_RATE, BLOCK_FRAMES); }
float attackTime(float p) {
  // The step is negative while the attack rises, because the level is moved by subtracting it.
  const float step = attackStep(p, blockScale());
  // Above about 1.02 (a byte above 100) the step no longer raises the level: the attack
  // never ends.
  if (!(step < 0.0f)) return __builtin_inff();
  float level = 0.0f;
  int32_t blocks = 0;
  // Counted by running the attack rather than dividing, so the last, partly used block counts in
  // full: a step of -0.3 passes 0.3, 0.6 and 0.9 and ends at 1.2, after 4 blocks.
  while (level < 1.0f) {
    level = level - step;
    ++blocks;
  }
  return static_cast<float>(blocks) * BLOCK_MS;
}
// A step of -0.02 a block needs 50 blocks for a full fall, hence the division, and the minus sign
// makes the time positive. Unlike the attack, this is not rounded to whole blocks.
float decayTime(float p) { return -BLOCK_MS / decayStep(p, 1.0f, blockScale()); }
float releaseTime(float p) { return -BLOCK_MS / releaseStep(p, blockScale()); }
// A sustain level of zero shows as minus infinity, not as an error.
float sustain(float p) { return decibels(sustainLevel(p)); }

// LFOs (both decode alike) and modulation.
LfoSettings lfoOf(int index, float p) {
  // LFO1_RATE selects the first LFO's parameters, so index has to be one of those too. An LFO2
  // index would be set in the parameters but not read by this step.
  return setLfo(OUTPUT_RATE, holding(index, p), 1.0f, LFO1_RATE, BLOCK_FRAMES);
}
// A step of a full turn per block would be one cycle per block, which is the output rate divided
// by the block's frames.
float lfoRate(float p) { return blockStepHertz(lfoOf(LFO1_RATE, p).step); }
float lfoDepth(float p) { return lfoOf(LFO1_DEPTH, p).mix; }
float lfoShape(float p) { return static_cast<float>(lfoOf(LFO1_SHAPE, p).shape); }
float modAmount(float p) { return modAmountCurve(p); }
// The number is passed on as a float because all quantities share one function type. It can lie
// past the named choices, so look it up only after checking the count.
float choiceOf(float p, float steps) { return static_cast<float>(decodeChoice(p, steps)); }
float modSource(float p) { return choiceOf(p, MOD_SOURCE_STEPS); }
float modTargetChoice(float p) { return choiceOf(p, MOD_TARGET_STEPS); }
float effectType(float p) { return choiceOf(p, EFFECT_TYPE_STEPS); }
float filterSwitch(float p) { return switchOn(p) ? 1.0f : 0.0f; }
// Differs from the filter switch at exactly 0.5: a stored 50 shows ON here and OFF there.
float retrigger(float p) { return retriggerOn(p) ? 1.0f : 0.0f; }

// Effects, at the output rate and block.
float distortion(float p) { return distortionExponent(p); }
ChorusSettings chorusOf(int index, float p) { return setChorus(OUTPUT_RATE, holding(index, p), BLOCK_FRAMES); }
float chorusRate(float p) { return blockStepHertz(chorusOf(CHORUS_RATE, p).increment); }
// The set step gives only the depth. The second argument puts the sweep at the point where the tap
// delay is longest, which is what the row reports.
float chorusDepth(float p) { return chorusTapMs(chorusOf(CHORUS_DEPTH, p).depth, 1.0f); }
float chorusGain(float p) { return decibels(chorusOf(CHORUS_GAIN, p).gain); }
// No rate is passed because the set step already holds its times in milliseconds.
float delayLeft(float p) { return setDelay(holding(DELAY_LEFT, p)).leftMs; }
float delayRight(float p) { return setDelay(holding(DELAY_RIGHT, p)).rightMs; }
float delayGain(float p) { return setDelay(holding(DELAY_FEEDBACK, p)).gain; }
float reverbSize(float p) { return setReverb(holding(REVERB_SIZE, p)).feedback; }
float reverbDamp(float p) { return setReverb(holding(REVERB_DAMP, p)).damp1; }
// Both sides' wet gains at width 0.
float reverbWet(float p) {
  const ReverbSettings s = setReverb(holding(REVERB_WET, p));
  return s.wet1 + s.wet2;
}
FlangerSettings flangerOf(int index, float p) {
  return setFlanger(OUTPUT_RATE, holding(index, p), BLOCK_FRAMES);
}
float flangerSweep(float p) { return flangerOf(FLANGER_SWEEP, p).top; }
float flangerFeedback(float p) { return flangerOf(FLANGER_FEEDBACK, p).feedback; }
float flangerDepth(float p) {
  // The delay follows a cosine sweep, and the row wants its far end, so the cosine is held at -1.
  constexpr float LONGEST_COSINE = -1.0f;
  const double samples = flangerDelay(flangerOf(FLANGER_DEPTH, p), LONGEST_COSINE);
  // Frames to milliseconds: 441 frames at 44100 are 10 ms. The arithmetic stays in double until
  // the final conversion.
  return static_cast<float>(samples / static_cast<double>(OUTPUT_RATE) * MS_PER_SECOND);
}
float formantVowel(float p) { return static_cast<float>(setFormant(holding(FORMANT_VOWEL, p)).vowel); }
float formantWet(float p) { return static_cast<float>(setFormant(holding(FORMANT_WET, p)).wet); }
EqualizerSettings equalizerOf(int index, float p) { return setEqualizer(OUTPUT_RATE, holding(index, p)); }
// The equalizer keeps its gains in SSE vectors, so the lowest lane is read out before the
// conversion to decibels.
float lowBand(float p) { return decibels(_mm_cvtss_f32(equalizerOf(EQ_LOW, p).gainLow)); }
float midBand(float p) { return decibels(_mm_cvtss_f32(equalizerOf(EQ_MID, p).gainMid)); }
float highBand(float p) { return decibels(_mm_cvtss_f32(equalizerOf(EQ_HIGH, p).gainHigh)); }

using U = ParamUnit;
// Fills the place of a parameter without a meaning, so that the rows after it keep their index.
// Its quantity is the stored value itself, which lets callers use the function pointer without a
// test.
constexpr ParamMeaning UNUSED = {"nothing audible (stored, never read)", U::PLAIN, nullptr, plainValue, 0};

// Five rows in the order of an envelope's parameters: attack, decay, sustain, release, curve. The
// #n becomes a string literal that joins its neighbours, so both envelopes share the text and the
// functions, which depend on the value alone.
#define ENVELOPE(n)                                                                          \
  {"ENV" #n " attack: time from silence to full level", U::MILLISECONDS, nullptr, attackTime, 0}, \
  {"ENV" #n " decay speed towards the sustain level (time of a full fall)", U::MILLISECONDS,   \
   nullptr, decayTime, 50},                                                                   \
  {"ENV" #n " sustain level", U::DECIBELS, nullptr, sustain, 100},                       \
  {"ENV" #n " release after the note-off (time of a full fall)", U::MILLISECONDS, nullptr,     \
   releaseTime, 30},                                                                            \
  {"ENV" #n " curve: 0 straight, 1 proportional to the level (exponential)", U::PLAIN,        \
   nullptr, plainValue, 100}
// With a depth m of 1 the output is the wave w itself, and with 0 it is a steady 1, which leaves a
// multiplied target as it was. At m = 0.5 a wave value of -1 gives -0.5 + 0.5 = 0.
#define LFO(n)                                                                               \
  {"LFO" #n " rate", U::HERTZ, nullptr, lfoRate, 0},                                          \
  {"LFO" #n " depth m: output w x m + 1 - m", U::PLAIN, nullptr, lfoDepth, 100},              \
  {"LFO" #n " wave shape", U::CHOICE, nullptr, lfoShape, 0},                                  \
  {"LFO" #n " restarts at phase 0 with each new voice", U::SWITCH, nullptr, retrigger, 0}
// The source and target arguments are stored bytes, not choice numbers. Slot 1 passes 21 and 13:
// 0.21 x 14 = 2.94 rounds to 3, ENV1, and 0.13 x 39 = 5.07 rounds to 5, OSC_LEVEL. Changing either
// step count means working these bytes out again.
#define MOD_SLOT(n, source, target)                                                          \
  {"modulation slot " #n ": source", U::CHOICE, nullptr, modSource, source},                 \
  {"modulation slot " #n ": amount", U::FACTOR, nullptr, modAmount, 50},                     \
  {"modulation slot " #n ": target it multiplies", U::CHOICE, nullptr, modTargetChoice, target}
// The neutral byte 0 decodes to NONE, so the slot starts empty.
#define FX_SLOT(n) {"effect slot " #n ": kind", U::CHOICE, nullptr, effectType, 0}

// Rows are matched to parameters by position alone, so their order has to follow the parameter
// indices. A row too many does not compile, but a missing one does: the rows behind it shift, and
// the last gets a null quantity function, which paramQuantity would call.
constexpr ParamMeaning MEANINGS[PARAM_COUNT] = {
    {"gain of each voice into the instrument's output", U::DECIBELS, nullptr, outGain, 50},
    {"growth of the partials' width, in bins per partial", U::PLAIN, nullptr, partialWidth, 0},
    {"number of partials of the wave", U::COUNT, "partials", partialCount, 0},
    {"roll-off: partial i has amplitude 1 / i^x", U::PLAIN, nullptr, rolloff, 0},
    {"animation of the partials' phases per regeneration", U::PLAIN, nullptr, phaseDrift, 0},
    {"oscillator level (times the velocity factor)", U::FACTOR, nullptr, oscLevel, 25},
    {"stereo position of the oscillator", U::PAN, nullptr, pan, 50},
    {"largest random pitch offset of a note", U::HERTZ, nullptr, pitchJitter, 0},
    {"octave shift of the oscillator", U::SEMITONES, nullptr, octave, 50},
    {"glide: time to come within a tenth of a new note's pitch", U::MILLISECONDS, nullptr, glideTime, 0},
    {"detune: left channel up, right channel down by", U::HERTZ, nullptr, detune, 0},
    {"fixed frequency of both channels regardless of the note (0: off)", U::HERTZ, nullptr, fixedFreq, 0},
    {"polyphony", U::COUNT, "voices", voiceCount, 47},
    {"drive before the clip to -1..1", U::FACTOR, nullptr, drive, 0},
    {"unison copies", U::COUNT, "copies", unisonCount, 0},
    {"spacing between unison copies", U::HERTZ, nullptr, unisonSpread, 0},
    {"spacing of the partials, in bins (0: all on the fundamental, a sine)", U::PLAIN, nullptr, stretch, 0},
    {"noise level (times the velocity factor; silent at 0.01 or less)", U::PLAIN, nullptr, plainValue, 0},
    {"noise band centre, in the filters' normalised cutoff", U::PLAIN, nullptr, plainValue, 50},
    {"noise band half-width (0.99 or more: no band filters)", U::PLAIN, nullptr, plainValue, 100},
    {"switch of the ladder low-pass", U::SWITCH, nullptr, filterSwitch, 0},
    {"low-pass corner", U::HERTZ, nullptr, ladderCorner, 100},
    {"low-pass resonance (up to 0.85)", U::PLAIN, nullptr, resonance, 0},
    {"switch of the high-pass", U::SWITCH, nullptr, filterSwitch, 0},
    {"high-pass corner", U::HERTZ, nullptr, biquadCorner, 0},
    {"high-pass resonance (up to 0.85)", U::PLAIN, nullptr, resonance, 0},
    ENVELOPE(1),
    ENVELOPE(2),
    LFO(1),
    LFO(2),
    MOD_SLOT(1, 21, 13),  // ENV1 on OSC_LEVEL
    MOD_SLOT(2, 0, 0),
    MOD_SLOT(3, 0, 0),
    MOD_SLOT(4, 0, 0),
    MOD_SLOT(5, 0, 0),
    MOD_SLOT(6, 0, 0),
    MOD_SLOT(7, 0, 0),
    MOD_SLOT(8, 0, 0),
    UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED,
    FX_SLOT(1), FX_SLOT(2), FX_SLOT(3), FX_SLOT(4), FX_SLOT(5),
    FX_SLOT(6), FX_SLOT(7), FX_SLOT(8), FX_SLOT(9), FX_SLOT(10),
    {"distortion curve exponent", U::PLAIN, nullptr, distortion, 0},
    {"chorus sweep rate", U::HERTZ, nullptr, chorusRate, 0},
    {"chorus: longest tap delay of the sweep", U::MILLISECONDS, nullptr, chorusDepth, 0},
    {"delay time, left", U::MILLISECONDS, nullptr, delayLeft, 0},
    {"delay time, right", U::MILLISECONDS, nullptr, delayRight, 0},
    {"delay input and feedback gain", U::PLAIN, nullptr, delayGain, 0},
    {"reverb comb feedback (room size)", U::PLAIN, nullptr, reverbSize, 0},
    {"reverb comb damping", U::PLAIN, nullptr, reverbDamp, 0},
    {"reverb wet level (the dry level is 2 (1 - p))", U::PLAIN, nullptr, reverbWet, 0},
    {"reverb stereo width of the wet signal", U::PLAIN, nullptr, plainValue, 0},
    {"flanger sweep speed", U::PLAIN, nullptr, plainValue, 0},
    {"flanger upper turning point of the sweep", U::PLAIN, nullptr, flangerSweep, 0},
    {"flanger: longest delay of the sweep", U::MILLISECONDS, nullptr, flangerDepth, 0},
    {"flanger feedback gain", U::PLAIN, nullptr, flangerFeedback, 0},
    {"gain of each chorus tap", U::DECIBELS, nullptr, chorusGain, 0},
    {"formant vowel row", U::COUNT, "row", formantVowel, 0},
    {"formant wet share", U::PLAIN, nullptr, formantWet, 0},
    {"equalizer low band gain", U::DECIBELS, nullptr, lowBand, 50},
    {"equalizer mid band gain", U::DECIBELS, nullptr, midBand, 50},
    {"equalizer high band gain", U::DECIBELS, nullptr, highBand, 50},
    UNUSED, UNUSED,
    {"switch of the band-pass", U::SWITCH, nullptr, filterSwitch, 0},
    {"band-pass centre", U::HERTZ, nullptr, biquadCorner, 50},
    {"band-pass resonance: bandwidth term 1 - r", U::PLAIN, nullptr, resonance, 0},
    {"switch of the notch", U::SWITCH, nullptr, filterSwitch, 0},
    {"notch frequency", U::HERTZ, nullptr, notchCorner, 50},
    {"notch pole radius", U::PLAIN, nullptr, resonance, 0},
};

// Compares two terminated strings, neither of them null. The loop stops at the first difference or
// at the end of a, and the last test then tells a full match from a prefix: PITCH against PITCH_X
// ends on a terminator and an underscore, which differ.
bool sameName(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

// The index is not checked. The reference points into the constant table, so it stays valid for
// the whole run.
const ParamMeaning& paramMeaning(int index) { return MEANINGS[index]; }

// A byte above 100 is converted like the others: 120 becomes 1.2, so a choice may come out past
// its names.
float paramQuantity(int index, int byte) { return MEANINGS[index].quantity(storedValue(byte)); }

const char* modTargetName(int32_t target) {
  // The slots share one list of targets, so the first slot's parameter serves for all. It has
  // named choices, so the result is not null.
  const ParamChoices* targets = paramChoices(MOD1_TARGET);
  return target >= 0 && target < targets->count ? targets->names[target] : nullptr;
}

// The targets are named after the parameters they scale.
int32_t paramTarget(int index) {
  // The names are the only link between the two tables. If a parameter or its target is renamed
  // alone, the search finds nothing and the parameter shows as unmodulated, with no error.
  const ParamChoices* targets = paramChoices(MOD1_TARGET);
  // Starts at 1 because target 0 is NONE, the same number that reports no match.
  for (int32_t target = 1; target < targets->count; ++target)
    if (sameName(targets->names[target], PARAM_NAMES[index])) return target;
  return 0;
}
