// The intro's picture and sync on Linux: an X11 window drawn with OpenGL that flashes with
// the kick and takes a colour per section of the song, as examples/intro does with GDI.
// It pre-renders the song on every core and plays the buffer through the library's
// output, so it has no sound code of its own. Esc, the window's close or the song's end
// closes it. Usage: brintro_x11 [--bar N]
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brplayer.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;
// The kick's flash fades over this many seconds after its onset.
constexpr float FLASH_SECONDS = 0.2f;
// Between kicks the picture has this much of the section's colour; a kick adds up to the
// rest, fading out over FLASH_SECONDS.
constexpr float DARK_LEVEL = 38.0f / 256.0f;
constexpr float FLASH_LEVEL = 1.0f - DARK_LEVEL;
constexpr useconds_t FRAME_PAUSE_MICROSECONDS = 5000;

// The song's form (song/lumentide.song): the first bar of each section and its colour.
struct Section {
  uint32_t firstBar;
  float red, green, blue;
};
constexpr Section SECTIONS[] = {
    {1, 40, 90, 255},    // intro
    {17, 40, 220, 120},  // verse
    {41, 255, 80, 60},   // chorus
    {57, 150, 60, 255},  // breakdown
    {73, 255, 200, 40},  // build
    {81, 255, 60, 160},  // chorus twice
    {113, 60, 200, 230}, // outro
};

const Section& sectionOf(uint32_t bar) {
  const Section* found = &SECTIONS[0];
  for (const Section& section : SECTIONS) {
    if (bar >= section.firstBar) found = &section;
  }
  return *found;
}

struct View {
  Display* display;
  Window window;
  Atom closeAtom;
};

bool openWindow(View& out) {
  out.display = XOpenDisplay(nullptr);
  if (out.display == nullptr) return false;
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
  XVisualInfo* visual = glXChooseVisual(out.display, DefaultScreen(out.display), attributes);
  if (visual == nullptr) return false;
  const Window root = RootWindow(out.display, visual->screen);
  XSetWindowAttributes set = {};
  set.colormap = XCreateColormap(out.display, root, visual->visual, AllocNone);
  set.event_mask = KeyPressMask | StructureNotifyMask;
  out.window = XCreateWindow(out.display, root, 0, 0, WIDTH, HEIGHT, 0, visual->depth, InputOutput,
                             visual->visual, CWColormap | CWEventMask, &set);
  out.closeAtom = XInternAtom(out.display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(out.display, out.window, &out.closeAtom, 1);
  XStoreName(out.display, out.window, "brintro");
  GLXContext context = glXCreateContext(out.display, visual, nullptr, True);
  XFree(visual);
  if (context == nullptr) return false;
  XMapWindow(out.display, out.window);
  return glXMakeCurrent(out.display, out.window, context);
}

// Esc or the window's close.
bool askedToClose(const View& window) {
  while (XPending(window.display) > 0) {
    XEvent event;
    XNextEvent(window.display, &event);
    if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) return true;
    if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == window.closeAtom)
      return true;
  }
  return false;
}

// The picture at the frame, then the caption with the frame: whoever watches from outside
// reads the caption after the picture it belongs to.
void draw(const View& window, const Section& section, float level, uint64_t frame) {
  glClearColor(section.red / 255.0f * level, section.green / 255.0f * level,
               section.blue / 255.0f * level, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(window.display, window.window);
  glFinish();
  char caption[32];
  std::snprintf(caption, sizeof caption, "brintro %llu", static_cast<unsigned long long>(frame));
  XStoreName(window.display, window.window, caption);
  XFlush(window.display);
}

// "--bar N" starts the song at bar N: a scene's bars without the ones before.
uint32_t startBar(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--bar") == 0) return static_cast<uint32_t>(std::atoi(argv[2]));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  View window;
  if (!openWindow(window)) {
    std::fprintf(stderr, "brintro_x11: no X display with OpenGL\n");
    return 1;
  }
  br_player player = 0;
  uint32_t kick = 0;
  br_song_info info;
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  if (br_open(nullptr, 0, BR_SEEDED, 1, &player) != BR_OK ||
      br_find_instrument(player, "kick", &kick) != BR_OK || br_song_info_of(player, &info) != BR_OK ||
      br_prerender(player, 0, nullptr, nullptr, &pcm, &frames) != BR_OK ||
      br_seek_bar(player, startBar(argc, argv)) != BR_OK ||
      br_play_prerendered(player, nullptr) != BR_OK) {
    std::fprintf(stderr, "brintro_x11: %s\n", br_message(player));
    return 1;
  }
  for (;;) {
    if (askedToClose(window)) break;
    uint64_t position = 0;
    br_position(player, &position);
    if (position >= info.frames) break;
    br_sync sync;
    br_bar_beat_tick at;
    br_sync_at(player, kick, position, &sync);
    br_frame_to_bar_beat_tick(player, position, &at);
    float level = DARK_LEVEL;
    if (sync.since_note >= 0.0f && sync.since_note < FLASH_SECONDS)
      level += (FLASH_SECONDS - sync.since_note) * (FLASH_LEVEL / FLASH_SECONDS);
    draw(window, sectionOf(at.bar), level, position);
    usleep(FRAME_PAUSE_MICROSECONDS);
  }
  br_close(player);
  XCloseDisplay(window.display);
  return 0;
}
