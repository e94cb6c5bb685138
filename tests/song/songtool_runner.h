// Runs the built songtool on a source and collects its exit code, its raw stream and
// its error output.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_process.h"

struct SongtoolResult {
  int exitCode;
  std::vector<uint8_t> stream;  // the --bin output, empty when none was written
  std::string errors;           // standard error
};

inline SongtoolResult runSongtool(const std::filesystem::path& source) {
  using namespace test_process;
  ScratchDir scratch;
  fs::path bin = scratch / "out.song";
  RunResult run = runProgram(SONGTOOL_PATH,
                             quote(fs::absolute(source).string()) + " --bin " + quote(bin.string()),
                             "", scratch.path());
  SongtoolResult result;
  result.exitCode = run.exitCode;
  result.stream = readBytes(bin);
  result.errors = run.err;
  return result;
}

inline SongtoolResult runSongtoolOnText(const std::string& text) {
  test_process::ScratchDir scratch;
  std::filesystem::path source = scratch / "test.song";
  std::ofstream(source, std::ios::binary) << text;
  return runSongtool(source);
}
