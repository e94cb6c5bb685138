#include "plugins/instrument/ui/user_patches.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "plugins/instrument/plugin_ids.h"
#include "synth/param_meanings.h"
#include "tools/songtool/param_values.h"

namespace {

#ifdef _WIN32
constexpr char SEPARATOR = '\\';
#else
constexpr char SEPARATOR = '/';
#endif
constexpr int MOST_NUMBERS = 10000;   // STEM-1 .. STEM-9999

bool isFolder(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

bool makeFolder(const std::string& path) {
#ifdef _WIN32
  return CreateDirectoryA(path.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
#else
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
#endif
}

// Each missing folder of the path, from its root down.
bool makeFolders(const std::string& path) {
  for (size_t at = path.find(SEPARATOR, 1); at != std::string::npos; at = path.find(SEPARATOR, at + 1))
    if (!isFolder(path.substr(0, at)) && !makeFolder(path.substr(0, at))) return false;
  return isFolder(path) || makeFolder(path);
}

bool exists(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string userPatchFolder() {
#ifdef _WIN32
  const std::string base = environment("APPDATA");
  return base.empty() ? "" : base + "\\brplayer\\patches";
#else
  std::string base = environment("XDG_DATA_HOME");
  if (base.empty() || base[0] != '/') {
    const std::string home = environment("HOME");
    if (home.empty()) return "";
    base = home + "/.local/share";
  }
  return base + "/brplayer/patches";
#endif
}

std::string patchFileText(const uint8_t bytes[PARAM_COUNT], const std::string& title) {
  std::string text = "# " + title + ": saved from the " INSTRUMENT_NAME " panel\nfrom neutral\n";
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k) {
    const int j = USED.index[k];
    if (bytes[j] == paramMeaning(j).neutralByte) continue;
    std::string value = formatQuantity(j, bytes[j]);
    CompiledValue compiled;
    std::string problem;
    if (bytes[j] > STORED_BYTE_MAX || !compileParamValue(j, value, compiled, problem) || compiled.byte != bytes[j])
      value = std::to_string(bytes[j]);
    text += std::string(PARAM_NAMES[j]) + " " + value + "\n";
  }
  return text;
}

bool saveUserPatch(const uint8_t bytes[PARAM_COUNT], const std::string& stem, std::string& path,
                   std::string& problem) {
  const std::string folder = userPatchFolder();
  if (folder.empty()) return problem = "no home folder to save patches in", false;
  if (!makeFolders(folder)) return problem = "cannot make " + folder + ": " + std::strerror(errno), false;
  bool free = false;
  for (int n = 1; n < MOST_NUMBERS && !free; ++n) {
    path = folder + SEPARATOR + stem + "-" + std::to_string(n) + ".patch";
    free = !exists(path);
  }
  if (!free) return problem = "no free name for " + stem + " in " + folder, false;
  const std::string partial = path + ".part";
  FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return problem = "cannot write " + partial + ": " + std::strerror(errno), false;
  const std::string text = patchFileText(bytes, stem);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    problem = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(partial.c_str());
    return false;
  }
  return true;
}
