// The instrument's panel in a CLAP host's own window under an X server (the checks run
// it under Xvfb, drawn by Mesa's software OpenGL): it draws into the window it is given
// and opens none of its own, a control changed by the host or by a drag redraws only
// that control's row, and it opens and closes again and again (the sanitizer build
// reports any leak at exit). Beside it, the host's generic controls: every byte of a
// choice control shows its choice.
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "plugins/instrument/clap_host.h"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/instrument/presets.h"
#include "plugins/instrument/ui/panel_layout.h"
#include "plugins/instrument/ui/preset_browser.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "tools/songtool/param_values.h"
// Last: the X headers define names (None, Bool) that others use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// Rounds of the host's timer a drawing may take; each round processes what the X
// server has sent the panel, without waiting.
constexpr int MOST_ROUNDS = 2000;
constexpr int CLOSE_OPEN_CYCLES = 50;
// A drawn panel has many colours (its text is anti-aliased); a black or cleared one, one.
constexpr size_t DRAWN_COLOURS = 64;
constexpr const char* MESA_SOFTWARE_DRIVER = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

struct HostSide {
  clap_id timer = CLAP_INVALID_ID;
  bool resizeAsked = false;
};
HostSide hostSide;

bool registerTimer(const clap_host_t*, uint32_t, clap_id* id) {
  hostSide.timer = 1;
  *id = hostSide.timer;
  return true;
}
bool unregisterTimer(const clap_host_t*, clap_id) {
  hostSide.timer = CLAP_INVALID_ID;
  return true;
}
const clap_host_timer_support_t TIMER = {registerTimer, unregisterTimer};
void hintsChanged(const clap_host_t*) {}
bool requestResize(const clap_host_t*, uint32_t, uint32_t) { return hostSide.resizeAsked = true; }
bool requestShow(const clap_host_t*) { return true; }
bool requestHide(const clap_host_t*) { return true; }
void closed(const clap_host_t*, bool) {}
const clap_host_gui_t GUI = {hintsChanged, requestResize, requestShow, requestHide, closed};

const void* extensions(const char* id) {
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &TIMER;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &GUI;
  return nullptr;
}

const ClapLibrary& library() {
  static ClapLibrary loaded(INSTRUMENT_CLAP_PATH);
  return loaded;
}

int hostIndexOf(int param) {
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k)
    if (USED.index[k] == param) return static_cast<int>(k);
  return -1;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  size_t colours() const { return std::set<uint32_t>(pixels.begin(), pixels.end()).size(); }
};

// Where two pictures differ: an empty box when nowhere.
struct Box {
  int left, top, right, bottom;   // right and bottom past the last pixel
  bool empty() const { return right <= left; }
};
// Outside the preset browser, which shows the edits too: which program the patch is,
// how many steps undo has.
Box differenceBesideTheBrowser(const Picture& a, const Picture& b) {
  int bx = 0, by = 0, bw = 0, bh = 0;
  for (int s = 0; s < panelSectionCount(); ++s)
    if (panelSection(s).picture == PictureKind::PRESETS) picturePlace(panelSection(s), bx, by, bw, bh);
  Box box = {a.width, a.height, 0, 0};
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (x >= bx && x < bx + bw && y >= by && y < by + bh) continue;
      if (a.pixels[y * a.width + x] == b.pixels[y * b.width + x]) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  return box;
}

