// The instrument's own panel: every used parameter in its unit with its byte beside it,
// in sections as the sound flows, with pictures made by the engine's own functions.
// A drag moves a control a byte per DRAG_PIXELS (FINE_DRAG_PIXELS with Shift), a wheel
// notch one byte, and a double-click opens the value for typing in its unit.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DistrhoUI.hpp"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/instrument/presets.h"
#include "plugins/instrument/ui/output_meter.h"
#include "plugins/instrument/ui/panel_layout.h"
#include "plugins/instrument/ui/panel_pictures.h"
#include "plugins/instrument/ui/patch_history.h"
#include "plugins/instrument/ui/preset_browser.h"
#include "plugins/instrument/ui/user_patches.h"
#include "synth/param_meanings.h"
#include "tools/songtool/param_values.h"

START_NAMESPACE_DISTRHO

namespace {

// The whole range of 0..100 takes a drag of 200 pixels, or 1000 with Shift. The help line in
// onNanoDisplay spells out both steps as text, so it has to change along with these two.
constexpr float DRAG_PIXELS = 2.0f;
constexpr float FINE_DRAG_PIXELS = 10.0f;
constexpr uint DOUBLE_CLICK_MS = 400;
constexpr float FONT_SIZE = 11.0f;
constexpr float TITLE_FONT_SIZE = 12.0f;
// The widths a control row sets aside for its name, byte and value; the bar in drawControl gets
// what is left, so widening one of them narrows every bar.
constexpr int NAME_WIDTH = 118;
constexpr int BYTE_WIDTH = 28;
constexpr int VALUE_WIDTH = 92;
constexpr float FILTER_PICTURE_TOP_DB = 24.0f;
constexpr float FILTER_PICTURE_BOTTOM_DB = -72.0f;
constexpr size_t TYPED_MAX = 24;
// The output picture: a scope of the last SCOPE_FRAMES frames beside two level bars of
// LEVEL_FLOOR_DB .. LEVEL_TOP_DB that fall by LEVEL_FALL a panel tick; a clip (a peak
// past full scale) stays marked for CLIP_HOLD_TICKS ticks.
constexpr uint32_t SCOPE_FRAMES = 512;
constexpr int LEVEL_WIDTH = 96;
constexpr float LEVEL_FLOOR_DB = -60.0f;
constexpr float LEVEL_TOP_DB = 6.0f;
// A factor on the magnitude, not a step in dB: 0.9 lowers the bar by about 0.92 dB a tick.
constexpr float LEVEL_FALL = 0.9f;
constexpr int CLIP_HOLD_TICKS = 60;

// The inverse of USED.index, found by a search. An unused byte gives -1, which callers cast
// straight to uint32_t, so only parameters with a host index may reach them.
int hostIndexOf(int param) {
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k)
    if (USED.index[k] == param) return static_cast<int>(k);
  return -1;
}

// The control's name as the panel shows it: the table's name without its section's
// prefix where the section says it already.
std::string shownName(int param) {
  std::string name = PARAM_NAMES[param];
  // Only A to Z and the underscore change; the length stays the same.
  for (char& c : name) c = c == '_' ? ' ' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

}  // namespace

// A magnitude of 1 gives 0 dB and 0.5 about -6 dB. Zero gives minus infinity, which drawOutput
// turns into an empty bar.
float decibels(float magnitude) { return magnitude > 0.0f ? 20.0f * std::log10(magnitude) : -INFINITY; }

// Everything shown derives from bytes_, the panel's own copy of the patch. The host writes it
// through parameterChanged and stateChanged, which send nothing back; the user's edits go through
// setByte or applyPatch, which also tell the host. Whoever changes bytes_ must call remakePictures
// and then repaint, since drawing only reads the curves made earlier.
class InstrumentUI : public UI {
 public:
  InstrumentUI() : UI(PANEL_WIDTH, PANEL_HEIGHT) {
    // The plugin's output meter, where the host gives the panel the plugin itself.
    if (void* plugin = getPluginInstancePointer())
      meter_ = &static_cast<MeteredPlugin*>(static_cast<Plugin*>(plugin))->outputMeter;
    // Loads the font that comes with DPF; the panel creates no other for its text calls.
    loadSharedResources();
    // bytes_ has no initializer, so it must be filled before remakePictures reads it. The neutral
    // bytes stand until the host reports its values.
    for (int j = 0; j < PARAM_COUNT; ++j) bytes_[j] = paramMeaning(j).neutralByte;
    pictures_ = createPanelPictures();
    remakePictures();
  }
  ~InstrumentUI() override { destroyPanelPictures(pictures_); }

