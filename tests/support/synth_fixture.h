// The fixture of the synth unit tests: zeroed shared tables at 44,100 Hz (fillShared
// draws their contents where a test needs them) and one zeroed voice whose modulation
// reads 1 for every target.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "synth/instrument.h"
#include "synth/mod_matrix.h"
#include "synth/random.h"
#include "synth/synth_tables.h"

class SynthFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t SAMPLE_RATE = 44100;

  SynthFixture() : tables(std::make_unique<SynthTables>()), voice(std::make_unique<Voice>()) {
    tables->sampleRate = SAMPLE_RATE;
    initModMatrix(voice->modMatrix);
  }

  void fillShared() {
    fillTables(*tables, random);
    tables->sampleRate = SAMPLE_RATE;
  }

  RandomSource random = MACHINE_COUNTER;   // every draw of a test's tables and notes
  std::unique_ptr<SynthTables> tables;
  std::unique_ptr<Voice> voice;
};
