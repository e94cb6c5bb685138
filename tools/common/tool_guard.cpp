/*
 * Keeps a fixed table of files, folders and child processes, and clears it when a signal, lack of
 * memory or an uncaught exception ends the tool. guardTool installs the handlers and belongs at
 * the start; after that, each registration fills a table slot whose index is the ticket, and
 * forgetting the ticket frees the slot. Temporary files are created and registered with the
 * signals blocked, then filled by the caller, who moves or removes them before forgetting the
 * ticket.
 */
#include "tools/common/tool_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <random>

namespace {

// The handlers may run at any moment, on any thread: the table is fixed storage, each
// entry written whole before its kind makes it live, and read with async-signal-safe
// calls only.
enum Kind : int { FREE = 0, FILE_ENTRY, FOLDER_ENTRY, CHILD_ENTRY };
// A child entry uses only the process id, the other kinds only the path.
struct Entry {
  volatile sig_atomic_t kind;
  pid_t child;
  char path[PATH_MAX];
};
constexpr int ENTRIES = 96;
Entry entries[ENTRIES];
const char* toolName = "tool";
constexpr int GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t NAME_MAX_BYTES = 255;
constexpr int TEMPORARY_ATTEMPTS = 100;

// The order matters: children end before the files go, as they might still be writing them, and
// files go before folders, since rmdir removes only empty ones. All children are signalled before
// the first wait, so they shut down side by side.
void tidyUp() {
  for (Entry& entry : entries)
    if (entry.kind == CHILD_ENTRY) kill(entry.child, SIGTERM);
  for (Entry& entry : entries) {
    if (entry.kind != CHILD_ENTRY) continue;
    while (waitpid(entry.child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Once waited for, the process id may be given to another process, so it must not be signalled
    // again.
    entry.kind = FREE;
  }
  for (Entry& entry : entries)
    if (entry.kind == FILE_ENTRY) unlink(entry.path);
  // Latest first: a folder made inside another was registered after it.
  for (int i = ENTRIES - 1; i >= 0; --i)
    if (entries[i].kind == FOLDER_ENTRY) rmdir(entries[i].path);
}

// Uses a buffer on the stack and no allocation, so it still works when memory has run out. Text is
// cut at 511 bytes.
void writeLine(const char* what) {
  // One write: lines of tools ending at once do not interleave.
  char line[512];
  size_t used = 0;
  for (const char* part : {toolName, ": ", what, "\n"})
    for (; *part && used + 1 < sizeof line; ++part) line[used++] = *part;
  ssize_t ignored = write(STDERR_FILENO, line, used);
  (void)ignored;
}

void onSignal(int number) {
  int saved = errno;
  tidyUp();
  ::signal(number, SIG_DFL);
  // The signal is blocked while its handler runs, so raise would only leave it pending. Unblocking
  // it with the default action restored ends the process by that signal, which is what the parent
  // then sees.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(number);
  errno = saved;
}

// operator new calls its handler again if it returns without freeing memory, so this one has to
// end the process. _exit skips destructors and exit handlers.
[[noreturn]] void outOfMemory() {
  tidyUp();
  writeLine("out of memory");
  _exit(TOOL_EXIT_FAILED);
}

[[noreturn]] void uncaught() {
  std::string what = "unexpected failure";
  // Null when terminate was called without an exception in flight. Otherwise rethrowing is the way
  // to reach its type and text.
  if (std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      outOfMemory();
    } catch (const std::exception& e) {
      what += std::string(": ") + e.what();
    } catch (...) {
    }
  }
  tidyUp();
  writeLine(what.c_str());
  _exit(TOOL_EXIT_FAILED);
}

int enter(int kind, const std::string& path, pid_t child) {
  if (path.size() >= PATH_MAX) return -1;
  // Keeps a handler on this thread from running between the search for a free slot and its
  // filling.
  SignalsHeld held;
  for (int i = 0; i < ENTRIES; ++i) {
    if (entries[i].kind != FREE) continue;
    std::memcpy(entries[i].path, path.c_str(), path.size() + 1);
    entries[i].child = child;
    entries[i].kind = kind;
    return i;
  }
  return -1;
}

}  // namespace

void guardTool(const char* name) {
  // Only the pointer is kept, so the name must live as long as the tool.
  toolName = name;
  std::set_new_handler(outOfMemory);
  std::set_terminate(uncaught);
  ::signal(SIGPIPE, SIG_IGN);
  // A file past the size limit is a failed write too, told in one line like a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Each handler blocks all three signals, so a second one cannot break into the tidying.
  for (int number : GUARDED_SIGNALS) sigaddset(&action.sa_mask, number);
  for (int number : GUARDED_SIGNALS) sigaction(number, &action, nullptr);
}

int removeOnSignal(const std::string& path) { return enter(FILE_ENTRY, path, 0); }
int removeFolderOnSignal(const std::string& path) { return enter(FOLDER_ENTRY, path, 0); }
int endOnSignal(pid_t child) { return enter(CHILD_ENTRY, "", child); }

// Frees the slot without touching the file, folder or child. Tickets out of range, such as -1, are
// ignored.
void forgetOnSignal(int ticket) {
  if (ticket >= 0 && ticket < ENTRIES) entries[ticket].kind = FREE;
}

// The mask is the calling thread's. A signal sent to it meanwhile stays pending and arrives once
// unblocked.
SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : GUARDED_SIGNALS) sigaddset(&set, number);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalsHeld::~SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : GUARDED_SIGNALS) sigaddset(&set, number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// With the suffix "tmpab12cd", "out/song.wav" becomes "out/.song.wav.tmpab12cd", and the base may
// take 255 - 2 - 9 = 244 bytes. The suffix must stay below 254 bytes, or the unsigned subtraction
// wraps.
std::string temporaryBeside(const std::string& final, const std::string& suffix) {
  namespace fs = std::filesystem;
  fs::path target(final);
  std::string base = target.filename().string();
  size_t room = NAME_MAX_BYTES - 2 - suffix.size();  // the leading and the joining dot
  if (base.size() > room) base.resize(room);
  return (target.parent_path() / ("." + base + "." + suffix)).string();
}

int createTemporaryBeside(const std::string& final, std::string& name, int& ticket) {
  static std::minstd_rand draw(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    std::string suffix = "tmp";
    // The size less one leaves out the terminating zero, so one of 36 characters is drawn.
    for (int k = 0; k < 6; ++k) suffix += LETTERS[draw() % (sizeof LETTERS - 1)];
    name = temporaryBeside(final, suffix);
    SignalsHeld held;
    int fd;
    do {
      fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // A taken name leads to another draw, up to 100 times; other errors would only repeat and
      // end the search.
      if (errno == EEXIST) continue;
      return -1;
    }
    ticket = removeOnSignal(name);
    if (ticket < 0) {
      // A file that cannot be registered would be missed by the handlers, so it is given up.
      close(fd);
      unlink(name.c_str());
      errno = ENOMEM;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// write may take fewer bytes than asked: if 60 of 100 go out, the next round offers the other 40.
// A result of zero sets no errno, so EIO stands in for it.
bool writeAll(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string reasonOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission denied";
    // Worded for creating a file, where ENOENT means that a folder on the path is missing.
    case ENOENT:
      return "no such folder";
    case ENAMETOOLONG:
      return "the name is too long";
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EROFS:
      return "the file system is read-only";
    default:
      return std::strerror(error);
  }
}
