// Runs the built songtool on a source and collects its exit code, its raw stream and
// its error output.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct SongtoolResult {
  int exitCode;
  std::vector<uint8_t> stream;  // the --bin output, empty when none was written
  std::string errors;           // standard error
};

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch directory of this test process, removed at exit of the holder.
struct ScratchDir {
  ScratchDir() {
    static int serial = 0;
    path = std::filesystem::temp_directory_path() /
           ("songtool_test_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

inline SongtoolResult runSongtool(const std::filesystem::path& source) {
  ScratchDir scratch;
  std::filesystem::path bin = scratch.path / "out.song";
  std::filesystem::path err = scratch.path / "stderr.txt";
  std::string command = std::string("'") + BR_BINARY_DIR + "/songtool' '" + source.string() +
                        "' --bin '" + bin.string() + "' 2> '" + err.string() + "'";
  int status = std::system(command.c_str());
  SongtoolResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string bytes = readText(bin);
  result.stream.assign(bytes.begin(), bytes.end());
  result.errors = readText(err);
  return result;
}

inline SongtoolResult runSongtoolOnText(const std::string& text) {
  ScratchDir scratch;
  std::filesystem::path source = scratch.path / "test.song";
  std::ofstream(source, std::ios::binary) << text;
  return runSongtool(source);
}