// Mesa's software driver, kept loaded to the end: the blocks it keeps for its own use
// stay reachable, where its unloading at the display's close would leave them to the
// leak check as lost (they are the driver's, not the panel's).
void keepTheGlDriver() {
  static void* driver = dlopen(MESA_SOFTWARE_DRIVER, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
  (void)driver;
}

class PanelInAHost : public ::testing::Test {
 protected:
  void SetUp() override {
    keepTheGlDriver();
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no X server (the checks run this under xvfb-run)";
    ClapInstance::hostExtensions = extensions;
    instance_ = new ClapInstance(library(), 44100.0);
    gui_ = instance_->extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    timerSupport_ = instance_->extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    ASSERT_NE(gui_, nullptr);
    ASSERT_NE(timerSupport_, nullptr);
    ASSERT_TRUE(gui_->is_api_supported(instance_->plugin(), CLAP_WINDOW_API_X11, false));
  }
  void TearDown() override {
    delete instance_;
    ClapInstance::hostExtensions = nullptr;
    if (parent_ != 0) XDestroyWindow(display_, parent_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The host's order: create, size, parent, show.
  void open() {
    const clap_plugin_t* plugin = instance_->plugin();
    ASSERT_TRUE(gui_->create(plugin, CLAP_WINDOW_API_X11, false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui_->get_size(plugin, &width, &height));
    ASSERT_EQ(width, static_cast<uint32_t>(PANEL_WIDTH));
    ASSERT_EQ(height, static_cast<uint32_t>(PANEL_HEIGHT));
    if (parent_ == 0) {
      parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
      XMapWindow(display_, parent_);
      XSync(display_, False);
    }
    clap_window_t window = {CLAP_WINDOW_API_X11, {}};
    window.x11 = parent_;
    ASSERT_TRUE(gui_->set_parent(plugin, &window));
    ASSERT_TRUE(gui_->show(plugin));
  }
  void close() {
    gui_->hide(instance_->plugin());
    gui_->destroy(instance_->plugin());
  }

  void round() {
    XSync(display_, False);
    if (hostSide.timer != CLAP_INVALID_ID) timerSupport_->on_timer(instance_->plugin(), hostSide.timer);
  }

  Picture grab() {
    XSync(display_, False);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, parent_, &attributes);
    XImage* image = XGetImage(display_, parent_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    Picture picture;
    if (image == nullptr) return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return picture;
  }

  // Timer rounds until the window shows something other than `than` (a drawn panel when
  // `than` is empty); the last picture.
  Picture drawnOtherThan(const Picture& than) {
    Picture picture;
    for (int i = 0; i < MOST_ROUNDS; ++i) {
      round();
      picture = grab();
      const bool drawn = picture.colours() >= DRAWN_COLOURS;
      if (drawn && (than.pixels.empty() || than.pixels != picture.pixels)) break;
    }
    // What is still to draw of the same frame lands too.
    for (int i = 0; i < 20; ++i) round();
    return grab();
  }

  void save(const Picture& picture, const std::string& name) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height);
    for (uint32_t p : picture.pixels) {
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, file);
    }
    std::fclose(file);
  }

  // The root's windows but the host's own.
  size_t topLevelWindows() {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    size_t others = 0;
    for (unsigned i = 0; i < count; ++i) others += children[i] != parent_;
    if (children != nullptr) XFree(children);
    return others;
  }

  Window panelWindow() {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, parent_, &root, &parent, &children, &count);
    const Window panel = count > 0 ? children[0] : 0;
    if (children != nullptr) XFree(children);
    return panel;
  }

  void mouse(Window window, int type, int x, int y, unsigned state) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    if (type == MotionNotify) {
      event.xmotion = {MotionNotify, 0, True, display_, window, DefaultRootWindow(display_), 0, CurrentTime, x, y, x, y, state, NotifyNormal, True};
    } else {
      event.xbutton = {type, 0, True, display_, window, DefaultRootWindow(display_), 0, CurrentTime, x, y, x, y, state, Button1, True};
    }
    XSendEvent(display_, window, True, type == MotionNotify ? PointerMotionMask : ButtonPressMask | ButtonReleaseMask, &event);
    XFlush(display_);
  }

  void key(Window window, KeySym symbol) {
    for (int type : {KeyPress, KeyRelease}) {
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xkey = {type, 0, True, display_, window, DefaultRootWindow(display_), 0, CurrentTime, 1, 1, 1, 1,
                    0, XKeysymToKeycode(display_, symbol), True};
      XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XFlush(display_);
  }

  Display* display_ = nullptr;
  Window parent_ = 0;
  ClapInstance* instance_ = nullptr;
  const clap_plugin_gui_t* gui_ = nullptr;
  const clap_plugin_timer_support_t* timerSupport_ = nullptr;
};

// Inside the row of `param`, as the layout places it.
void expectInRow(const Box& box, int param) {
  const ControlPlace place = controlPlace(param);
  ASSERT_GE(place.param, 0);
  EXPECT_FALSE(box.empty());
  EXPECT_GE(box.left, place.x);
  EXPECT_LE(box.right, place.x + place.width);
  EXPECT_GE(box.top, place.y);
  EXPECT_LE(box.bottom, place.y + CONTROL_ROW_HEIGHT);
}

