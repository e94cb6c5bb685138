// The song file's watch: inotify on its folder, filtered by the file's name. A save in
// place counts at the writer's close (a file written in several steps is whole then),
// never at each write.
#include "platform/posix/live_platform.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

struct FileWatch {
  int descriptor = -1;
  std::string name;
};

FileWatch* platformWatchFile(const char* path) {
  std::string whole(path);
  size_t slash = whole.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : whole.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (name.empty()) return nullptr;
  int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) return nullptr;
  const uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
  if (inotify_add_watch(descriptor, folder.c_str(), events) < 0) {
    close(descriptor);
    return nullptr;
  }
  FileWatch* watch = new (std::nothrow) FileWatch;
  if (watch == nullptr) {
    close(descriptor);
    return nullptr;
  }
  watch->descriptor = descriptor;
  watch->name = name;
  return watch;
}

void platformCloseFileWatch(FileWatch* watch) {
  if (watch == nullptr) return;
  close(watch->descriptor);
  delete watch;
}

int platformFileWatchDescriptor(FileWatch* watch) { return watch == nullptr ? -1 : watch->descriptor; }

FileChange platformReadFileChanges(FileWatch* watch) {
  if (watch == nullptr) return FILE_UNCHANGED;
  FileChange change = FILE_UNCHANGED;
  alignas(inotify_event) char events[8192];
  for (;;) {
    ssize_t got = read(watch->descriptor, events, sizeof events);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const inotify_event& event = *reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.len == 0 || watch->name != event.name) continue;
      // A file created empty is not a save yet: its writer's close is.
      if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) change = FILE_SAVED;
      else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) change = FILE_DELETED;
    }
  }
  return change;
}
