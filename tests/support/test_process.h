// Test helpers for running the built programs: scratch folders and a child process run
// with given standard input, its output and exit code collected.
#pragma once
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_process {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "brtest-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A scratch folder with a small file system of its own mounted on it, for a disk that
// fills up. Mounting needs privileges a test may lack: mounted() tells, and
// whyNotMounted() says what the system answered.
class SmallDisk {
 public:
  explicit SmallDisk(const char* size) {
    std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.c_str()) == 0;
    if (!mounted_) mountError_ = errno;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string whyNotMounted() const {
    return "cannot mount a small tmpfs here (" + std::string(std::strerror(mountError_)) + ")";
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
  int mountError_ = 0;
};

inline std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::vector<uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string readText(const fs::path& file) {
  std::vector<uint8_t> bytes = readBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

inline void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Names of the entries of a folder.
inline std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

struct RunResult {
  int exitCode;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `program arguments` (arguments already quoted for the shell) in folder cwd with
// the given standard input. shellPrefix runs in the same shell before the program
// (for limits such as `ulimit -f 8;`).
inline RunResult runProgram(const std::string& program, const std::string& arguments,
                            const std::string& input, const fs::path& cwd,
                            const std::string& shellPrefix = "") {
  ScratchDir io;
  writeBytes(io / "in", std::vector<uint8_t>(input.begin(), input.end()));
  std::string script = "cd " + quote(cwd.string()) + " || exit 99; " + shellPrefix + " exec " +
                       quote(program) + " " + arguments + " < " + quote((io / "in").string()) +
                       " > " + quote((io / "out").string()) + " 2> " + quote((io / "err").string());
  int status = std::system(script.c_str());
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readText(io / "out");
  result.err = readText(io / "err");
  return result;
}

inline uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

inline uint16_t u16At(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

}  // namespace test_process