 protected:
  // Indices from USED_PARAM_COUNT on are the seed's two parameters, which the panel does not show,
  // and NaN fails the comparison with itself. The value is rounded to the nearest byte, so 63.2
  // followed by 63.4 stays 63 and costs no redraw. A change from the host makes no undo step.
  void parameterChanged(uint32_t index, float value) override {
    if (index >= USED_PARAM_COUNT || !(value == value)) return;
    // The limit is a byte's range, not STORED_BYTE_MAX; drawControl marks what lies beyond 100.
    const float clamped = value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value;
    const int j = USED.index[index];
    const uint8_t byte = static_cast<uint8_t>(std::lround(clamped));
    if (bytes_[j] == byte) return;
    bytes_[j] = byte;
    remakePictures();
    repaint();
  }

  void programLoaded(uint32_t) override { repaint(); }

  // The host's UI tick: the output's latest frames and peaks; a repaint only when what
  // the output picture shows has changed (silence stays still).
  void uiIdle() override {
    if (meter_ == nullptr) return;
    float left[SCOPE_FRAMES], right[SCOPE_FRAMES];
    meter_->readLatest(left, right, SCOPE_FRAMES);
    // The comparison has to come before the copies below overwrite the old frames. It is bit for
    // bit, so even a NaN that stays the same counts as unchanged.
    bool changed = std::memcmp(left, scope_[0], sizeof left) != 0 || std::memcmp(right, scope_[1], sizeof right) != 0;
    std::memcpy(scope_[0], left, sizeof left);
    std::memcpy(scope_[1], right, sizeof right);
    for (int c = 0; c < 2; ++c) {
      const float peak = meter_->takePeak(c);
      const float fallen = level_[c] * LEVEL_FALL;
      // The bar jumps up to a new peak at once and otherwise falls by LEVEL_FALL. Below 1e-4 (-80
      // dB, under the bar's floor) it snaps to zero: from 1.0 in silence that takes 88 ticks.
      // Without the snap the level would keep shrinking and ask for a repaint each tick long after
      // the sound ended.
      const float level = peak > fallen ? peak : fallen < 1e-4f ? 0.0f : fallen;
      changed = changed || level != level_[c];
      level_[c] = level;
      if (peak > 1.0f) clipTicks_[c] = CLIP_HOLD_TICKS;
      else if (clipTicks_[c] > 0 && --clipTicks_[c] == 0) changed = true;
      changed = changed || clipTicks_[c] == CLIP_HOLD_TICKS;
    }
    if (changed) repaint();
  }

  // The patch as stored: its bytes beyond 0..100 too, which no host parameter carries.
  void stateChanged(const char* key, const char* value) override {
    if (std::strcmp(key, INSTRUMENT_PATCH_KEY) != 0 || std::strlen(value) != 2 * PARAM_COUNT) return;
    // Decoded into a buffer of its own, so a bad pair halfway through leaves bytes_ as it was.
    uint8_t read[PARAM_COUNT];
    for (int j = 0; j < PARAM_COUNT; ++j) {
      char pair[3] = {value[2 * j], value[2 * j + 1], '\0'};
      char* end = nullptr;
      read[j] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
      // strtoul must have used both characters: "64" gives 100, while "6g" stops after one and the
      // whole text is refused.
      if (end != pair + 2) return;
    }
    std::memcpy(bytes_, read, sizeof bytes_);
    remakePictures();
    repaint();
  }

  void onNanoDisplay() override {
    beginPath();
    rect(0, 0, getWidth(), getHeight());
    fillColor(28, 30, 36);
    fill();
    fontSize(16.0f);
    fillColor(230, 232, 240);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    text(10, 15, INSTRUMENT_NAME, nullptr);
    fontSize(FONT_SIZE);
    fillColor(150, 155, 170);
    if (saved_.empty())
      text(90, 15, "drag: a byte per 2 px (Shift: per 10 px) \xC2\xB7 wheel: a byte \xC2\xB7 double-click: type a value in its unit",
           nullptr);
    else {
      if (savedOk_) fillColor(140, 210, 140);
      else fillColor(255, 120, 100);
      text(90, 15, saved_.c_str(), nullptr);
    }
    for (int s = 0; s < panelSectionCount(); ++s) drawSection(panelSection(s));
    // Drawn last, because the editor's hint lies over the row below the edited one.
    if (editing_ >= 0) drawEditor();
  }

