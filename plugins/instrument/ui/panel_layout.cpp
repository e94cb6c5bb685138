/*
 * Places the panel's sections in four columns and answers, both ways, which control or browser
 * part lies where. One static table holds the sections, with y left at 0 until panelSection first
 * runs layOut, which stacks each column by sectionHeight. The hit tests and place lookups read the
 * table through panelSection, so they see finished positions. Drawing and mouse handling that use
 * these functions therefore agree on the same rectangles.
 */
#include "plugins/instrument/ui/panel_layout.h"

#include "plugins/instrument/ui/preset_browser.h"
#include "synth/params.h"

namespace {

constexpr int COLUMN_WIDTH = 296;
constexpr int MARGIN = 8;
constexpr int TOP = 30;
constexpr int column(int k) { return MARGIN + k * (COLUMN_WIDTH + MARGIN); }
constexpr int PRESET_FAMILY_TABS = BROWSER_TABS;
// The last tab index must equal the number of families, here 7, so that tab indexes 0 to 6 can
// serve directly as family numbers.
static_assert(USER_PATCHES_TAB == PRESET_FAMILY_COUNT, "a tab for each family, then the user's");

// Each column's sections follow one another; the y values are set by their heights at
// first use (layOut).
PanelSection SECTIONS[] = {
    {"Spectrum and oscillator",
     {SPEC_WIDTH, SPEC_PARTIALS, SPEC_ROLLOFF, SPEC_STRETCH, SPEC_PHASE_DRIFT, OSC_LEVEL, OSC_PAN,
      OSC_OCTAVE, OSC_DETUNE, OSC_FIXED_FREQ, PITCH_JITTER, GLIDE_TIME, VOICE_COUNT, OSC_DRIVE},
     14, PictureKind::NONE, column(0), 0, COLUMN_WIDTH},
    {"Unison", {UNISON_COUNT, UNISON_SPREAD}, 2, PictureKind::NONE, column(0), 0, COLUMN_WIDTH},
    {"Noise", {NOISE_LEVEL, NOISE_FREQ, NOISE_WIDTH}, 3, PictureKind::NONE, column(0), 0, COLUMN_WIDTH},
    {"Filters",
     {LOWPASS_ON, LOWPASS_CUTOFF, LOWPASS_RESO, HIGHPASS_ON, HIGHPASS_CUTOFF, HIGHPASS_RESO,
      BANDPASS_ON, BANDPASS_CUTOFF, BANDPASS_Q, NOTCH_ON, NOTCH_CUTOFF, NOTCH_Q},
     12, PictureKind::FILTERS, column(1), 0, COLUMN_WIDTH},
    {"Envelope 1", {ENV1_ATTACK, ENV1_DECAY, ENV1_SUSTAIN, ENV1_RELEASE, ENV1_SLOPE}, 5,
     PictureKind::ENVELOPE1, column(1), 0, COLUMN_WIDTH},
    {"Envelope 2", {ENV2_ATTACK, ENV2_DECAY, ENV2_SUSTAIN, ENV2_RELEASE, ENV2_SLOPE}, 5,
     PictureKind::ENVELOPE2, column(1), 0, COLUMN_WIDTH},
    {"LFO 1", {LFO1_RATE, LFO1_DEPTH, LFO1_SHAPE, LFO1_RETRIGGER}, 4, PictureKind::LFO1, column(2), 0,
     COLUMN_WIDTH},
    {"LFO 2", {LFO2_RATE, LFO2_DEPTH, LFO2_SHAPE, LFO2_RETRIGGER}, 4, PictureKind::LFO2, column(2), 0,
     COLUMN_WIDTH},
    {"Modulation matrix",
     {modSource(0), modAmount(0), modTarget(0), modSource(1), modAmount(1), modTarget(1),
      modSource(2), modAmount(2), modTarget(2), modSource(3), modAmount(3), modTarget(3),
      modSource(4), modAmount(4), modTarget(4), modSource(5), modAmount(5), modTarget(5),
      modSource(6), modAmount(6), modTarget(6), modSource(7), modAmount(7), modTarget(7)},
     24, PictureKind::NONE, column(2), 0, COLUMN_WIDTH},
    {"Effect slots",
     {fxType(0), fxType(1), fxType(2), fxType(3), fxType(4), fxType(5), fxType(6), fxType(7),
      fxType(8), fxType(9)},
     10, PictureKind::NONE, column(3), 0, COLUMN_WIDTH},
    {"Effect settings",
     {DIST_AMOUNT, DELAY_LEFT, DELAY_RIGHT, DELAY_FEEDBACK, CHORUS_RATE, CHORUS_DEPTH, CHORUS_GAIN,
      FLANGER_SPEED, FLANGER_SWEEP, FLANGER_DEPTH, FLANGER_FEEDBACK, REVERB_SIZE, REVERB_DAMP,
      REVERB_WET, REVERB_WIDTH, FORMANT_VOWEL, FORMANT_WET, EQ_LOW, EQ_MID, EQ_HIGH},
     20, PictureKind::NONE, column(3), 0, COLUMN_WIDTH},
    {"Output", {OUT_GAIN}, 1, PictureKind::OUTPUT, column(0), 0, COLUMN_WIDTH},
    {"Presets", {}, 0, PictureKind::PRESETS, column(0), 0, COLUMN_WIDTH},
};
constexpr int SECTION_COUNT = sizeof SECTIONS / sizeof SECTIONS[0];

// Keeps a running bottom edge per column, so table order within a column is the order down the
// panel. In column 0 the first section has 14 rows and is 18 + 14 * 15 + 4 = 232 high; from y 30
// it puts the next one at 30 + 232 + 6 = 268.
void layOut() {
  static bool done = false;
  if (done) return;
  done = true;
  int bottom[4] = {TOP, TOP, TOP, TOP};
  for (PanelSection& section : SECTIONS) {
    // Recovers the column number from x, the inverse of column(): 616 gives (616 - 8) / 304 = 2.
    // An x that did not come from column(0) to column(3) could pick a wrong entry or run past the
    // four.
    int& y = bottom[(section.x - MARGIN) / (COLUMN_WIDTH + MARGIN)];
    section.y = y;
    y += sectionHeight(section) + SECTION_GAP;
  }
}

}  // namespace