// The events that set the used bytes of the program named `name`.
std::vector<ClapEvent> programEvents(const char* name) {
  std::vector<ClapEvent> events;
  for (uint32_t p = 0; p < INSTRUMENT_PRESET_COUNT; ++p) {
    if (std::strcmp(INSTRUMENT_PRESETS[p].name, name) != 0) continue;
    for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k)
      events.push_back(paramValue(0, k, INSTRUMENT_PRESETS[p].bytes[USED.index[k]]));
  }
  return events;
}

TEST_F(PanelInAHost, DrawsIntoTheHostsWindowAndRedrawsOnlyTheControlTheHostMoves) {
  const size_t before = topLevelWindows();
  // A patch with its pictures: filters on, shaped envelopes, an LFO at work.
  const std::vector<ClapEvent> lead = programEvents("Lumentide pad");
  ASSERT_FALSE(lead.empty());
  instance_->process(64, lead);
  open();
  const Picture first = drawnOtherThan({});
  save(first, "clap_gui_before.ppm");
  EXPECT_GE(first.colours(), DRAWN_COLOURS) << "the panel drew nothing";
  EXPECT_EQ(topLevelWindows(), before) << "the panel opened a window of its own";
  EXPECT_NE(panelWindow(), 0u);

  // The host moves the oscillator's pan: a parameter no picture draws, so only its row
  // changes.
  const clap_id pan = static_cast<clap_id>(hostIndexOf(OSC_PAN));
  instance_->process(64, {paramValue(0, pan, instance_->param(pan) == 0.0 ? 100.0 : 0.0)});
  const Picture second = drawnOtherThan(first);
  save(second, "clap_gui_after.ppm");
  expectInRow(differenceBesideTheBrowser(first, second), OSC_PAN);
  close();
}

// A note played: only the output picture (its scope and level) changes.
TEST_F(PanelInAHost, TheOutputPictureShowsWhatThePluginPlays) {
  instance_->process(64, programEvents("Lumentide lead"));
  open();
  const Picture silent = drawnOtherThan({});
  instance_->process(512, {noteOn(0, 60, 1.0)});
  constexpr int CALLS = 24;   // past the plugin's latency, into the held note
  for (int call = 0; call < CALLS; ++call) instance_->process(512, {});
  const Picture playing = drawnOtherThan(silent);
  save(playing, "clap_gui_playing.ppm");
  int x = 0, y = 0, w = 0, h = 0;
  for (int s = 0; s < panelSectionCount(); ++s)
    if (panelSection(s).picture == PictureKind::OUTPUT) picturePlace(panelSection(s), x, y, w, h);
  ASSERT_GT(h, 0);
  const Box box = differenceBesideTheBrowser(silent, playing);
  ASSERT_FALSE(box.empty()) << "the output picture stayed still while the plugin played";
  EXPECT_GE(box.left, x);
  EXPECT_LE(box.right, x + w);
  EXPECT_GE(box.top, y);
  EXPECT_LE(box.bottom, y + h);
  close();
}

TEST_F(PanelInAHost, ADragMovesTheControlUnderThePointerAndTellsThePlugin) {
  open();
  const Picture first = drawnOtherThan({});
  const ControlPlace place = controlPlace(OSC_LEVEL);
  const clap_id level = static_cast<clap_id>(hostIndexOf(OSC_LEVEL));
  const double was = instance_->param(level);
  const Window panel = panelWindow();
  const int x = place.x + place.width / 2, y = place.y + CONTROL_ROW_HEIGHT / 2;
  constexpr int MOVED_PIXELS = 20;   // ten bytes at a byte per two pixels
  mouse(panel, ButtonPress, x, y, 0);
  mouse(panel, MotionNotify, x + MOVED_PIXELS, y, Button1Mask);
  mouse(panel, ButtonRelease, x + MOVED_PIXELS, y, Button1Mask);
  const Picture second = drawnOtherThan(first);
  expectInRow(differenceBesideTheBrowser(first, second), OSC_LEVEL);
  instance_->process(64, {});
  EXPECT_EQ(instance_->param(level), was + MOVED_PIXELS / 2);
  close();
}

