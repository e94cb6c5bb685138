/*
 * Saves the panel's patches as text files in a per-user folder, lists them and loads them back.
 * Saving turns the parameter bytes into text that holds just the differences from the neutral
 * patch, then puts it under a free numbered name. Loading starts from the same neutral bytes and
 * applies the lines on top, so writer and reader must agree on that base. The stems that the
 * listing returns are what the reader takes. No state is kept between calls: the folder is worked
 * out from the environment each time.
 */
#include "plugins/instrument/ui/user_patches.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>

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
  // A folder that appeared between the caller's check and this call counts as success.
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
#endif
}

// Each missing folder of the path, from its root down.
bool makeFolders(const std::string& path) {
  // The search starts at 1 to skip a leading separator: /home/u tests /home here, and the return
  // below handles /home/u itself.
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
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is used instead.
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
    // The reader fills in neutral bytes first, so leaving these out loses nothing.
    if (bytes[j] == paramMeaning(j).neutralByte) continue;
    std::string value = formatQuantity(j, bytes[j]);
    CompiledValue compiled;
    std::string problem;
    // The readable value is compiled again as a trial. If it fails or lands on another byte, say
    // 63 for a stored 64, the plain number 64 is written instead.
    if (bytes[j] > STORED_BYTE_MAX || !compileParamValue(j, value, compiled, problem) || compiled.byte != bytes[j])
      value = std::to_string(bytes[j]);
    text += std::string(PARAM_NAMES[j]) + " " + value + "\n";
  }
  return text;
}

bool saveUserPatch(const uint8_t bytes[PARAM_COUNT], const std::string& stem, std::string& path,
                   std::string& problem) {
  const std::string folder = userPatchFolder();
  // The comma expression stores the reason and then returns false; the other failures here use the
  // same form.
  if (folder.empty()) return problem = "no home folder to save patches in", false;
  if (!makeFolders(folder)) return problem = "cannot make " + folder + ": " + std::strerror(errno), false;
  bool free = false;
  // With STEM-1 and STEM-3 present, n stops at 2, so gaps left by deleted patches are filled
  // again.
  for (int n = 1; n < MOST_NUMBERS && !free; ++n) {
    path = folder + SEPARATOR + stem + "-" + std::to_string(n) + ".patch";
    free = !exists(path);
  }
  if (!free) return problem = "no free name for " + stem + " in " + folder, false;
  // The temporary sits in the same folder, so the rename stays on one file system, and its ending
  // keeps it out of userPatchNames.
  const std::string partial = path + ".part";
  FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return problem = "cannot write " + partial + ": " + std::strerror(errno), false;
  const std::string text = patchFileText(bytes, stem);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close comes first so that it runs even after a short write, and because buffered data may
  // fail only then. The rename is reached only when both succeeded.
  if (std::fclose(file) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    problem = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> userPatchNames() {
  std::vector<std::string> names;
  const std::string folder = userPatchFolder();
  if (folder.empty()) return names;
  const std::string suffix = ".patch";
  auto take = [&](const std::string& file) {
    // The strict size test drops a file called just .patch, whose stem would be empty.
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(file.substr(0, file.size() - suffix.size()));
  };
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "\\*.patch").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do take(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
  }
#else
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) take(entry->d_name);
    closedir(dir);
  }
#endif
  // Directory order is unspecified. The sort compares characters, so Bass-10 comes before Bass-2.
  std::sort(names.begin(), names.end());
  return names;
}

bool readUserPatch(const std::string& stem, uint8_t bytes[PARAM_COUNT], std::string& problem) {
  const std::string path = userPatchFolder() + SEPARATOR + stem + ".patch";
  std::ifstream file(path);
  if (!file) return problem = "cannot read " + path, false;
  // Lines are applied to a local copy, so an error halfway leaves the caller's bytes untouched.
  uint8_t read[PARAM_COUNT];
  for (int j = 0; j < PARAM_COUNT; ++j) read[j] = paramMeaning(j).neutralByte;
  std::string line;
  // The count advances in the loop header, so skipped blank and comment lines still count and
  // messages give the file's real line number.
  for (int number = 1; std::getline(file, line); ++number) {
    const size_t hash = line.find('#');
    // A '#' starts a comment only at the line's start or after a blank; one joined to a word, as
    // in C#3, stays part of the value.
    if (hash != std::string::npos && (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t')) line.erase(hash);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    // With both ends trimmed, a blank found later must have text after it, so the value lookup
    // below cannot come up empty.
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    const std::string where = stem + ".patch line " + std::to_string(number) + ": ";
    if (line.compare(0, 5, "from ") == 0) {
      if (line.substr(line.find_first_not_of(' ', 5)) != "neutral")
        return problem = where + "only 'from neutral' is read here (other bases are a song's library)", false;
      continue;
    }
    const size_t space = line.find_first_of(" \t");
    const int param = paramIndex(line.substr(0, space).c_str());
    if (param < 0) return problem = where + "unknown parameter '" + line.substr(0, space) + "'", false;
    if (space == std::string::npos) return problem = where + "expected 'PARAMETER VALUE'", false;
    CompiledValue value;
    std::string reason;
    if (!compileParamValue(param, line.substr(line.find_first_not_of(" \t", space)), value, reason))
      return problem = where + reason, false;
    // A parameter named twice keeps its last value.
    read[param] = value.byte;
  }
  std::memcpy(bytes, read, PARAM_COUNT);
  return true;
}
