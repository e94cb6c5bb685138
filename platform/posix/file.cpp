#include "platform/platform.h"
#include "platform/posix/posix_platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isValid(FileHandle file) { return file >= 0; }
int descriptor(FileHandle file) { return static_cast<int>(file); }

// The folder of a file name, opened for its lock: what precedes the last '/', else ".".
int openFolderOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char folder[PATH_MAX];
  const size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
  if (length >= sizeof folder) return -1;
  std::memcpy(folder, name, length);
  folder[length] = '\0';
  return ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Only a plain file of this user's with no other name is taken over: emptying one
// planted there (a hard link to another file, say) would destroy what it names.
bool isOwnPlainFile(int fd) {
  struct stat entry;
  return ::fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_nlink == 1 &&
         entry.st_uid == ::geteuid();
}

}  // namespace

// Exports of one folder take turns through a lock on the folder, not on the temporary:
// it is held past the temporary's close and rename (a lock on the file would end at its
// close, and an export taking the file over then would write into the renamed file), and
// the system lets go of it however the process ends.
FileHandle platformClaimTemporaryFile(const char* name) {
  const int folder = openFolderOf(name);
  if (folder < 0) return INVALID_FILE;
  if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    ::close(folder);
    return INVALID_FILE;
  }
  // Not following a link, and not waiting for a reader of a FIFO planted there. Named
  // for removal on an interrupt as it is made: no signal leaves it behind.
  holdInterrupts();
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  const bool claimed = fd >= 0 && isOwnPlainFile(fd) && ::ftruncate(fd, 0) == 0;
  if (claimed) platformRemoveOnInterrupt(name);
  releaseInterrupts();
  if (!claimed) {
    if (fd >= 0) ::close(fd);
    ::close(folder);
    return INVALID_FILE;
  }
  return fd;  // the folder's descriptor stays open: the lock lasts until the process ends
}

FileHandle platformCreateNewFile(const char* name) {
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? INVALID_FILE : fd;
}

bool platformWriteFile(FileHandle file, const void* data, uint32_t bytes) {
  if (!isValid(file)) return false;
  const char* next = static_cast<const char*>(data);
  size_t left = bytes;
  while (left > 0) {
    ssize_t written = ::write(descriptor(file), next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;  // no progress: treat as a failed write, not a hang
    next += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

int64_t platformSeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (!isValid(file)) return -1;
  int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
  off_t position = ::lseek(descriptor(file), static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

bool platformFlushFile(FileHandle file) {
  if (!isValid(file)) return false;
  int result;
  do {
    result = ::fsync(descriptor(file));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool platformCloseFile(FileHandle file) {
  if (!isValid(file)) return false;
  // Retrying close after EINTR may close a descriptor another thread just opened; the
  // descriptor is gone either way, and only an I/O error means data was lost.
  return ::close(descriptor(file)) == 0 || errno == EINTR;
}

bool platformDeleteFile(const char* name) { return ::unlink(name) == 0; }

// Any entry counts, a dangling link too: creating the file there would fail.
bool platformKeepExistingFile(const char* name) {
  struct stat entry;
  if (::lstat(name, &entry) != 0) return false;
  std::printf("%s exists: kept as it is\n", name);
  std::fflush(stdout);
  return true;
}
