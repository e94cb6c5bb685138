// The live player's terminal: raw keys from standard input, put back however the
// process ends. The signal handler only restores (tcsetattr and write are safe there)
// and then lets the signal do what it would have done.
#include "platform/posix/live_platform.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>



namespace {

// Leaves the screen of its own, shows the cursor again.
constexpr char RESTORE_SCREEN[] = "\x1b[?25h\x1b[?1049l";
constexpr char TAKE_SCREEN[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
// Every signal whose default ends the process, but those of a fault (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS), which the sanitizers' handlers report.
constexpr int HANDLED_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2,
                                   SIGPIPE, SIGALRM, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ};

termios savedMode;
std::atomic<bool> modeChanged{false};
unsigned char pending[64];
size_t pendingCount = 0;
bool inputEnded = false;

void writeAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t done = write(STDOUT_FILENO, text, length);
    if (done <= 0) return;
    text += done;
    length -= static_cast<size_t>(done);
  }
}

void restore() {
  if (!modeChanged.exchange(false)) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
  writeAll(RESTORE_SCREEN, sizeof RESTORE_SCREEN - 1);
}

termios rawMode;

void onSignal(int number) {
  restore();
  signal(number, SIG_DFL);
  raise(number);
}

// Ctrl+Z: the shell gets its terminal back while the program is stopped, and the keys
// are read one by one again once it goes on.
void onStop(int) {
  const bool wasRaw = modeChanged.load();
  restore();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  signal(SIGTSTP, onStop);
  if (wasRaw && tcsetattr(STDIN_FILENO, TCSAFLUSH, &rawMode) == 0) {
    modeChanged.store(true);
    writeAll(TAKE_SCREEN, sizeof TAKE_SCREEN - 1);
  }
}

// One key from the front of what was read; 0 bytes used when a sequence is incomplete.
int32_t decodeKey(size_t* used) {
  const unsigned char* b = pending;
  const size_t n = pendingCount;
  *used = 1;
  if (b[0] == '\r' || b[0] == '\n') return KEY_ENTER;
  if (b[0] == 0x7f || b[0] == 0x08) return KEY_BACKSPACE;
  if (b[0] != 0x1b) return b[0];
  if (n == 1) return KEY_ESCAPE;
  if (b[1] == 'O' && n >= 3) {
    *used = 3;
    if (b[2] == 'H') return KEY_HOME;
    if (b[2] == 'D') return KEY_LEFT;
    if (b[2] == 'C') return KEY_RIGHT;
    return KEY_NONE;
  }
  if (b[1] != '[') {
    *used = 1;
    return KEY_ESCAPE;
  }
  // CSI: parameters up to a final byte.
  size_t end = 2;
  while (end < n && (b[end] < 0x40 || b[end] > 0x7e)) ++end;
  if (end >= n) {
    *used = n;   // a sequence cut short: dropped rather than read as keys
    return KEY_NONE;
  }
  *used = end + 1;
  const char final = static_cast<char>(b[end]);
  std::string_view params(reinterpret_cast<const char*>(b + 2), end - 2);
  const bool shifted = params == "1;2";
  if (final == 'D') return shifted ? KEY_SHIFT_LEFT : KEY_LEFT;
  if (final == 'C') return shifted ? KEY_SHIFT_RIGHT : KEY_RIGHT;
  if (final == 'H') return KEY_HOME;
  if (final == '~') {
    if (params == "5") return KEY_PAGE_UP;
    if (params == "6") return KEY_PAGE_DOWN;
    if (params == "1" || params == "7") return KEY_HOME;
  }
  return KEY_NONE;
}

int32_t takeKey() {
  if (pendingCount == 0) return inputEnded ? KEY_END_OF_INPUT : KEY_NONE;
  size_t used = 0;
  int32_t key = decodeKey(&used);
  std::memmove(pending, pending + used, pendingCount - used);
  pendingCount -= used;
  return key;
}

}  // namespace

bool platformStartKeyInput() {
  for (int number : HANDLED_SIGNALS) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
  }
  std::atexit(platformEndKeyInput);
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0) return false;
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  termios& raw = rawMode;
  raw = savedMode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
  modeChanged.store(true);
  writeAll(TAKE_SCREEN, sizeof TAKE_SCREEN - 1);
  return true;
}

void platformEndKeyInput() { restore(); }

int32_t platformWaitForKeyOrChange(FileWatch* watch, uint32_t timeoutMilliseconds,
                                   bool* fileReady) {
  *fileReady = false;
  if (pendingCount > 0) return takeKey();
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {platformFileWatchDescriptor(watch), POLLIN, 0}};
  if (inputEnded) fds[0].fd = -1;
  int ready = poll(fds, 2, static_cast<int>(timeoutMilliseconds));
  if (ready <= 0) return inputEnded ? KEY_END_OF_INPUT : KEY_NONE;
  *fileReady = (fds[1].revents & POLLIN) != 0;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t got = read(STDIN_FILENO, pending + pendingCount, sizeof pending - pendingCount);
    if (got <= 0) {
      inputEnded = true;
    } else {
      pendingCount += static_cast<size_t>(got);
      // A lone escape may be the start of a sequence still on its way.
      if (pendingCount == 1 && pending[0] == 0x1b) {
        pollfd more = {STDIN_FILENO, POLLIN, 0};
        if (poll(&more, 1, 30) > 0) {
          got = read(STDIN_FILENO, pending + pendingCount, sizeof pending - pendingCount);
          if (got > 0) pendingCount += static_cast<size_t>(got);
        }
      }
    }
  }
  return takeKey();
}

void platformWriteScreen(const char* text, uint32_t length) { writeAll(text, length); }

uint32_t platformScreenColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}