// With Shift a drag steps a byte per 10 pixels; a double-click takes a value typed in
// the control's unit, as the song source writes it.
TEST_F(PanelInAHost, AShiftDragStepsFinerAndADoubleClickTakesATypedValue) {
  open();
  drawnOtherThan({});
  const Window panel = panelWindow();
  const ControlPlace level = controlPlace(OSC_LEVEL);
  const clap_id levelId = static_cast<clap_id>(hostIndexOf(OSC_LEVEL));
  const double was = instance_->param(levelId);
  const int x = level.x + level.width / 2, y = level.y + CONTROL_ROW_HEIGHT / 2;
  mouse(panel, ButtonPress, x, y, ShiftMask);
  mouse(panel, MotionNotify, x + 20, y, ShiftMask | Button1Mask);
  mouse(panel, ButtonRelease, x + 20, y, ShiftMask | Button1Mask);
  for (int i = 0; i < 50; ++i) round();
  instance_->process(64, {});
  EXPECT_EQ(instance_->param(levelId), was + 2);

  const ControlPlace pan = controlPlace(OSC_PAN);
  const int px = pan.x + pan.width / 2, py = pan.y + CONTROL_ROW_HEIGHT / 2;
  for (int click = 0; click < 2; ++click) {
    mouse(panel, ButtonPress, px, py, 0);
    mouse(panel, ButtonRelease, px, py, Button1Mask);
  }
  for (int i = 0; i < 20; ++i) round();
  for (KeySym symbol : {XK_l, XK_e, XK_f, XK_t, XK_Return}) key(panel, symbol);
  for (int i = 0; i < 50; ++i) round();
  instance_->process(64, {});
  EXPECT_EQ(instance_->param(static_cast<clap_id>(hostIndexOf(OSC_PAN))), 0.0);   // "left"
  close();
}

// The browser's program loads through the host's parameters; undo and redo step over
// it, and A and B each keep their own patch, edits included.
TEST_F(PanelInAHost, TheBrowserLoadsAProgramAndUndoAndABGoBack) {
  open();
  drawnOtherThan({});
  const Window panel = panelWindow();
  auto click = [&](BrowserPart part, int index) {
    const BrowserPlace place = browserPlace(part, index);
    ASSERT_NE(place.part, BrowserPart::NONE);
    mouse(panel, ButtonPress, place.x + place.width / 2, place.y + place.height / 2, 0);
    mouse(panel, ButtonRelease, place.x + place.width / 2, place.y + place.height / 2, Button1Mask);
    for (int i = 0; i < 20; ++i) round();
    instance_->process(64, {});
  };
  auto hostBytes = [&] {
    std::vector<double> bytes;
    for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k) bytes.push_back(instance_->param(k));
    return bytes;
  };
  uint32_t drums[BROWSER_PROGRAM_ROWS];
  const int count = presetsOfFamily(DRUMS, drums, BROWSER_PROGRAM_ROWS);
  int kickRow = -1;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(INSTRUMENT_PRESETS[drums[i]].name, "Lumentide kick") == 0) kickRow = i;
  ASSERT_GE(kickRow, 0);
  std::vector<double> kick;
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k) kick.push_back(INSTRUMENT_PRESETS[drums[kickRow]].bytes[USED.index[k]]);

  const std::vector<double> neutral = hostBytes();
  click(BrowserPart::FAMILY, DRUMS);
  click(BrowserPart::PROGRAM, kickRow);
  EXPECT_EQ(hostBytes(), kick);
  click(BrowserPart::BUTTON, BUTTON_UNDO);
  EXPECT_EQ(hostBytes(), neutral);
  click(BrowserPart::BUTTON, BUTTON_REDO);
  EXPECT_EQ(hostBytes(), kick);

  // B starts as A's kick; a drag there stays B's.
  click(BrowserPart::BUTTON, BUTTON_B);
  EXPECT_EQ(hostBytes(), kick);
  const ControlPlace level = controlPlace(OSC_LEVEL);
  const int x = level.x + level.width / 2, y = level.y + CONTROL_ROW_HEIGHT / 2;
  mouse(panel, ButtonPress, x, y, 0);
  mouse(panel, MotionNotify, x + 20, y, Button1Mask);
  mouse(panel, ButtonRelease, x + 20, y, Button1Mask);
  for (int i = 0; i < 20; ++i) round();
  instance_->process(64, {});
  std::vector<double> louder = kick;
  louder[hostIndexOf(OSC_LEVEL)] += 10;
  EXPECT_EQ(hostBytes(), louder);
  click(BrowserPart::BUTTON, BUTTON_A);
  EXPECT_EQ(hostBytes(), kick);
  click(BrowserPart::BUTTON, BUTTON_B);
  EXPECT_EQ(hostBytes(), louder);
  // Undo steps back over the switch, then over the drag.
  click(BrowserPart::BUTTON, BUTTON_UNDO);
  EXPECT_EQ(hostBytes(), kick);
  close();
}

