// The intro's picture and sync on Linux: an X11 window drawn with OpenGL that flashes with
// the kick and takes a colour per section of the song, as examples/intro does with GDI.
// It pre-renders the song on every core and plays the buffer through the library's
// output, so it has no sound code of its own. Esc, the window's close or the song's end
// closes it. Usage: brintro_x11 [--bar N] [--song SONG.bin [--source SONG.song]]
//
// In development, --song plays a compiled song file instead of the embedded one, rendered
// as it plays, and swaps each new version in (br_swap_song) as soon as the file changes:
// `songtool --watch SONG.song --bin SONG.bin` writes it on every save. --source gives the
// instruments' names and the sections. Each swap is reported on standard output.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

struct Options {
  uint32_t bar = 1;            // "--bar N": a scene's bars without the ones before
  const char* song = nullptr;  // "--song FILE": the live link's file
  const char* source = nullptr;
};

bool readOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bar") == 0) {
      options.bar = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--song") == 0) {
      options.song = argv[i + 1];
    } else if (std::strcmp(argv[i], "--source") == 0) {
      options.source = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

bool readFile(const char* path, std::vector<char>& bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool whole = std::ferror(file) == 0;
  std::fclose(file);
  return whole;
}

// What tells one version of the file from the next: songtool --watch renames a new file
// into place, so its inode changes with each save, and its time and size usually too.
struct FileStamp {
  ino_t inode = 0;
  time_t seconds = 0;
  long nanoseconds = 0;
  off_t size = -1;
  bool operator!=(const FileStamp& other) const {
    return inode != other.inode || seconds != other.seconds || nanoseconds != other.nanoseconds ||
           size != other.size;
  }
};

FileStamp stampOf(const char* path) {
  FileStamp stamp;
  struct stat facts;
  if (stat(path, &facts) != 0) return stamp;
  stamp = {facts.st_ino, facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec, facts.st_size};
  return stamp;
}

// The live link: a changed file's song swapped in at the next block; a file that is no
// song (garbage, cut short) is reported and the old one plays on.
void swapIfChanged(br_player player, const char* path, FileStamp& seen, br_song_info& info) {
  const FileStamp now = stampOf(path);
  if (!(now != seen) || now.size < 0) return;
  seen = now;
  std::vector<char> bytes;
  uint32_t changed = 0;
  uint64_t at = 0;
  br_position(player, &at);
  if (!readFile(path, bytes)) {
    std::fprintf(stderr, "brintro_x11: cannot read %s; the old song plays on\n", path);
  } else if (br_swap_song(player, bytes.data(), static_cast<uint32_t>(bytes.size()), &changed) != BR_OK) {
    std::fprintf(stderr, "brintro_x11: %s: %s; the old song plays on\n", path, br_message(player));
  } else {
    br_song_info_of(player, &info);
    std::printf("swapped %s at frame %llu: %u of %u instruments changed\n", path,
                static_cast<unsigned long long>(at), changed, info.instruments);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!readOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: brintro_x11 [--bar N] [--song SONG.bin [--source SONG.song]]\n");
    return 2;
  }
  std::vector<char> song, source;
  if (options.song != nullptr && !readFile(options.song, song)) {
    std::fprintf(stderr, "brintro_x11: cannot read %s\n", options.song);
    return 1;
  }
  if (options.source != nullptr && !readFile(options.source, source)) {
    std::fprintf(stderr, "brintro_x11: cannot read %s\n", options.source);
    return 1;
  }
  FileStamp seen = options.song != nullptr ? stampOf(options.song) : FileStamp{};
  View window;
  if (!openWindow(window)) {
    std::fprintf(stderr, "brintro_x11: no X display with OpenGL\n");
    return 1;
  }
  br_player player = 0;
  uint32_t kick = BR_MASTER;
  br_song_info info;
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  const bool live = options.song != nullptr;
  bool ready = br_open(live ? song.data() : nullptr, static_cast<uint32_t>(song.size()), BR_SEEDED, 1,
                       &player) == BR_OK;
  if (ready && !source.empty())
    ready = br_set_names_from_source(player, source.data(), static_cast<uint32_t>(source.size())) == BR_OK;
  // A song of one's own without names flashes with every note-on.
  if (ready && (!live || !source.empty())) ready = br_find_instrument(player, "kick", &kick) == BR_OK;
  ready = ready && br_song_info_of(player, &info) == BR_OK;
  // The embedded song is pre-rendered; the live link's renders as it plays, so that each
  // new version is heard at the next block.
  if (ready && !live) ready = br_prerender(player, 0, nullptr, nullptr, &pcm, &frames) == BR_OK;
  ready = ready && br_seek_bar(player, options.bar) == BR_OK;
  ready = ready && (live ? br_play(player, nullptr) : br_play_prerendered(player, nullptr)) == BR_OK;
  if (!ready) {
    std::fprintf(stderr, "brintro_x11: %s\n", br_message(player));
    return 1;
  }
  if (live) {
    std::printf("playing %s\n", options.song);
    std::fflush(stdout);
  }
  for (;;) {
    if (askedToClose(window)) break;
    if (live) swapIfChanged(player, options.song, seen, info);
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
