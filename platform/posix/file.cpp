#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isValid(FileHandle file) { return file >= 0; }
int descriptor(FileHandle file) { return static_cast<int>(file); }

}  // namespace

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
