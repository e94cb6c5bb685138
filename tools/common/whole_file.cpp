/*
 * Reads a file up to a bound and writes one so that its name shows either the old content or the
 * complete new one. Writing goes through a temporary in the same folder, which is renamed over the
 * target once its bytes are on disk. Devices and pipes cannot be replaced like that and are
 * written in place. Failures come back as false with a one-line message.
 */
#include "tools/common/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/tool_guard.h"

namespace {

constexpr size_t READ_CHUNK = size_t{1} << 16;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

int openRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool cannotWrite(const std::string& path, int error, std::string& problem) {
  problem = "cannot write " + quoted(path) + ": " + reasonOf(error);
  return false;
}

bool writeStream(const std::string& path, const void* data, size_t size, std::string& problem) {
  // Neither creates nor truncates, as the target exists. O_NOCTTY keeps a terminal from becoming
  // the tool's controlling one.
  int fd = openRetrying(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return cannotWrite(path, errno, problem);
  bool written = writeAll(fd, data, size);
  // Saved before close can change it; an error from close counts only if the writing itself
  // succeeded.
  int error = errno;
  if (close(fd) != 0 && errno != EINTR && written) {
    written = false;
    error = errno;
  }
  return written || cannotWrite(path, error, problem);
}

}  // namespace

std::string withThousands(size_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where the digits left are a multiple of three: 8392144 has 6 left at k = 1
    // and 3 at k = 4, giving 8,392,144.
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

// A file over the limit returns false but leaves limit + 1 bytes in content, which readSongFile
// relies on to tell text from song bytes. The other failures leave it empty.
bool readBoundedFile(const std::string& path, size_t limit, const char* what,
                     std::vector<uint8_t>& content, std::string& problem, bool regularOnly) {
  content.clear();
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once.
  int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
  if (fd < 0) {
    problem = "cannot read " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // Asks about the open descriptor, not the path, so the answer holds for the very file being
  // read.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    problem = "cannot read " + quoted(path) + ": it is a folder";
    return false;
  }
  if (regularOnly && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    problem = "cannot read " + quoted(path) + ": not a regular file";
    return false;
  }
  // One byte past the bound tells a file of exactly `limit` bytes from a larger one.
  while (content.size() <= limit) {
    size_t used = content.size();
    // For a limit of 100,000 the first round asks for 65,536 bytes and, if it gets them, the next
    // for 34,465, which makes 100,001.
    size_t room = limit + 1 - used < READ_CHUNK ? limit + 1 - used : READ_CHUNK;
    content.resize(used + room);
    ssize_t got = read(fd, content.data() + used, room);
    if (got < 0) {
      content.resize(used);
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      content.clear();
      problem = "cannot read " + quoted(path) + ": " + std::strerror(error);
      return false;
    }
    // A read may come up short, so only zero bytes mean the end.
    content.resize(used + static_cast<size_t>(got));
    if (got == 0) break;
  }
  close(fd);
  if (content.size() > limit) {
    problem = quoted(path) + " is larger than " + what + " may be (" + withThousands(limit) +
              " bytes at most)";
    return false;
  }
  return true;
}

bool writeFileWhole(const std::string& path, const void* data, size_t size, std::string& problem) {
  std::string final = path;
  struct stat entry;
  if (lstat(path.c_str(), &entry) == 0) {
    struct stat named;
    // lstat also finds a link whose target is missing; stat then fails, and the write is refused
    // instead of replacing the link.
    if (stat(path.c_str(), &named) != 0) return cannotWrite(path, errno, problem);
    if (S_ISCHR(named.st_mode) || S_ISFIFO(named.st_mode)) return writeStream(path, data, size, problem);
    if (S_ISDIR(named.st_mode)) return cannotWrite(path, EISDIR, problem);
    if (!S_ISREG(named.st_mode)) {
      problem = "cannot write " + quoted(path) + ": it is neither a file, a device nor a pipe";
      return false;
    }
    char resolved[PATH_MAX];
    // rename would replace a link itself, so the temporary is made beside the file it leads to.
    if (!realpath(path.c_str(), resolved)) return cannotWrite(path, errno, problem);
    final = resolved;
  } else if (errno != ENOENT) {
    return cannotWrite(path, errno, problem);
  }
  std::string temporary;
  int ticket = -1;
  int fd = createTemporaryBeside(final, temporary, ticket);
  if (fd < 0) return cannotWrite(path, errno, problem);
  // fsync comes before the rename, so that the final name is not given to content still waiting to
  // reach the disk.
  bool written = writeAll(fd, data, size) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && errno != EINTR && written) {
    written = false;
    error = errno;
  }
  // rename replaces a file that appeared meanwhile too: the tools always replace theirs.
  bool moved = written && std::rename(temporary.c_str(), final.c_str()) == 0;
  if (written && !moved) error = errno;
  if (!moved) unlink(temporary.c_str());
  // Comes after the rename or unlink: forgetting earlier would leave a moment in which a signal
  // leaves the temporary behind.
  forgetOnSignal(ticket);
  return moved || cannotWrite(path, error, problem);
}
