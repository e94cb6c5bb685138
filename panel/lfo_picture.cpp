#include "panel/lfo_picture.h"

#include "panel/panel_tables.h"
#include "synth/lfo.h"

namespace {
constexpr float TWO_PI = 6.28318531f;
}  // namespace

LfoPicture lfoPicture(const uint8_t* params, int lfo, uint32_t points) {
  const InstrumentParams values = panelValues(params);
  const int base = lfo == 0 ? LFO1_RATE : LFO2_RATE;
  LfoPicture picture;
  // The phase step of a one-frame block is radians per frame.
  const LfoSettings settings = setLfo(PANEL_RATE, values, 1.0f, base, 1);
  picture.periodMs = settings.step > 0.0f
                         ? TWO_PI / settings.step / static_cast<float>(PANEL_RATE) * 1000.0f
                         : __builtin_inff();
  for (uint32_t point = 0; point < points; ++point) {
    // The output belongs to the phase at the start of the update.
    Lfo state{TWO_PI * static_cast<float>(point) / static_cast<float>(points)};
    picture.factors.push_back(updateLfo(panelTables(), values, state, 1.0f, base, 1));
  }
  return picture;
}