int panelSectionCount() { return SECTION_COUNT; }

// The index is not checked and must lie in 0 to panelSectionCount() - 1.
const PanelSection& panelSection(int section) {
  layOut();
  return SECTIONS[section];
}

namespace {

int pictureHeight(PictureKind picture) {
  switch (picture) {
    case PictureKind::NONE: return 0;
    case PictureKind::PRESETS: return PRESET_BROWSER_HEIGHT;
    default: return PICTURE_HEIGHT;
  }
}

}  // namespace

// Does not read y, which lets layOut call it before y is set. A picture adds 4 pixels to its own
// height, 2 above it and 2 below, matching the offset in picturePlace.
int sectionHeight(const PanelSection& section) {
  return SECTION_TITLE_HEIGHT + section.controlCount * CONTROL_ROW_HEIGHT +
         (section.picture == PictureKind::NONE ? 0 : pictureHeight(section.picture) + 4) + 4;
}

// Reads section.y, so the section must come from panelSection. Without a picture the height is 0
// but x, y and width are still filled in.
void picturePlace(const PanelSection& section, int& x, int& y, int& width, int& height) {
  x = section.x + 4;
  width = section.width - 8;
  y = section.y + SECTION_TITLE_HEIGHT + section.controlCount * CONTROL_ROW_HEIGHT + 2;
  height = pictureHeight(section.picture);
}

