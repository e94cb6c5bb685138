// brsynth_ttl: writes the plugin's description (manifest.ttl, brsynth.ttl, presets.ttl)
// from the parameter table and the songs' patches, so nothing of it is written by hand.
//   brsynth_ttl SOURCE_DIR OUTPUT_DIR
// SOURCE_DIR is the project (song/lumentide.song, song/patches/); the committed copy lives
// in plugins/brsynth/ttl/ and a test compares it with what this writes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/brsynth/ports.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "tools/common/song_file.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace fs = std::filesystem;

namespace {

struct Preset {
  std::string name;
  std::string id;
  std::vector<uint8_t> bytes;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string portName(int index) {
  std::string name = lower(PARAM_NAMES[index]);
  for (char& c : name)
    if (c == '_') c = ' ';
  // The spectrum's parameters read better spelt out.
  if (name.rfind("spec ", 0) == 0) name = "spectrum " + name.substr(5);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const char* unitWord(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::PLAIN: return "plain";
    case ParamUnit::HERTZ: return "hertz";
    case ParamUnit::MILLISECONDS: return "milliseconds";
    case ParamUnit::SEMITONES: return "semitones";
    case ParamUnit::DECIBELS: return "decibels";
    case ParamUnit::FACTOR: return "factor";
    case ParamUnit::COUNT: return "count";
    case ParamUnit::CHOICE: return "choice";
    case ParamUnit::SWITCH: return "switch";
    case ParamUnit::PAN: return "pan";
  }
  return "plain";
}

const char* unitSymbol(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::HERTZ: return "Hz";
    case ParamUnit::MILLISECONDS: return "ms";
    case ParamUnit::SEMITONES: return "st";
    case ParamUnit::DECIBELS: return "dB";
    case ParamUnit::FACTOR: return "x";
    default: return "";
  }
}

std::string quantityText(int index, int byte) {
  const ParamMeaning& meaning = paramMeaning(index);
  const float q = paramQuantity(index, byte);
  char text[64];
  if (std::isinf(q)) {
    std::snprintf(text, sizeof text, "%s", q < 0 ? "-inf" : "inf");
  } else if (meaning.unit == ParamUnit::COUNT) {
    std::snprintf(text, sizeof text, "%.0f %s", q, meaning.counted ? meaning.counted : "");
    return text;
  } else {
    std::snprintf(text, sizeof text, "%.4g", q);
  }
  std::string out = text;
  const std::string symbol = unitSymbol(meaning.unit);
  if (!symbol.empty()) out += " " + symbol;
  return out;
}

// The byte of each named choice: the smallest that decodes to it.
std::vector<std::pair<int, std::string>> scalePoints(int index) {
  std::vector<std::pair<int, std::string>> points;
  const ParamChoices* choices = paramChoices(index);
  if (choices == nullptr) return points;
  if (choices->steps == 0.0f) {
    points.push_back({SWITCH_OFF_BYTE, "OFF"});
    points.push_back({SWITCH_ON_BYTE, "ON"});
    return points;
  }
  for (int32_t c = 0; c < choices->count; ++c) {
    for (int b = 0; b <= STORED_BYTE_MAX; ++b) {
      if (decodeChoice(storedValue(b), choices->steps) == c) {
        points.push_back({b, choices->names[c]});
        break;
      }
    }
  }
  return points;
}

std::string pluginTtl() {
  std::ostringstream out;
  out << "# Written by brsynth_ttl from the parameter table: do not edit.\n"
         "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
         "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
         "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
         "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
         "@prefix brsynth: <" BRSYNTH_PREFIX "> .\n\n";
  // Each port holds the stored byte; its unit names the quantity the byte is heard as.
  const ParamUnit units[] = {ParamUnit::PLAIN,  ParamUnit::HERTZ,  ParamUnit::MILLISECONDS,
                             ParamUnit::SEMITONES, ParamUnit::DECIBELS, ParamUnit::FACTOR,
                             ParamUnit::COUNT,  ParamUnit::CHOICE, ParamUnit::SWITCH,
                             ParamUnit::PAN};
  for (ParamUnit unit : units) {
    out << "brsynth:" << unitWord(unit) << "Byte\n    a units:Unit ;\n"
        << "    rdfs:label " << quoted(std::string("stored byte (") + unitWord(unit) + ")") << " ;\n"
        << "    units:symbol \"byte\" ;\n    units:render \"%.0f\" .\n\n";
  }
  out << "<" BRSYNTH_URI ">\n"
         "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
         "    doap:name \"brsynth\" ;\n"
         "    rdfs:comment \"One instrument of the brplayer engine with its effect chain.\" ;\n"
         "    lv2:minorVersion 0 ;\n    lv2:microVersion 1 ;\n"
         "    lv2:requiredFeature urid:map , work:schedule ;\n"
         "    lv2:optionalFeature lv2:hardRTCapable ;\n"
         "    lv2:extensionData work:interface , state:interface ;\n"
         "    lv2:port ";
  for (int j = 0; j < PARAM_COUNT; ++j) {
    const ParamMeaning& meaning = paramMeaning(j);
    out << "[\n        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << j << " ;\n"
        << "        lv2:symbol " << quoted(lower(PARAM_NAMES[j])) << " ;\n"
        << "        lv2:name " << quoted(portName(j)) << " ;\n";
    std::string comment = meaning.controls ? meaning.controls : "";
    const auto points = scalePoints(j);
    if (points.empty() && meaning.quantity != nullptr)
      comment += "; byte 0: " + quantityText(j, 0) + ", 50: " + quantityText(j, 50) +
                 ", 100: " + quantityText(j, 100);
    out << "        rdfs:comment " << quoted(comment) << " ;\n"
        << "        lv2:default " << static_cast<int>(meaning.neutralByte) << " ;\n"
        << "        lv2:minimum 0 ;\n        lv2:maximum " << STORED_BYTE_MAX << " ;\n"
        << "        lv2:portProperty lv2:integer";
    if (!points.empty()) out << " , lv2:enumeration";
    out << " ;\n";
    for (const auto& [byte, label] : points)
      out << "        lv2:scalePoint [ rdfs:label " << quoted(label) << " ; rdf:value " << byte
          << " ] ;\n";
    out << "        units:unit brsynth:" << unitWord(meaning.unit) << "Byte\n    ] , ";
  }
  out << "[\n        a lv2:InputPort , atom:AtomPort ;\n"
      << "        lv2:index " << PORT_EVENTS << " ;\n"
         "        lv2:symbol \"events\" ;\n        lv2:name \"Events\" ;\n"
         "        atom:bufferType atom:Sequence ;\n"
         "        atom:supports midi:MidiEvent , time:Position ;\n"
         "        lv2:designation lv2:control\n    ] , [\n"
         "        a lv2:OutputPort , lv2:AudioPort ;\n"
      << "        lv2:index " << PORT_LEFT << " ;\n"
         "        lv2:symbol \"out_left\" ;\n        lv2:name \"Left\"\n    ] , [\n"
         "        a lv2:OutputPort , lv2:AudioPort ;\n"
      << "        lv2:index " << PORT_RIGHT << " ;\n"
         "        lv2:symbol \"out_right\" ;\n        lv2:name \"Right\"\n    ] , [\n"
         "        a lv2:OutputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << PORT_LATENCY << " ;\n"
         "        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
         "        lv2:minimum 0 ;\n        lv2:maximum 65536 ;\n"
         "        lv2:designation lv2:latency ;\n"
         "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
         "        units:unit units:frame\n    ] , [\n"
         "        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << PORT_SEEDED << " ;\n"
         "        lv2:symbol \"seeded\" ;\n        lv2:name \"Seeded random details\" ;\n"
         "        rdfs:comment \"the random details drawn from the seed, as brrender --seed draws them\" ;\n"
         "        lv2:default 0 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n"
         "        lv2:portProperty lv2:toggled , lv2:integer\n    ] , [\n"
         "        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << PORT_SEED << " ;\n"
         "        lv2:symbol \"seed\" ;\n        lv2:name \"Seed\" ;\n"
         "        lv2:default 0 ;\n        lv2:minimum 0 ;\n"
      << "        lv2:maximum " << SEED_PORT_MAX << " ;\n"
         "        lv2:portProperty lv2:integer\n    ] .\n";
  std::string text = out.str();
  // rdf: is used by the scale points.
  const std::string prefix = "@prefix rdfs:";
  text.insert(text.find(prefix), "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n");
  return text;
}

std::vector<Preset> presets(const fs::path& source) {
  std::vector<Preset> found;
  auto add = [&](const std::string& name, const std::string& id, const std::vector<uint8_t>& bytes) {
    for (const Preset& preset : found)
      if (preset.bytes == bytes) return;   // the library's copies of the song's patches
    found.push_back({name, id, bytes});
  };
  const fs::path songPath = source / "song" / "lumentide.song";
  std::ifstream file(songPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  ParseOptions options;
  options.libraryFolders = {(source / "song" / "patches").string()};
  const CompiledSong song = compileSong(parseSong(text.str(), options));
  for (size_t i = 0; i < song.params.size(); ++i)
    add("Lumentide " + song.names[i], "lumentide-" + song.names[i], song.params[i]);
  std::vector<fs::path> files;
  const fs::path library = source / "song" / "patches";
  if (fs::is_directory(library))
    for (const auto& entry : fs::directory_iterator(library))
      if (entry.path().extension() == ".patch") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const std::string name = path.stem().string();
    const std::string one = "tempo 120\nbars 1\npatch 0 " + name + " from library:" + name + "\nend\n";
    const CompiledSong patch = compileSong(parseSong(one, options));
    add("Library " + name, "library-" + name, patch.params[0]);
  }
  return found;
}

std::string presetsTtl(const std::vector<Preset>& list) {
  std::ostringstream out;
  out << "# Written by brsynth_ttl from the songs' patches: do not edit.\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  for (const Preset& preset : list) {
    out << "\n<" BRSYNTH_PREFIX "preset-" << preset.id << ">\n"
        << "    a pset:Preset ;\n    lv2:appliesTo <" BRSYNTH_URI "> ;\n"
        << "    rdfs:label " << quoted(preset.name) << " ;\n    lv2:port ";
    for (int j = 0; j < PARAM_COUNT; ++j) {
      out << "[ lv2:symbol " << quoted(lower(PARAM_NAMES[j])) << " ; pset:value "
          << static_cast<int>(preset.bytes[j]) << " ]" << (j + 1 < PARAM_COUNT ? " , " : " .\n");
    }
  }
  return out.str();
}