  bool onMouse(const MouseEvent& event) override {
    if (event.button != 1) return false;
    // Closes the gesture that the press opened with the host. After a press that started no drag
    // (the browser, or the double-click that opens the editor) dragging_ is -1 and there is
    // nothing to close.
    if (!event.press) {
      if (dragging_ >= 0) editParameter(static_cast<uint32_t>(hostIndexOf(dragging_)), false);
      dragging_ = -1;
      // A click that moved nothing still has its undo step pending; dropping it here keeps the
      // next edit from inheriting it.
      recordPending_ = false;
      return true;
    }
    // The browser is asked before the controls, and using it discards text typed in an open
    // editor.
    const BrowserPlace browsed = browserAt(static_cast<int>(event.pos.getX()), static_cast<int>(event.pos.getY()));
    if (browsed.part != BrowserPart::NONE) {
      if (editing_ >= 0) closeEditor(false);
      useBrowser(browsed);
      return true;
    }
    const ControlPlace place = controlAt(static_cast<int>(event.pos.getX()), static_cast<int>(event.pos.getY()));
    // A press on another control or on empty panel drops the typed text; a press on the edited
    // control keeps the editor open.
    if (editing_ >= 0 && place.param != editing_) closeEditor(false);
    if (place.param < 0) return false;
    // The times are unsigned, so the difference stays right when the clock wraps round. This press
    // opens no gesture and leaves dragging_ at -1.
    if (place.param == lastClicked_ && event.time - lastClickTime_ < DOUBLE_CLICK_MS) {
      openEditor(place.param);
      // Forgetting the control makes a quick third click count as a first one, so it does not
      // reopen the editor and clear it.
      lastClicked_ = -1;
      return true;
    }
    lastClicked_ = place.param;
    lastClickTime_ = event.time;
    dragging_ = place.param;
    dragStartX_ = event.pos.getX();
    // A byte beyond the range starts the drag at its end: from 180 the first step to the left
    // gives 99, not 179, which setByte would hold at 100.
    dragStartByte_ = bytes_[place.param] > STORED_BYTE_MAX ? STORED_BYTE_MAX : bytes_[place.param];
    dragPixels_ = (event.mod & kModifierShift) != 0 ? FINE_DRAG_PIXELS : DRAG_PIXELS;
    recordPending_ = true;
    // Opens the host's gesture, which lasts until the button is released, so the moves between
    // arrive as one edit.
    editParameter(static_cast<uint32_t>(hostIndexOf(dragging_)), true);
    return true;
  }

  bool onMotion(const MotionEvent& event) override {
    if (dragging_ < 0) return false;
    const float pixels = (event.mod & kModifierShift) != 0 ? FINE_DRAG_PIXELS : DRAG_PIXELS;
    // A change of step restarts the drag where the pointer is, so the control does not jump.
    if (pixels != dragPixels_) {
      dragPixels_ = pixels;
      dragStartX_ = event.pos.getX();
      dragStartByte_ = bytes_[dragging_];
    }
    // Counted from the drag's start rather than from the last event, so fractions of a step do not
    // add up to an error. floor rounds towards the left: at 2 pixels a byte, 5 pixels right give
    // +2 and 5 pixels left give -3.
    const int moved = static_cast<int>(std::floor((event.pos.getX() - dragStartX_) / pixels));
    setByte(dragging_, dragStartByte_ + moved);
    return true;
  }

  bool onScroll(const ScrollEvent& event) override {
    const ControlPlace place = controlAt(static_cast<int>(event.pos.getX()), static_cast<int>(event.pos.getY()));
    if (place.param < 0 || event.delta.getY() == 0.0) return false;
    const int current = bytes_[place.param] > STORED_BYTE_MAX ? STORED_BYTE_MAX : bytes_[place.param];
    const int host = hostIndexOf(place.param);
    // Each wheel event is a complete edit: gesture opened, one change, gesture closed. Every notch
    // that changes the byte is therefore its own undo step.
    editParameter(static_cast<uint32_t>(host), true);
    recordPending_ = true;
    // Only the direction counts, not how far the wheel turned. From a byte of 180, taken as 100, a
    // notch down gives 99 and a notch up gives 100.
    setByte(place.param, current + (event.delta.getY() > 0.0 ? 1 : -1));
    recordPending_ = false;
    editParameter(static_cast<uint32_t>(host), false);
    return true;
  }

  bool onKeyboard(const KeyboardEvent& event) override {
    // Without an open editor keys are not consumed and remain for the host. With one, each press
    // is taken, including those that do nothing here.
    if (editing_ < 0 || !event.press) return false;
    if (event.key == kKeyEscape) {
      closeEditor(false);
    } else if (event.key == '\r' || event.key == '\n') {
      closeEditor(true);
    } else if (event.key == kKeyBackspace) {
      if (!typed_.empty()) typed_.pop_back();
      // The keys typed are printable ASCII only, up to TYPED_MAX of them; further ones are
      // swallowed without effect.
      repaint();
    } else if (event.key >= ' ' && event.key < 0x7F && typed_.size() < TYPED_MAX) {
      typed_ += static_cast<char>(event.key);
      repaint();
    }
    return true;
  }

