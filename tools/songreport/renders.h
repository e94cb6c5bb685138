// The renders a report is made of: brrender, run once for the whole mix and once per
// instrument soloed, several at a time, each into a WAV file of a scratch folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RenderJob {
  std::vector<std::string> arguments;  // brrender's, without -o
  std::string output;                  // the WAV file it writes
};

// Runs every job, at most `parallel` at once. False (with a one-line reason) when a
// render could not be started or did not end with exit code 0.
bool runRenders(const std::string& brrender, const std::vector<RenderJob>& jobs,
                unsigned parallel, std::string& problem);


