// The panel's sections in the order the sound flows through them, each with its
// controls (stored parameters) and its picture, placed on the panel.
#pragma once
#include <cstdint>

// OUTPUT: the scope and level of what the plugin plays; PRESETS: the preset browser.
enum class PictureKind : uint8_t { NONE, ENVELOPE1, ENVELOPE2, LFO1, LFO2, FILTERS, OUTPUT, PRESETS };

constexpr int SECTION_CONTROLS_MAX = 30;

struct PanelSection {
  const char* title;
  int controls[SECTION_CONTROLS_MAX];
  int controlCount;
  PictureKind picture;
  // Where it sits, in panel pixels.
  int x, y, width;
};

constexpr int PANEL_WIDTH = 1220;
constexpr int PANEL_HEIGHT = 740;
constexpr int SECTION_TITLE_HEIGHT = 18;
constexpr int CONTROL_ROW_HEIGHT = 15;
constexpr int PICTURE_HEIGHT = 64;
constexpr int SECTION_GAP = 6;

int panelSectionCount();
const PanelSection& panelSection(int section);
// The height a section takes: title, rows and picture.
int sectionHeight(const PanelSection& section);

struct ControlPlace {
  int param;          // the stored parameter, or -1 where no control is
  int x, y, width;    // its row
};
// The control under panel point (x, y); param -1 when none.
ControlPlace controlAt(int x, int y);
// The row of stored parameter `param`; param -1 when the panel does not show it.
ControlPlace controlPlace(int param);
// The picture's rectangle of a section (height 0 when it has none).
void picturePlace(const PanelSection& section, int& x, int& y, int& width, int& height);

// The preset browser: a row of tabs (the families, the user's patches), the programs of
// the tab shown, and a row
// of buttons (A, B, copy the patch shown to the other of A and B, undo, redo, save it as
// a .patch file).
enum class BrowserPart : uint8_t { NONE, FAMILY, PROGRAM, BUTTON };
enum BrowserButton : int { BUTTON_A, BUTTON_B, BUTTON_COPY, BUTTON_UNDO, BUTTON_REDO, BUTTON_SAVE, BROWSER_BUTTON_COUNT };
constexpr int BROWSER_PROGRAM_ROWS = 8;
// The tabs: the program families, then the user's saved patches.
constexpr int BROWSER_TABS = 8;
constexpr int USER_PATCHES_TAB = BROWSER_TABS - 1;
constexpr int BROWSER_TAB_HEIGHT = 16;
constexpr int PRESET_BROWSER_HEIGHT = BROWSER_TAB_HEIGHT + BROWSER_PROGRAM_ROWS * CONTROL_ROW_HEIGHT + 4 + BROWSER_TAB_HEIGHT;

struct BrowserPlace {
  BrowserPart part;
  int index;               // the family, the program's row, or the button
  int x, y, width, height;
};
// The part of the browser under panel point (x, y); part NONE when none.
BrowserPlace browserAt(int x, int y);
// Where a part sits; part NONE when the index is out of its range.
BrowserPlace browserPlace(BrowserPart part, int index);
