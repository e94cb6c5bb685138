// clap_check: the CLAP checks as one program for every system the plugin is built for
// (the Windows build runs under wine): descriptor, ports, parameters, latency, state
// across instances, an empty state refused, hostile events, and a seeded patch played
// at random call sizes 0..8192, whose output it writes for comparison with the other
// system's.
//   clap_check PLUGIN.clap OUTPUT.raw
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "plugins/instrument/clap_host.h"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/instrument/presets.h"

namespace {

// Failed checks only add to this count, so one run goes on past a failure and reports the later
// ones too; main turns a count above zero into exit code 1.
int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "clap_check: %s\n", what.c_str());
    ++failures;
  }
}

// Builds the events that set a whole patch at time 0. The host numbers only the used parameters,
// so k advances only when an event is pushed: were byte 2 the first unused one, byte 3 would go
// out as host parameter 2. The seed switch and the seed come last.
std::vector<ClapEvent> patchEvents(const uint8_t* bytes, uint32_t seed) {
  std::vector<ClapEvent> events;
  uint32_t k = 0;
  for (int j = 0; j < PARAM_COUNT; ++j) {
    bool unused = false;
    for (int u : UNUSED_PARAMS) unused = unused || u == j;
    if (!unused) events.push_back(paramValue(0, k++, bytes[j]));
  }
  events.push_back(paramValue(0, HOST_PARAM_SEEDED, 1.0));
  events.push_back(paramValue(0, HOST_PARAM_SEED, seed));
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: clap_check PLUGIN.clap OUTPUT.raw\n");
    return 2;
  }
  try {
    ClapLibrary library(argv[1]);
    const clap_plugin_descriptor_t* d = library.factory()->get_plugin_descriptor(library.factory(), 0);
    // The null test comes first in each condition, so a missing descriptor counts as three
    // failures and strcmp never reads through it.
    check(d != nullptr && std::strcmp(d->id, INSTRUMENT_CLAP_ID) == 0, "the plugin's id");
    check(d != nullptr && std::strcmp(d->vendor, INSTRUMENT_MAKER) == 0, "the plugin's maker");
    check(d != nullptr && std::strcmp(d->description, INSTRUMENT_DESCRIPTION) == 0, "the description");

    const InstrumentPreset& preset = INSTRUMENT_PRESETS[0];
    ClapInstance plugin(library, 44100.0, patchEvents(preset.bytes, 20240));
    const auto* audio = plugin.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    // The last argument of count is CLAP's is_input: false asks for the outputs, true for the
    // inputs.
    check(audio != nullptr && audio->count(plugin.plugin(), false) == 1 &&
              audio->count(plugin.plugin(), true) == 0, "one stereo output, no input");
    const auto* params = plugin.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    check(params != nullptr && params->count(plugin.plugin()) == HOST_PARAM_COUNT, "the parameters' count");
    check(plugin.latency() == 31, "the latency");

    // A seeded patch at random call sizes: notes on, some hostile events, notes off.
    std::mt19937 random(7);
    const int16_t keys[] = {48, 55, 60, 63, 67, 72};
    for (int call = 0; call < 120; ++call) {
      // The remainder gives 0 to 8192, so an empty call can occur. The standard fixes mt19937's
      // sequence, and a plain remainder, unlike a library distribution, keeps the sizes equal on
      // every system, which the comparison of outputs needs.
      const uint32_t n = random() % 8193;
      std::vector<ClapEvent> events;
      // A note starts on every tenth call and ends five calls later. Both calls divide to the same
      // key: 10 and 15 give index 1, key 55. Call 60 comes round to key 48 again.
      if (call % 10 == 0) events.push_back(noteOn(n / 3, keys[(call / 10) % 6], 0.8));
      if (call % 10 == 5) events.push_back(noteOff(n / 2, keys[(call / 10) % 6]));
      // Call 33 falls between the note-on of call 30 and the note-off of call 35, so these events
      // arrive while a note is held. The last one also lies past the end of its call.
      if (call == 33) {
        events.push_back(paramValue(0, OSC_PAN, NAN));
        events.push_back(paramMod(0, OSC_PAN, INFINITY));
        events.push_back(gesture(0, OSC_PAN, true));
        events.push_back(paramValue(0, 4000, 1.0));
        events.push_back(noteOn(n + 5, 60, NAN));
      }
      plugin.process(n, events);
    }
    for (float s : plugin.left) check(std::isfinite(s), "a sample that is not finite");

    const std::string state = plugin.saveState();
    // The second instance starts without the patch, so whatever it saves back must have come from
    // the loaded state.
    ClapInstance second(library, 44100.0);
    check(second.loadState(state), "the saved state loads");
    check(second.saveState() == state, "the loaded state saves the same");
    check(!second.loadState(""), "an empty state is refused");
    check(second.saveState() == state, "an empty state keeps the last good one");

    std::ofstream out(argv[2], std::ios::binary);
    // The file has no header and is not interleaved: all left samples, then all right ones, as
    // 4-byte floats.
    out.write(reinterpret_cast<const char*>(plugin.left.data()), static_cast<std::streamsize>(plugin.left.size() * 4));
    out.write(reinterpret_cast<const char*>(plugin.right.data()), static_cast<std::streamsize>(plugin.right.size() * 4));
    check(static_cast<bool>(out), "the output is written");
    size_t sounding = 0;
    for (float s : plugin.left) sounding += s != 0.0f;
    // Two silent outputs would compare as equal, so more than a quarter of the left samples must
    // differ from zero.
    check(sounding > plugin.left.size() / 4, "the patch hardly sounds");
    std::printf("clap_check: %zu frames, %zu sounding\n", plugin.left.size(), sounding);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "clap_check: %s\n", error.what());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