 private:
  // The one way a drag, a wheel notch or a typed value changes a byte. The caller opens and closes
  // the host's gesture and sets recordPending_ at its start. A byte that is already there returns
  // early, so it makes no undo step and sends the host nothing.
  void setByte(int param, int byte) {
    if (byte < 0) byte = 0;
    if (byte > STORED_BYTE_MAX) byte = STORED_BYTE_MAX;
    if (bytes_[param] == byte) return;
    // An edit's first change is its undo step.
    if (recordPending_) {
      // Recorded before the byte changes, so the history holds the patch from before the edit. A
      // drag from 40 to 70 calls this once, and one undo goes back to 40.
      recordEdit(history_, bytes_);
      recordPending_ = false;
    }
    bytes_[param] = static_cast<uint8_t>(byte);
    setParameterValue(static_cast<uint32_t>(hostIndexOf(param)), static_cast<float>(byte));
    remakePictures();
    repaint();
  }

  void openEditor(int param) {
    editing_ = param;
    // The field starts empty rather than with the current value, so Enter pressed at once changes
    // nothing.
    typed_.clear();
    problem_.clear();
    repaint();
  }

  // The typed text compiles as the song tools compile a value: a byte, a choice's name
  // or a quantity in the unit; what is no value stays open with the reason shown.
  void closeEditor(bool take) {
    if (take && !typed_.empty()) {
      CompiledValue value;
      std::string problem;
      if (!compileParamValue(editing_, typed_, value, problem)) {
        problem_ = problem;
        repaint();
        // Returns before editing_ is cleared, which keeps the editor open with its text for
        // correcting.
        return;
      }
      const int host = hostIndexOf(editing_);
      editParameter(static_cast<uint32_t>(host), true);
      recordPending_ = true;
      setByte(editing_, value.byte);
      recordPending_ = false;
      editParameter(static_cast<uint32_t>(host), false);
    }
    editing_ = -1;
    repaint();
  }