// Finds the preset section's picture rectangle, then cuts it into tabs at the top, program rows
// below them and buttons along the bottom edge. An index out of range breaks out of the switch to
// the NONE result at the end.
BrowserPlace browserPlace(BrowserPart part, int index) {
  int x = 0, y = 0, w = 0, h = 0;
  for (int s = 0; s < SECTION_COUNT; ++s)
    if (panelSection(s).picture == PictureKind::PRESETS) picturePlace(panelSection(s), x, y, w, h);
  switch (part) {
    case BrowserPart::FAMILY:
      if (index < 0 || index >= PRESET_FAMILY_TABS) break;
      // The width is the difference of two rounded edges, so neighbouring tabs meet without gap or
      // overlap even when w does not divide evenly. Here w is 288, which makes each of the 8 tabs
      // 36 wide.
      return {part, index, x + w * index / PRESET_FAMILY_TABS, y,
              w * (index + 1) / PRESET_FAMILY_TABS - w * index / PRESET_FAMILY_TABS, BROWSER_TAB_HEIGHT};
    case BrowserPart::PROGRAM:
      if (index < 0 || index >= BROWSER_PROGRAM_ROWS) break;
      return {part, index, x, y + BROWSER_TAB_HEIGHT + index * CONTROL_ROW_HEIGHT, w, CONTROL_ROW_HEIGHT};
    case BrowserPart::BUTTON:
      if (index < 0 || index >= BROWSER_BUTTON_COUNT) break;
      return {part, index, x + w * index / BROWSER_BUTTON_COUNT, y + h - BROWSER_TAB_HEIGHT,
              w * (index + 1) / BROWSER_BUTTON_COUNT - w * index / BROWSER_BUTTON_COUNT, BROWSER_TAB_HEIGHT};
    case BrowserPart::NONE: break;
  }
  return {BrowserPart::NONE, -1, 0, 0, 0, 0};
}

// Tries the rectangles browserPlace gives, so a hit matches what is placed. Left and top edges
// count as inside, right and bottom edges do not, so a shared edge belongs to one part. The 4
// pixels between the last program row and the buttons hit nothing.
BrowserPlace browserAt(int x, int y) {
  const BrowserPart parts[] = {BrowserPart::FAMILY, BrowserPart::PROGRAM, BrowserPart::BUTTON};
  const int counts[] = {PRESET_FAMILY_TABS, BROWSER_PROGRAM_ROWS, BROWSER_BUTTON_COUNT};
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < counts[p]; ++i) {
      const BrowserPlace place = browserPlace(parts[p], i);
      if (x >= place.x && x < place.x + place.width && y >= place.y && y < place.y + place.height) return place;
    }
  return {BrowserPart::NONE, -1, 0, 0, 0, 0};
}

ControlPlace controlAt(int x, int y) {
  for (int s = 0; s < SECTION_COUNT; ++s) {
    const PanelSection& section = panelSection(s);
    if (x < section.x || x >= section.x + section.width) continue;
    const int row = (y - section.y - SECTION_TITLE_HEIGHT);
    // The negative test must precede the division: -5 / 15 truncates to 0 and would turn a click
    // on the title into the first row. For y 100 in the first section, 100 - 30 - 18 = 52, which
    // is row 3.
    if (row < 0 || row >= section.controlCount * CONTROL_ROW_HEIGHT) continue;
    const int k = row / CONTROL_ROW_HEIGHT;
    return {section.controls[k], section.x, section.y + SECTION_TITLE_HEIGHT + k * CONTROL_ROW_HEIGHT,
            section.width};
  }
  return {-1, 0, 0, 0};
}

// Searches only the first controlCount entries, because the unused rest of controls is zero and
// would match parameter 0.
ControlPlace controlPlace(int param) {
  for (int s = 0; s < SECTION_COUNT; ++s) {
    const PanelSection& section = panelSection(s);
    for (int k = 0; k < section.controlCount; ++k)
      if (section.controls[k] == param)
        return {param, section.x, section.y + SECTION_TITLE_HEIGHT + k * CONTROL_ROW_HEIGHT, section.width};
  }
  return {-1, 0, 0, 0};
}
