#include "synth/instrument.h"

#include "effects/effect_chain.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "synth/filter.h"
#include "synth/param_meanings.h"
#include "synth/random.h"
#include "synth/unison_oscillator.h"

namespace {

constexpr float JITTER_LOW = -1.0f;
constexpr float JITTER_HIGH = 1.0f;

bool isFree(const Voice& voice) { return !voice.active && !voice.sounding; }

void constructVoice(Voice& voice) {
  // A generator whose band filters are missing still plays, unfiltered.
  initNoise(voice.noiseGenerator);
  for (Filter*& filter : voice.filters) filter = createFilter();
  // Defined starts before the first note: the first build of the spectrum always runs,
  // the first note starts at its pitch (glide needs a positive frequency) and slots
  // read as unmodulated.
  voice.frequency = 0.0f;
  initWavetable(voice.oscillator);
  initModMatrix(voice.modMatrix);
}

}  // namespace

void constructInstrument(Instrument& instrument) {
  // Every member starts at zero as the heap hands the block out: voices idle, effect
  // slots empty (destruction releases whatever states they hold), silence timer at 0.
  for (Voice& voice : instrument.voices) constructVoice(voice);
}

Instrument* createInstrument() {
  void* block = heapAlloc(sizeof(Instrument));
  if (block == nullptr) return nullptr;
  Instrument* instrument = static_cast<Instrument*>(block);
  constructInstrument(*instrument);
  return instrument;
}

void resetInstrument(Instrument& instrument) {
  instrument.lfo1Phase = 0.0f;
  instrument.lfo2Phase = 0.0f;
  instrument.modInput = 0.0f;
  // Only forgets the slots; a reset follows construction, when they hold nothing.
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    instrument.effects.states[slot] = nullptr;
    instrument.effects.types[slot] = EFFECT_NONE;
  }
  instrument.effects.settled = false;
  for (Voice& voice : instrument.voices) resetVoice(voice);
}

bool anyVoiceRenders(const Instrument& instrument) {
  for (const Voice& voice : instrument.voices) {
    if (voice.active || voice.sounding) return true;
  }
  return false;
}

void resetVoice(Voice& voice) {
  voice.active = false;
  voice.sounding = false;
  resetSlotScales(voice.modMatrix);
  resetOscillator(voice.oscillator);
  resetNoise(voice.noiseGenerator);
}

void destroyInstrumentContents(Instrument& instrument) {
  for (int i = VOICE_COUNT_MAX - 1; i >= 0; --i) {
    Voice& voice = instrument.voices[i];
    for (Filter*& filter : voice.filters) destroyFilter(filter);
    destroyNoise(voice.noiseGenerator);
  }
  // The chain frees a state only when its slot changes kind; the rest go here.
  releaseEffectStates(instrument.effects);
}

void destroyInstrument(Instrument*& slot) {
  if (slot != nullptr) {
    destroyInstrumentContents(*slot);
    heapFree(slot);
  }
  slot = nullptr;
}

// Bounded to the 16 voices that exist: a parameter above 1.0 (a stored byte above 100)
// would otherwise ask for more, and a value that is not a number converts to the
// integer minimum.
int32_t polyphony(const Instrument& instrument) {
  const int32_t n = roundToInt(instrument.params[VOICE_COUNT] * POLYPHONY_SPAN + 1.0f);
  if (n < 1) return 1;
  if (n > VOICE_COUNT_MAX) return VOICE_COUNT_MAX;
  return n;
}

// The first free voice within the polyphony, otherwise the oldest; equal ages keep the
// lower index.
int32_t chooseVoice(const Instrument& instrument) {
  const int32_t n = polyphony(instrument);
  int32_t chosen = -1;
  for (int32_t i = 0; i < n; ++i) {
    const Voice& voice = instrument.voices[i];
    if (isFree(voice)) return i;
    if (chosen < 0 || voice.age > instrument.voices[chosen].age) chosen = i;
  }
  return chosen;
}

void noteOn(Instrument& instrument, int32_t note, int32_t velocity) {
  const int32_t i = chooseVoice(instrument);
  const InstrumentParams& params = instrument.params;
  const float lfo1Start = retriggerOn(params[LFO1_RETRIGGER]) ? 0.0f : instrument.lfo1Phase;
  const float lfo2Start = retriggerOn(params[LFO2_RETRIGGER]) ? 0.0f : instrument.lfo2Phase;
  startVoice(instrument.voices[i], note, velocity, lfo1Start, lfo2Start);
}

bool noteOff(Instrument& instrument, int32_t note) {
  bool released = false;
  for (Voice& voice : instrument.voices) {
    if (voice.note == note && voice.active) {
      releaseVoice(voice);
      released = true;
    }
  }
  return released;
}

void allNotesOff(Instrument& instrument) {
  for (Voice& voice : instrument.voices) {
    if (voice.active) releaseVoice(voice);
  }
}

// A stolen voice restarts in place: its sounding flag, frequency, filter states and
// slot scales carry over, so a glide runs from the pitch it had.
void startVoice(Voice& voice, int32_t note, int32_t velocity, float lfo1Start,
                float lfo2Start) {
  Random random;
  seedFromCounter(random);
  voice.note = note;
  voice.velocity = velocity;
  voice.jitter = static_cast<float>(range(random, JITTER_LOW, JITTER_HIGH));
  voice.age = 0;
  voice.channelGain[0] = 0.0f;
  voice.channelGain[1] = 0.0f;
  voice.active = true;
  startModulation(voice.modMatrix, lfo1Start, lfo2Start);
  resetOscillator(voice.oscillator);
  resetNoise(voice.noiseGenerator);
}

void releaseVoice(Voice& voice) {
  voice.active = false;
  releaseModulation(voice.modMatrix);
}