// Saved, the shown patch is a .patch file in the user's folder whose lines give back its
// bytes; a second save takes the next name. The browser's user tab lists the folder: a
// saved patch loads, a file that does not read is refused and the patch in use stays.
TEST_F(PanelInAHost, SaveWritesTheShownPatchIntoTheUsersFolderWhoseTabLoadsIt) {
  char folder[] = "/tmp/brsynth_panel_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const char* was = std::getenv("XDG_DATA_HOME");
  const std::string kept = was != nullptr ? was : "";
  setenv("XDG_DATA_HOME", folder, 1);
  const std::vector<ClapEvent> lead = programEvents("Lumentide lead");
  instance_->process(64, lead);
  open();
  drawnOtherThan({});
  const Window panel = panelWindow();
  const BrowserPlace save = browserPlace(BrowserPart::BUTTON, BUTTON_SAVE);
  for (int time = 0; time < 2; ++time) {
    mouse(panel, ButtonPress, save.x + save.width / 2, save.y + save.height / 2, 0);
    mouse(panel, ButtonRelease, save.x + save.width / 2, save.y + save.height / 2, Button1Mask);
    for (int i = 0; i < 20; ++i) round();
  }
  const std::string patches = std::string(folder) + "/brplayer/patches/";
  std::ofstream(patches + "a_broken.patch") << "from neutral\nLOWPASS_CUTOFF loud\n";
  auto click = [&](BrowserPart part, int index) {
    const BrowserPlace place = browserPlace(part, index);
    mouse(panel, ButtonPress, place.x + place.width / 2, place.y + place.height / 2, 0);
    mouse(panel, ButtonRelease, place.x + place.width / 2, place.y + place.height / 2, Button1Mask);
    for (int i = 0; i < 20; ++i) round();
    instance_->process(64, {});
  };
  const std::vector<ClapEvent> kick = programEvents("Lumentide kick");
  instance_->process(64, kick);
  click(BrowserPart::FAMILY, USER_PATCHES_TAB);
  click(BrowserPart::PROGRAM, 0);   // a_broken
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k) ASSERT_EQ(instance_->param(k), kick[k].value.value);
  click(BrowserPart::PROGRAM, 1);   // lumentide_lead-1
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k) ASSERT_EQ(instance_->param(k), lead[k].value.value);
  close();
  if (was != nullptr) setenv("XDG_DATA_HOME", kept.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");

  const std::string saved = patches + "lumentide_lead-";
  std::ifstream file(saved + "1.patch");
  ASSERT_TRUE(file.good()) << "no " << saved << "1.patch";
  EXPECT_TRUE(std::ifstream(saved + "2.patch").good()) << "the second save took the first one's name";
  uint8_t bytes[PARAM_COUNT];
  for (int j = 0; j < PARAM_COUNT; ++j) bytes[j] = paramMeaning(j).neutralByte;
  std::string line;
  bool based = false;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "from neutral") {
      based = true;
      continue;
    }
    const size_t space = line.find(' ');
    const int param = paramIndex(line.substr(0, space).c_str());
    ASSERT_GE(param, 0) << line;
    CompiledValue value;
    std::string problem;
    ASSERT_TRUE(compileParamValue(param, line.substr(space + 1), value, problem)) << line << ": " << problem;
    bytes[param] = value.byte;
  }
  EXPECT_TRUE(based);
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k)
    EXPECT_EQ(bytes[USED.index[k]], lead[k].value.value) << PARAM_NAMES[USED.index[k]];
  std::filesystem::remove_all(folder);
}

