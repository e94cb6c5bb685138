#include "platform/posix/posix_platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool platformRenameFile(const char* from, const char* to, bool replaceExisting) {
  if (replaceExisting) return std::rename(from, to) == 0;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without no-replace renames: a hard link fails just as atomically when
  // the target exists.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}
