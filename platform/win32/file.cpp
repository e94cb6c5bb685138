#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace {

// INVALID_HANDLE_VALUE is (HANDLE)-1, the same value as INVALID_FILE.
HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
bool isValid(FileHandle file) { return file != INVALID_FILE; }

}  // namespace

FileHandle platformCreateNewFile(const char* name) {
  // Write access only, no sharing while it is open, and never over an existing file.
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? INVALID_FILE : reinterpret_cast<FileHandle>(file);
}

FileHandle platformClaimTemporaryFile(const char* name) {
  // No sharing while it is open: a running export's open keeps every other one out, and
  // the system closes a killed one's, so the file it left is taken over, emptied.
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? INVALID_FILE : reinterpret_cast<FileHandle>(file);
}

bool platformWriteFile(FileHandle file, const void* data, uint32_t bytes) {
  if (!isValid(file)) return false;
  const char* next = static_cast<const char*>(data);
  DWORD left = bytes;
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handleOf(file), next, left, &written, nullptr)) return false;
    if (written == 0) return false;  // no progress: a failed write, not a hang
    next += written;
    left -= written;
  }
  return true;
}

int64_t platformSeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (!isValid(file)) return -1;
  static_assert(SEEK_FROM_START == FILE_BEGIN && SEEK_FROM_CURRENT == FILE_CURRENT &&
                SEEK_FROM_END == FILE_END);
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(handleOf(file), distance, &position, static_cast<DWORD>(origin))) return -1;
  return position.QuadPart;
}

bool platformFlushFile(FileHandle file) {
  return isValid(file) && FlushFileBuffers(handleOf(file)) != 0;
}

bool platformCloseFile(FileHandle file) {
  return isValid(file) && CloseHandle(handleOf(file)) != 0;
}

bool platformDeleteFile(const char* name) { return DeleteFileA(name) != 0; }

// No box says so: the export's move into place finds it and leaves it be.
bool platformKeepExistingFile(const char*) { return false; }

bool platformMoveNewFile(const char* from, const char* to) {
  // MoveFileA never replaces an existing file (no MOVEFILE_REPLACE_EXISTING).
  return MoveFileA(from, to) != 0;
}