  // The host's parameters take the patch (each one a gesture of its own, so hosts record
  // it as an edit); bytes no parameter carries stay.
  void applyPatch(const uint8_t patch[PARAM_COUNT]) {
    for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k) {
      const int j = USED.index[k];
      const uint8_t byte = patch[j] > STORED_BYTE_MAX ? STORED_BYTE_MAX : patch[j];
      if (bytes_[j] == byte) continue;
      // Set before the host is told: if the host answers with parameterChanged, the byte is
      // already there and the answer ends at once.
      bytes_[j] = byte;
      editParameter(k, true);
      setParameterValue(k, static_cast<float>(byte));
      editParameter(k, false);
    }
    // Once for the whole patch, not once for each changed byte.
    remakePictures();
    repaint();
  }

  // The shown patch is program `program`'s (in the bytes the host carries).
  bool showsProgram(uint32_t program) const {
    for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k)
      if (bytes_[USED.index[k]] != INSTRUMENT_PRESETS[program].bytes[USED.index[k]]) return false;
    return true;
  }

  void useBrowser(const BrowserPlace& place) {
    uint8_t patch[PARAM_COUNT];
    switch (place.part) {
      case BrowserPart::FAMILY:
        family_ = place.index;
        // The folder is read at the click and again after a save, not at each redraw, so files
        // added from elsewhere show at the next click on the tab.
        if (family_ == USER_PATCHES_TAB) userNames_ = userPatchNames();
        break;
      case BrowserPart::PROGRAM: {
        if (family_ == USER_PATCHES_TAB) {
          // The panel has a fixed number of rows; a click on one below the last name does nothing.
          if (place.index >= static_cast<int>(userNames_.size())) break;
          std::string problem;
          // A file that does not read is refused with its line; the patch in use stays.
          if (!readUserPatch(userNames_[place.index], patch, problem)) {
            saved_ = problem;
            savedOk_ = false;
            break;
          }
          // Only after the file has been read, so a refused one leaves no empty undo step.
          recordEdit(history_, bytes_);
          applyPatch(patch);
          break;
        }
        uint32_t programs[BROWSER_PROGRAM_ROWS];
        // The same call as in drawBrowser, so a row number means the program drawn there.
        if (place.index >= presetsOfFamily(family_, programs, BROWSER_PROGRAM_ROWS)) break;
        recordEdit(history_, bytes_);
        applyPatch(INSTRUMENT_PRESETS[programs[place.index]].bytes);
        break;
      }
      case BrowserPart::BUTTON:
        switch (place.index) {
          case BUTTON_A:
          case BUTTON_B: {
            const int other = place.index == BUTTON_A ? 0 : 1;
            if (other == abShown_) break;
            // The side being left is stored now, because its edits so far live only in bytes_.
            std::memcpy(abPatch_[abShown_], bytes_, PARAM_COUNT);
            // The first visit of the other side starts as a copy of this one.
            if (!abFilled_[other]) std::memcpy(abPatch_[other], bytes_, PARAM_COUNT);
            abFilled_[other] = abFilled_[abShown_] = true;
            recordEdit(history_, bytes_);
            abShown_ = other;
            applyPatch(abPatch_[other]);
            break;
          }
          case BUTTON_COPY:
            // Writes only the hidden side: the sound, the host's parameters and the history do not
            // change.
            std::memcpy(abPatch_[1 - abShown_], bytes_, PARAM_COUNT);
            abFilled_[1 - abShown_] = true;
            break;
          case BUTTON_UNDO:
            // The history works on a copy. If it wrote to bytes_ itself, applyPatch would find no
            // difference and the host would not hear of the change.
            std::memcpy(patch, bytes_, PARAM_COUNT);
            if (undoEdit(history_, patch)) applyPatch(patch);
            break;
          case BUTTON_REDO:
            std::memcpy(patch, bytes_, PARAM_COUNT);
            if (redoEdit(history_, patch)) applyPatch(patch);
            break;
          case BUTTON_SAVE: savePatch(); break;
          default: break;
        }
        break;
      case BrowserPart::NONE: break;
    }
    repaint();
  }

  // The shown patch as a .patch file in the user's folder, named after the program it
  // is (or "patch"); the header says where it went, or why not.
  void savePatch() {
    std::string stem = "patch";
    // The first program that matches gives the name, with spaces as underscores and capitals made
    // small: "Warm Pad" becomes "warm_pad". An edited patch that matches none is saved as "patch".
    for (uint32_t p = 0; p < INSTRUMENT_PRESET_COUNT; ++p)
      if (showsProgram(p)) {
        stem = INSTRUMENT_PRESETS[p].name;
        for (char& c : stem) c = c == ' ' ? '_' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        break;
      }
    std::string path, problem;
    savedOk_ = saveUserPatch(bytes_, stem, path, problem);
    saved_ = savedOk_ ? "saved " + path : problem;
    // With the user's tab open the list is read again, so the new file appears without another
    // click.
    if (family_ == USER_PATCHES_TAB) userNames_ = userPatchNames();
  }

  // lit colours the cell and dim only its label. A dimmed button still takes clicks; undo and redo
  // then find nothing to apply.
  void drawBrowserCell(const BrowserPlace& place, const char* label, bool lit, bool dim) {
    beginPath();
    rect(place.x + 1, place.y + 1, place.width - 2, place.height - 2);
    if (lit) fillColor(90, 160, 220);
    else fillColor(52, 56, 68);
    fill();
    fontSize(FONT_SIZE - 1.0f);
    textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
    if (dim) fillColor(110, 114, 126);
    else fillColor(235, 238, 245);
    text(place.x + place.width / 2.0f, place.y + place.height / 2.0f, label, nullptr);
  }

  void drawBrowser() {
    for (int f = 0; f < BROWSER_TABS; ++f)
      drawBrowserCell(browserPlace(BrowserPart::FAMILY, f), f == USER_PATCHES_TAB ? "user" : presetFamilyName(f),
                      f == family_, false);
    if (family_ == USER_PATCHES_TAB) {
      fontSize(FONT_SIZE);
      textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
      fillColor(200, 204, 214);
      for (int i = 0; i < BROWSER_PROGRAM_ROWS && i < static_cast<int>(userNames_.size()); ++i) {
        const BrowserPlace row = browserPlace(BrowserPart::PROGRAM, i);
        text(row.x + 6, row.y + row.height / 2.0f, userNames_[i].c_str(), nullptr);
      }
      if (userNames_.empty()) {
        const BrowserPlace row = browserPlace(BrowserPart::PROGRAM, 0);
        fillColor(120, 125, 140);
        text(row.x + 6, row.y + row.height / 2.0f, "no saved patches yet: save puts them here", nullptr);
      }
    }
    uint32_t programs[BROWSER_PROGRAM_ROWS];
    // On the user's tab the count is 0, so the loop below never reads the unfilled programs array.
    const int count = family_ == USER_PATCHES_TAB ? 0 : presetsOfFamily(family_, programs, BROWSER_PROGRAM_ROWS);
    for (int i = 0; i < count; ++i) {
      const BrowserPlace row = browserPlace(BrowserPart::PROGRAM, i);
      const bool shown = showsProgram(programs[i]);
      if (shown) {
        beginPath();
        rect(row.x, row.y, row.width, row.height);
        fillColor(60, 70, 90);
        fill();
      }
      fontSize(FONT_SIZE);
      textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
      fillColor(shown ? 255 : 200, shown ? 220 : 204, shown ? 140 : 214);
      text(row.x + 6, row.y + row.height / 2.0f, INSTRUMENT_PRESETS[programs[i]].name, nullptr);
    }
    char undo[24], redo[24];
    std::snprintf(undo, sizeof undo, "undo %d", history_.undoCount);
    std::snprintf(redo, sizeof redo, "redo %d", history_.redoCount);
    drawBrowserCell(browserPlace(BrowserPart::BUTTON, BUTTON_A), "A", abShown_ == 0, false);
    drawBrowserCell(browserPlace(BrowserPart::BUTTON, BUTTON_B), "B", abShown_ == 1, false);
    // The label gives the direction of the copy, from the side shown to the hidden one.
    drawBrowserCell(browserPlace(BrowserPart::BUTTON, BUTTON_COPY), abShown_ == 0 ? "A to B" : "B to A", false, false);
    drawBrowserCell(browserPlace(BrowserPart::BUTTON, BUTTON_UNDO), undo, false, history_.undoCount == 0);
    drawBrowserCell(browserPlace(BrowserPart::BUTTON, BUTTON_REDO), redo, false, history_.redoCount == 0);
    drawBrowserCell(browserPlace(BrowserPart::BUTTON, BUTTON_SAVE), "save", false, false);
  }

  // Runs when bytes_ changes, not when the panel is drawn, so the meter's frequent repaints do not
  // compute the curves again. The results stay in envelope_, lfo_ and filters_ for drawSection.
  void remakePictures() {
    if (pictures_ == nullptr) return;
    envelopeCurve(*pictures_, bytes_, ENV1_ATTACK, envelope_[0]);
    envelopeCurve(*pictures_, bytes_, ENV2_ATTACK, envelope_[1]);
    lfoCurve(*pictures_, bytes_, LFO1_RATE, lfo_[0]);
    lfoCurve(*pictures_, bytes_, LFO2_RATE, lfo_[1]);
    filterResponse(*pictures_, bytes_, filters_);
  }

  void drawSection(const PanelSection& section) {
    beginPath();
    roundedRect(section.x, section.y, section.width, sectionHeight(section), 4.0f);
    fillColor(40, 43, 52);
    fill();
    fontSize(TITLE_FONT_SIZE);
    fillColor(240, 200, 120);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    text(section.x + 6, section.y + SECTION_TITLE_HEIGHT / 2 + 1, section.title, nullptr);
    for (int k = 0; k < section.controlCount; ++k) drawControl(section.controls[k]);
    int x, y, w, h;
    picturePlace(section, x, y, w, h);
    // A height of 0 marks a section without a picture.
    if (h == 0) return;
    beginPath();
    rect(x, y, w, h);
    fillColor(20, 22, 26);
    fill();
    switch (section.picture) {
      case PictureKind::ENVELOPE1: drawCurve(envelope_[0], x, y, w, h, 0.0f, 1.0f, "ms"); break;
      case PictureKind::ENVELOPE2: drawCurve(envelope_[1], x, y, w, h, 0.0f, 1.0f, "ms"); break;
      case PictureKind::LFO1: drawCurve(lfo_[0], x, y, w, h, 0.0f, 1.0f, "ms"); break;
      case PictureKind::LFO2: drawCurve(lfo_[1], x, y, w, h, 0.0f, 1.0f, "ms"); break;
      case PictureKind::FILTERS:
        drawCurve(filters_, x, y, w, h, FILTER_PICTURE_BOTTOM_DB, FILTER_PICTURE_TOP_DB, nullptr);
        break;
      case PictureKind::PRESETS: drawBrowser(); break;
      case PictureKind::OUTPUT:
        // Its strokes stay inside: the picture redraws alone while the plugin plays.
        scissor(x, y, w, h);
        drawOutput(x, y, w, h);
        resetScissor();
        break;
      default: break;
    }
  }

  void drawCurve(const PictureCurve& curve, int x, int y, int w, int h, float low, float high,
                 const char* spanUnit) {
    beginPath();
    for (int i = 0; i < PICTURE_POINTS; ++i) {
      // Scales low..high to 0..1 and holds what lies outside at the edge. In the filter picture,
      // from -72 to 24 dB, a value of -24 dB gives 0.5 and lands at half height.
      float v = (curve.y[i] - low) / (high - low);
      v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
      const float px = x + static_cast<float>(w) * i / (PICTURE_POINTS - 1);
      // Screen y grows downwards, hence the minus; 2 pixels stay free above and below so that the
      // stroke is not cut at the border.
      const float py = y + h - 2 - v * (h - 4);
      if (i == 0) moveTo(px, py);
      else lineTo(px, py);
    }
    strokeColor(110, 200, 255);
    strokeWidth(1.5f);
    stroke();
    char label[48];
    // No unit means the filter picture, whose label gives its fixed axes instead of the curve's
    // span.
    if (spanUnit != nullptr) std::snprintf(label, sizeof label, "%.0f %s", curve.span, spanUnit);
    else std::snprintf(label, sizeof label, "20 Hz .. 20 kHz, %+.0f .. %+.0f dB", FILTER_PICTURE_BOTTOM_DB, FILTER_PICTURE_TOP_DB);
    fontSize(FONT_SIZE - 1.0f);
    fillColor(120, 125, 140);
    textAlign(ALIGN_RIGHT | ALIGN_TOP);
    text(x + w - 3, y + 2, label, nullptr);
  }

  // The scope (left channel blue, right orange, full scale at the edges) and the level
  // bars in dBFS; without the plugin at hand (an LV2 host without instance access) it
  // says so.
  void drawOutput(int x, int y, int w, int h) {
    fontSize(FONT_SIZE - 1.0f);
    if (meter_ == nullptr) {
      fillColor(120, 125, 140);
      textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
      text(x + w / 2.0f, y + h / 2.0f, "no output meter: the host keeps the plugin from its panel", nullptr);
      return;
    }
    const int scopeWidth = w - LEVEL_WIDTH - 4;
    beginPath();
    moveTo(x, y + h / 2.0f);
    lineTo(x + scopeWidth, y + h / 2.0f);
    strokeColor(50, 54, 64);
    strokeWidth(1.0f);
    stroke();
    // The right channel goes first, so the left one lies on top where they overlap.
    for (int c = 1; c >= 0; --c) {
      beginPath();
      for (uint32_t i = 0; i < SCOPE_FRAMES; ++i) {
        float v = scope_[c][i];
        // A NaN sample, the one value unequal to itself, is drawn on the centre line.
        v = !(v == v) ? 0.0f : v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
        const float px = x + static_cast<float>(scopeWidth) * i / (SCOPE_FRAMES - 1);
        const float py = y + h / 2.0f - v * (h / 2.0f - 2);
        if (i == 0) moveTo(px, py);
        else lineTo(px, py);
      }
      if (c == 0) strokeColor(110, 200, 255);
      else strokeColor(255, 170, 90);
      strokeWidth(1.0f);
      stroke();
    }
    const float barX = x + scopeWidth + 4, barHeight = (h - 8) / 2.0f;
    for (int c = 0; c < 2; ++c) {
      const float barY = y + 2 + c * (barHeight + 4);
      const float db = decibels(level_[c]);
      // The bar runs from -60 to 6 dB, 66 dB in all, so 0 dB fills 60/66 or about 91 percent: 87
      // of its 96 pixels, where the full scale line stands.
      float share = (db - LEVEL_FLOOR_DB) / (LEVEL_TOP_DB - LEVEL_FLOOR_DB);
      // Written as "not above zero" so that the minus infinity of silence, and NaN too, give an
      // empty bar.
      share = !(share > 0.0f) ? 0.0f : share > 1.0f ? 1.0f : share;
      beginPath();
      rect(barX, barY, LEVEL_WIDTH, barHeight);
      fillColor(40, 43, 52);
      fill();
      beginPath();
      rect(barX, barY, LEVEL_WIDTH * share, barHeight);
      // The clip colour follows the held mark, not the present level, so it can outlast the peak
      // that set it.
      if (clipTicks_[c] > 0) fillColor(240, 80, 70);
      else if (db > -6.0f) fillColor(240, 200, 90);
      else fillColor(90, 190, 120);
      fill();
      // Full scale on the bar.
      const float fullScale = barX + LEVEL_WIDTH * (-LEVEL_FLOOR_DB / (LEVEL_TOP_DB - LEVEL_FLOOR_DB));
      beginPath();
      moveTo(fullScale, barY);
      lineTo(fullScale, barY + barHeight);
      strokeColor(200, 200, 210);
      stroke();
      char label[24];
      // Everything below the bar's floor reads as -inf, not only true silence.
      if (db < LEVEL_FLOOR_DB) std::snprintf(label, sizeof label, "%c  -inf dBFS", c == 0 ? 'L' : 'R');
      else std::snprintf(label, sizeof label, "%c %+.1f dBFS%s", c == 0 ? 'L' : 'R', db, clipTicks_[c] > 0 ? " CLIP" : "");
      fillColor(235, 238, 245);
      textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
      text(barX + 3, barY + barHeight / 2.0f, label, nullptr);
    }
  }

  void drawControl(int param) {
    const ControlPlace place = controlPlace(param);
    const int byte = bytes_[param];
    const bool beyond = byte > STORED_BYTE_MAX;
    const float middle = place.y + CONTROL_ROW_HEIGHT / 2.0f;
    fontSize(FONT_SIZE);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fillColor(200, 204, 214);
    text(place.x + 6, middle, shownName(param).c_str(), nullptr);
    // The bar shows the byte's place in 0..100.
    const float barX = place.x + NAME_WIDTH;
    const float barWidth = place.width - NAME_WIDTH - VALUE_WIDTH - BYTE_WIDTH - 8;
    beginPath();
    rect(barX, place.y + 4, barWidth, CONTROL_ROW_HEIGHT - 8);
    fillColor(60, 64, 76);
    fill();
    beginPath();
    // A byte beyond the range fills the bar and no more; the number at the right tells how far it
    // goes.
    rect(barX, place.y + 4, barWidth * (beyond ? 1.0f : byte / 100.0f), CONTROL_ROW_HEIGHT - 8);
    if (param == dragging_) fillColor(255, 190, 90);
    else fillColor(90, 160, 220);
    fill();
    // Gets the byte as stored, not held to 100, so value and number describe the same setting.
    const std::string value = formatQuantity(param, byte);
    fillColor(235, 238, 245);
    text(barX + barWidth + 4, middle, value.c_str(), nullptr);
    char shown[16];
    // A byte beyond 0..100 (from a song or a saved state) shows what the engine plays, marked.
    std::snprintf(shown, sizeof shown, beyond ? "%d!" : "%d", byte);
    textAlign(ALIGN_RIGHT | ALIGN_MIDDLE);
    if (beyond) fillColor(255, 110, 90);
    else fillColor(140, 145, 160);
    text(place.x + place.width - 4, middle, shown, nullptr);
  }

  void drawEditor() {
    const ControlPlace place = controlPlace(editing_);
    const float x = place.x + NAME_WIDTH;
    const float w = place.width - NAME_WIDTH - 2;
    beginPath();
    rect(x, place.y, w, CONTROL_ROW_HEIGHT);
    fillColor(250, 250, 240);
    fill();
    fontSize(FONT_SIZE);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fillColor(20, 20, 20);
    // The underscore stands for the cursor and is not part of typed_.
    const std::string shown = typed_ + "_";
    text(x + 3, place.y + CONTROL_ROW_HEIGHT / 2.0f, shown.c_str(), nullptr);
    // The hint gives way to the reason once a typed value was refused, and the background turns
    // from blue to red with it.
    const std::string hint = problem_.empty() ? "a value in " + (unitHint(editing_).empty() ? std::string("bytes") : unitHint(editing_)) + ", Enter, or Esc"
                                              : problem_;
    beginPath();
    rect(place.x, place.y + CONTROL_ROW_HEIGHT, place.width, CONTROL_ROW_HEIGHT + 2);
    fillColor(60, 20, 20);
    if (problem_.empty()) fillColor(30, 50, 70);
    fill();
    fillColor(240, 240, 240);
    text(place.x + 4, place.y + CONTROL_ROW_HEIGHT * 1.5f + 1, hint.c_str(), nullptr);
  }

  // Owned by the panel: made in the constructor and destroyed with it. remakePictures does nothing
  // while it is null.
  PanelPictures* pictures_ = nullptr;
  // Borrowed from the plugin, and null where the host does not hand the plugin over; uiIdle then
  // returns at once and drawOutput shows a message.
  OutputMeter* meter_ = nullptr;
  float scope_[2][SCOPE_FRAMES] = {};
  float level_[2] = {};
  int clipTicks_[2] = {};
  int family_ = PAD;
  PatchHistory history_;
  bool recordPending_ = false;   // the edit under way has yet to make its undo step
  // The two sides of A/B. The slot of the side shown is out of date while it is edited; bytes_
  // holds its live state until the switch stores it.
  uint8_t abPatch_[2][PARAM_COUNT] = {};
  bool abFilled_[2] = {};
  int abShown_ = 0;
  std::string saved_;   // where the last save went, or why a save or a read did not
  std::vector<std::string> userNames_;   // the user's saved patches, read at the tab's click
  bool savedOk_ = false;
  // Indexed by the engine's parameter number, not the host's; USED.index and hostIndexOf translate
  // between the two.
  uint8_t bytes_[PARAM_COUNT];
  PictureCurve envelope_[2], lfo_[2], filters_;
  // The engine's number of the parameter being dragged, or -1; lastClicked_ and editing_ follow
  // the same rule.
  int dragging_ = -1;
  double dragStartX_ = 0.0;
  int dragStartByte_ = 0;
  float dragPixels_ = DRAG_PIXELS;
  int lastClicked_ = -1;
  uint lastClickTime_ = 0;
  int editing_ = -1;
  std::string typed_, problem_;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InstrumentUI)
};

UI* createUI() { return new InstrumentUI(); }

END_NAMESPACE_DISTRHO
