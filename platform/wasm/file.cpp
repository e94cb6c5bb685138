// Files kept in the module's memory. Creation fails when the name exists, as on disk; a
// closed file keeps its bytes until it is deleted or the module instance goes away.
#include "platform/platform.h"
#include "platform/wasm/wasm_platform.h"

#include <cstdlib>
#include <cstring>

namespace {

// A closed file still holds its slot, so a fifth name is refused until one of the four is deleted.
constexpr int MAX_FILES = 4;
// Counts the terminating zero, so a name has at most 255 characters.
constexpr size_t MAX_NAME = 256;
constexpr size_t FIRST_CAPACITY = 4096;

// size never exceeds capacity, but position may lie past size after a seek. data stays null until
// a write needs room.
struct MemoryFile {
  bool used;
  bool open;
  char name[MAX_NAME];
  uint8_t* data;
  uint64_t size;
  uint64_t capacity;
  uint64_t position;
};

MemoryFile files[MAX_FILES];

// A handle is an index into files; a negative, closed or deleted one gives null.
MemoryFile* openFile(FileHandle file) {
  if (file < 0 || file >= MAX_FILES || !files[file].used || !files[file].open) return nullptr;
  return &files[file];
}

MemoryFile* findFile(const char* name) {
  for (MemoryFile& file : files)
    if (file.used && std::strcmp(file.name, name) == 0) return &file;
  return nullptr;
}

// Grows by doubling, so many small writes cause few copies: from 4096, a need of 10000 bytes gives
// 16384.
bool reserve(MemoryFile& file, uint64_t bytes) {
  if (bytes <= file.capacity) return true;
  if (bytes > SIZE_MAX) return false;  // also keeps the doubling below from overflowing
  uint64_t capacity = file.capacity ? file.capacity : FIRST_CAPACITY;
  while (capacity < bytes) capacity *= 2;
  // With a 32-bit size_t, 3 GiB would double up to 4 GiB, one byte over SIZE_MAX, so the exact
  // need is taken instead.
  if (capacity > SIZE_MAX) capacity = bytes;
  void* grown = std::realloc(file.data, static_cast<size_t>(capacity));
  // A failed realloc leaves the old block valid, so the file keeps its bytes and capacity.
  if (!grown) return false;
  file.data = static_cast<uint8_t*>(grown);
  file.capacity = capacity;
  return true;
}

}  // namespace

FileHandle platformCreateNewFile(const char* name) {
  if (std::strlen(name) >= MAX_NAME || findFile(name)) return INVALID_FILE;
  for (int i = 0; i < MAX_FILES; ++i) {
    if (files[i].used) continue;
    files[i] = MemoryFile{};
    files[i].used = true;
    files[i].open = true;
    std::strcpy(files[i].name, name);
    return i;
  }
  return INVALID_FILE;
}

bool platformWriteFile(FileHandle handle, const void* data, uint32_t bytes) {
  MemoryFile* file = openFile(handle);
  if (!file) return false;
  uint64_t end = file->position + bytes;
  if (!reserve(*file, end)) return false;
  // With size 10 and position 44, bytes 10 to 43 are cleared here, because realloc does not zero
  // new memory.
  if (file->position > file->size)  // a seek past the end leaves a gap of zeros
    std::memset(file->data + file->size, 0, static_cast<size_t>(file->position - file->size));
  std::memcpy(file->data + file->position, data, bytes);
  file->position = end;
  // Rewriting earlier bytes, such as a header, must not shorten the file.
  if (end > file->size) file->size = end;
  return true;
}

int64_t platformSeekFile(FileHandle handle, int64_t offset, SeekOrigin origin) {
  MemoryFile* file = openFile(handle);
  if (!file) return -1;
  int64_t base = origin == SEEK_FROM_START     ? 0
                 : origin == SEEK_FROM_CURRENT ? static_cast<int64_t>(file->position)
                                               : static_cast<int64_t>(file->size);
  int64_t position = base + offset;
  if (position < 0) return -1;
  file->position = static_cast<uint64_t>(position);
  return position;
}

bool platformFlushFile(FileHandle handle) { return openFile(handle) != nullptr; }

bool platformCloseFile(FileHandle handle) {
  MemoryFile* file = openFile(handle);
  if (!file) return false;
  file->open = false;
  return true;
}

bool platformDeleteFile(const char* name) {
  MemoryFile* file = findFile(name);
  if (!file) return false;
  // An open file can go too: its handle stops working, and pointers from platformMemoryFileData
  // dangle.
  std::free(file->data);
  *file = MemoryFile{};
  return true;
}

// The page tells about its files itself.
bool platformKeepExistingFile(const char*) { return false; }

// The pointer lasts until the file is deleted or a write grows its block. On null, size is left
// unset.
const uint8_t* platformMemoryFileData(const char* name, uint32_t* size) {
  MemoryFile* file = findFile(name);
  if (!file || file->size > UINT32_MAX) return nullptr;
  *size = static_cast<uint32_t>(file->size);
  // A file without a block still gets a non-null pointer, which tells it from a missing one.
  return file->data ? file->data : reinterpret_cast<const uint8_t*>("");
}
