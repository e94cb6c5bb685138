/*
 * Reads patches out of preset text with three regular expressions instead of a Turtle parser. The
 * text is cut into blocks at each preset marker, and each block gives one patch: its first label,
 * and the values whose symbols name a known parameter.
 */
#include "tools/songtool/lv2_preset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

#include "synth/params.h"

namespace {

constexpr int MAX_BYTE = 100;

// The parameter a port symbol names: the parameter's name in lower case.
int paramOfSymbol(const std::string& symbol) {
  std::string name = symbol;
  // The unsigned char parameter matters: toupper is undefined for negative char values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return paramIndex(name.c_str());
}

}  // namespace

bool readLv2Presets(const std::string& text, std::vector<NamedPatch>& patches,
                    std::string& problem) {
  static const std::regex preset(R"re(a\s+pset:Preset\s*;)re");
  static const std::regex label(R"re(rdfs:label\s+"([^"]*)")re");
  static const std::regex port(R"re(lv2:symbol\s+"([A-Za-z0-9_]+)"\s*;\s*pset:value\s+([-+0-9.eE]+))re");
  const size_t before = patches.size();
  // Each preset runs from its `a pset:Preset` to the next one.
  std::vector<size_t> starts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), preset); it != std::sregex_iterator(); ++it)
    starts.push_back(static_cast<size_t>(it->position()));
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    const std::string block = text.substr(starts[k], end - starts[k]);
    NamedPatch patch;
    patch.params.assign(PARAM_COUNT, 0);
    std::smatch name;
    if (std::regex_search(block, name, label)) patch.name = name[1];
    for (auto it = std::sregex_iterator(block.begin(), block.end(), port); it != std::sregex_iterator(); ++it) {
      const int index = paramOfSymbol((*it)[1]);
      if (index < 0) continue;   // the seed and the other controls of the plugin
      const double value = std::strtod((*it)[2].str().c_str(), nullptr);
      // An overflowing value such as 1e999 parses as infinity and becomes 0, not 100. Clamping
      // comes before the cast because converting an out-of-range double to a byte is undefined;
      // 63.5 gives 64 and -3 gives 0.
      const double byte = std::isfinite(value) ? std::round(value) : 0.0;
      patch.params[index] = static_cast<uint8_t>(std::clamp(byte, 0.0, double(MAX_BYTE)));
    }
    patches.push_back(std::move(patch));
  }
  // The list may already hold patches from earlier files, so the test is whether it grew, not
  // whether it is empty.
  if (patches.size() == before) {
    problem = "no preset (a pset:Preset) in it";
    return false;
  }
  return true;
}
