// instrument_presets: writes the instrument's program table (presets_table.cpp) from the
// songs' patches, so no byte of it is written by hand.
//   instrument_presets SOURCE_DIR OUTPUT_FILE
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "synth/params.h"
#include "tools/common/song_file.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace fs = std::filesystem;

namespace {

struct Preset {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Lumentide's patches, then the library's that are not copies of them.
std::vector<Preset> gather(const fs::path& source) {
  std::vector<Preset> found;
  auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    for (const Preset& preset : found)
      if (preset.bytes == bytes) return;
    found.push_back({name, bytes});
  };
  std::ifstream file(source / "song" / "lumentide.song", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  ParseOptions options;
  options.libraryFolders = {(source / "song" / "patches").string()};
  const CompiledSong song = compileSong(parseSong(text.str(), options));
  for (size_t i = 0; i < song.params.size(); ++i) add("Lumentide " + song.names[i], song.params[i]);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(source / "song" / "patches"))
    if (entry.path().extension() == ".patch") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const std::string name = path.stem().string();
    const std::string one = "tempo 120\nbars 1\npatch 0 " + name + " from library:" + name + "\nend\n";
    add("Library " + name, compileSong(parseSong(one, options)).params[0]);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: instrument_presets SOURCE_DIR OUTPUT_FILE\n";
    return 2;
  }
  std::vector<Preset> list;
  try {
    list = gather(argv[1]);
  } catch (const SongError& error) {
    std::cerr << "instrument_presets: " << songMessage("a patch", error, "error") << "\n";
    return 2;
  } catch (const fs::filesystem_error& error) {
    std::cerr << "instrument_presets: " << error.what() << "\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Written by instrument_presets from the songs' patches: do not edit.\n"
         "#include \"plugins/instrument/presets.h\"\n\n"
         "const InstrumentPreset INSTRUMENT_PRESETS[] = {\n";
  for (const Preset& preset : list) {
    out << "    {\"" << preset.name << "\", {";
    for (size_t j = 0; j < preset.bytes.size(); ++j) out << (j ? "," : "") << static_cast<int>(preset.bytes[j]);
    out << "}},\n";
  }
  out << "};\nconst uint32_t INSTRUMENT_PRESET_COUNT = " << list.size() << ";\n";
  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  if (!file) {
    std::cerr << "instrument_presets: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