std::string manifestTtl(const std::vector<Preset>& list) {
  std::ostringstream out;
  out << "# Written by brsynth_ttl: do not edit.\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
         "<" BRSYNTH_URI ">\n    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
         "    lv2:binary <brsynth.so> ;\n    rdfs:seeAlso <brsynth.ttl> .\n";
  for (const Preset& preset : list) {
    out << "\n<" BRSYNTH_PREFIX "preset-" << preset.id << ">\n"
        << "    a pset:Preset ;\n    lv2:appliesTo <" BRSYNTH_URI "> ;\n"
        << "    rdfs:label " << quoted(preset.name) << " ;\n    rdfs:seeAlso <presets.ttl> .\n";
  }
  return out.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) {
    std::cerr << "brsynth_ttl: cannot write " << path.string() << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: brsynth_ttl SOURCE_DIR OUTPUT_DIR\n";
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path output = argv[2];
  std::vector<Preset> list;
  try {
    list = presets(source);
  } catch (const SongError& error) {
    std::cerr << "brsynth_ttl: " << songMessage("a patch", error, "error") << "\n";
    return 2;
  }
  std::error_code ignored;
  fs::create_directories(output, ignored);
  writeFile(output / "manifest.ttl", manifestTtl(list));
  writeFile(output / "brsynth.ttl", pluginTtl());
  writeFile(output / "presets.ttl", presetsTtl(list));
  return 0;
}
