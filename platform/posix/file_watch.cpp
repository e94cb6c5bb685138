// The song file's watch: inotify on its folder, filtered by the file's name. A save in
// place counts at the writer's close (a file written in several steps is whole then),
// never at each write. A path that is a symbolic link is watched where it points as well,
// since an editor saves the file the link names, not the link.
#include "platform/posix/live_platform.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr uint32_t WATCHED_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
constexpr int PLACES = 2;   // the path's own, and the one its links resolve to

struct Place {
  int watch = -1;
  std::string name;
};

// The folder (with its slash) and the name of a path.
void split(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.find_last_of('/');
  folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct FileWatch {
  int descriptor = -1;
  Place places[PLACES];
};

FileWatch* platformWatchFile(const char* path) {
  std::string folder, name;
  split(path, folder, name);
  if (name.empty()) return nullptr;
  FileWatch* watch = new (std::nothrow) FileWatch;
  if (watch == nullptr) return nullptr;
  watch->descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch->places[0] = {inotify_add_watch(watch->descriptor, folder.c_str(), WATCHED_EVENTS), name};
  if (watch->descriptor < 0 || watch->places[0].watch < 0) {
    platformCloseFileWatch(watch);
    return nullptr;
  }
  // Where the links lead, when that is another name or folder (a broken link: nowhere).
  char target[PATH_MAX];
  if (realpath(path, target) != nullptr) {
    std::string targetFolder, targetName;
    split(target, targetFolder, targetName);
    char here[PATH_MAX];
    const bool sameFolder = realpath(folder.c_str(), here) != nullptr &&
                            std::string(here) + "/" == targetFolder;
    if (!(sameFolder && targetName == name)) {
      watch->places[1] = {inotify_add_watch(watch->descriptor, targetFolder.c_str(), WATCHED_EVENTS),
                          targetName};
    }
  }
  return watch;
}

void platformCloseFileWatch(FileWatch* watch) {
  if (watch == nullptr) return;
  if (watch->descriptor >= 0) close(watch->descriptor);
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
      if (event.len == 0) continue;
      bool ours = false;
      // Both places may be one folder (a link to another name beside it): either name.
      for (const Place& place : watch->places)
        ours = ours || (place.watch == event.wd && place.name == event.name);
      if (!ours) continue;
      // A file created empty is not a save yet: its writer's close is.
      if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) change = FILE_SAVED;
      else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) change = FILE_DELETED;
    }
  }
  return change;
}
