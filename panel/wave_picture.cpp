/*
 * Builds the wave with a newly initialised generator and modulation matrix, then copies out real
 * parts: the magnitudes without bin 0, so that spectrum[0] holds bin 1, and the whole period.
 */
#include "panel/wave_picture.h"

#include <memory>

#include "panel/panel_tables.h"
#include "synth/mod_matrix.h"
#include "synth/wavetable.h"

WavePicture wavePicture(const uint8_t* params, float hz) {
  const InstrumentParams values = panelValues(params);
  ModMatrix matrix;
  initModMatrix(matrix);
  std::unique_ptr<WavetableGenerator> generator(new WavetableGenerator{});
  initWavetable(*generator);
  regenerateWave(panelTables(), values, matrix, *generator, hz);
  WavePicture picture;
  for (uint32_t bin = 1; bin < WAVE_SIZE / 2; ++bin) picture.spectrum.push_back(generator->magnitudes[bin].re);
  for (uint32_t i = 0; i < WAVE_SIZE; ++i) picture.period.push_back(generator->wave[i].re);
  return picture;
}