// Shown before the host gives it a window, an embedded panel waits for one: it makes no
// top-level window of its own.
TEST_F(PanelInAHost, AnEmbeddedPanelShowsOnlyInTheHostsWindow) {
  const size_t before = topLevelWindows();
  ASSERT_TRUE(gui_->create(instance_->plugin(), CLAP_WINDOW_API_X11, false));
  EXPECT_FALSE(gui_->show(instance_->plugin()));
  for (int i = 0; i < 20; ++i) round();
  EXPECT_EQ(topLevelWindows(), before);
  gui_->destroy(instance_->plugin());
}

TEST_F(PanelInAHost, OpensAndClosesAgainAndAgain) {
  const size_t before = topLevelWindows();
  for (int cycle = 0; cycle < CLOSE_OPEN_CYCLES; ++cycle) {
    open();
    for (int i = 0; i < 3; ++i) round();
    close();
  }
  open();
  EXPECT_GE(drawnOtherThan({}).colours(), DRAWN_COLOURS);
  close();
  EXPECT_EQ(topLevelWindows(), before);
}

TEST(PresetBrowser, EveryProgramHasAFamilyAndEveryFamilyItsPrograms) {
  for (uint32_t p = 0; p < INSTRUMENT_PRESET_COUNT; ++p) EXPECT_GE(presetFamily(p), 0) << INSTRUMENT_PRESETS[p].name;
  uint32_t programs[INSTRUMENT_PRESET_COUNT];
  int total = 0;
  for (int family = 0; family < PRESET_FAMILY_COUNT; ++family) {
    const int count = presetsOfFamily(family, programs, static_cast<int>(INSTRUMENT_PRESET_COUNT));
    EXPECT_GE(count, 1) << presetFamilyName(family);
    EXPECT_LE(count, BROWSER_PROGRAM_ROWS) << presetFamilyName(family) << ": more programs than the browser's rows";
    total += count;
  }
  EXPECT_EQ(total, static_cast<int>(INSTRUMENT_PRESET_COUNT));
}

// The bytes Lumentide's lead holds and the smallest of each choice, which the host
// listed alone before: each shows its choice, and a choice typed in is its smallest byte.
// A quantity shows in its unit, not as its byte.
TEST(HostControls, EveryByteShowsItsChoiceOrItsQuantity) {
  ClapInstance instance(library(), 44100.0);
  const clap_plugin_params_t* params = instance.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  ASSERT_NE(params, nullptr);
  struct Case {
    int param;
    double byte;
    const char* shown;
  };
  const Case cases[] = {{FX1_TYPE, 20, "DELAY"},        {FX1_TYPE, 16, "DELAY"},
                        {FX2_TYPE, 50, "REVERB"},       {FX2_TYPE, 45, "REVERB"},
                        {modSource(1), 7, "LFO1"},      {modSource(1), 4, "LFO1"},
                        {modSource(2), 29, "ENV2"},     {modSource(2), 25, "ENV2"},
                        {modSource(0), 100, "(none: 14)"}, {LOWPASS_ON, 50, "OFF"},
                        {LOWPASS_ON, 51, "ON"},         {modTarget(0), 31, "LOWPASS_CUTOFF"},
                        {LOWPASS_CUTOFF, 0, "30 Hz"},   {LOWPASS_CUTOFF, 100, "20030 Hz"},
                        {ENV1_ATTACK, 0, "11.61 ms"},   {OUT_GAIN, 50, "0 dB"},
                        {OSC_OCTAVE, 50, "+0 st"}};
  for (const Case& c : cases) {
    const clap_id id = static_cast<clap_id>(hostIndexOf(c.param));
    char text[64] = {};
    ASSERT_TRUE(params->value_to_text(instance.plugin(), id, c.byte, text, sizeof text));
    EXPECT_STREQ(text, c.shown) << "parameter " << c.param << ", byte " << c.byte;
  }
  double byte = -1.0;
  ASSERT_TRUE(params->text_to_value(instance.plugin(), static_cast<clap_id>(hostIndexOf(FX2_TYPE)), "REVERB", &byte));
  EXPECT_EQ(byte, 45.0);
}

}  // namespace
