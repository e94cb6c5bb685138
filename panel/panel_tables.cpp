#include "panel/panel_tables.h"

#include "synth/param_meanings.h"
#include "synth/random.h"
#include "synth/synth_tables.h"

const SynthTables& panelTables() {
  static const SynthTables* tables = [] {
    SynthTables* made = new SynthTables;
    // The tables' random contents from a fixed seed: the same pictures every time.
    RandomSource source = seededSource(1);
    fillTables(*made, source);
    made->sampleRate = PANEL_RATE;
    return made;
  }();
  return *tables;
}

InstrumentParams panelValues(const uint8_t* params) {
  InstrumentParams values;
  for (int i = 0; i < PARAM_COUNT; ++i) values[i] = storedValue(params[i]);
  return values;
}
