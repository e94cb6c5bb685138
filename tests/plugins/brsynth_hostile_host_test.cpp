// The instrument's LV2 build under hosts that do what the specification allows and a
// plugin may not expect: a worker that runs a job late, after the instance was activated
// again, and event sequences whose atoms claim sizes past their ends. Each case is played against
// the same instance without it: the hostile part changes nothing and reads nothing it
// does not own (the sanitized build reports any such read). Any build of the plugin that
// this host loads must pass them.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/lilv_host.h"
#include "plugins/song_cases.h"

namespace {

constexpr uint32_t SEED = 31;
constexpr uint32_t CALL = 512;
constexpr uint32_t CALLS_AFTER = 40;
constexpr float CHORUS_KIND = 25.0f;   // FX1_TYPE's byte of the chorus

void seed(PluginInstance& plugin) {
  plugin.setControl(PORT_SEEDED, 1.0f);
  plugin.setControl(PORT_SEED, static_cast<float>(SEED));
}

// What the instance plays from here: a few notes over CALLS_AFTER calls.
std::vector<float> playOn(PluginInstance& plugin) {
  plugin.left.clear();
  plugin.right.clear();
  for (uint32_t c = 0; c < CALLS_AFTER; ++c) {
    std::vector<HostEvent> events;
    if (c % 8 == 0) events.push_back({7, {0x90, static_cast<uint8_t>(55 + c / 8 * 3), 100}});
    if (c % 8 == 5) events.push_back({9, {0x80, static_cast<uint8_t>(55 + c / 8 * 3), 0}});
    plugin.run(CALL, events);
  }
  std::vector<float> both = plugin.left;
  both.insert(both.end(), plugin.right.begin(), plugin.right.end());
  return both;
}

// A host whose worker runs late: the effect kind changes (a chorus, whose state is made
// off the audio thread: by the host's worker where the plugin asks it, as the first LV2
// bundle did, or by the plugin's own job thread), the host activates the instance again
// before the job is done, then runs whatever it queued. The job was asked for by the
// engine that activation replaced; it must neither read that engine (freed) nor change
// the new one.
TEST(BrsynthHostileHost, AJobRunLateAfterAReactivationChangesNothing) {
  LilvHost host;
  PluginInstance late(host, RATE);
  seed(late);
  late.activate();
  late.holdWork(true);
  for (int i = 0; i < 4; ++i) late.run(CALL, {});
  late.setControl(FX1_TYPE, CHORUS_KIND);
  late.run(CALL, {});
  late.deactivate();
  late.activate();
  late.runQueuedWork();
  late.holdWork(false);

  PluginInstance fresh(host, RATE);
  seed(fresh);
  fresh.setControl(FX1_TYPE, CHORUS_KIND);
  fresh.activate();
  const std::vector<float> expected = playOn(fresh);
  EXPECT_TRUE(playOn(late) == expected);
}

// An event sequence written byte by byte, each atom with the size it claims.
class Sequence {
 public:
  explicit Sequence(LilvHost& host) : host_(host) {
    LV2_Atom_Sequence head = {};
    head.atom.type = host.map(LV2_ATOM__Sequence);
    put(&head, sizeof head);
  }
  // An event whose body claims `size` bytes and holds `payload`, padded to 8 bytes unless
  // it is the last thing written (the sequence then ends where the payload does).
  Sequence& event(int64_t frame, uint32_t size, const char* type, const std::vector<uint8_t>& payload) {
    pad();
    LV2_Atom_Event head = {};
    head.time.frames = frame;
    head.body.size = size;
    head.body.type = host_.map(type);
    put(&head, sizeof head);
    put(payload.data(), payload.size());
    return *this;
  }
  Sequence& noteOn(int64_t frame, uint8_t note) {
    return event(frame, 3, LV2_MIDI__MidiEvent, {0x90, note, 100});
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = bytes_;
    const uint32_t size = static_cast<uint32_t>(out.size() - sizeof(LV2_Atom));
    std::memcpy(out.data(), &size, sizeof size);
    return out;
  }
  // The body of a time:Position object with one property whose value claims `size`.
  std::vector<uint8_t> position(const char* key, uint32_t size, const char* type,
                                const std::vector<uint8_t>& value) {
    LV2_Atom_Object_Body object = {0, host_.map(LV2_TIME__Position)};
    LV2_Atom_Property_Body property = {};
    property.key = host_.map(key);
    property.value.size = size;
    property.value.type = host_.map(type);
    std::vector<uint8_t> out(sizeof object + sizeof property);
    std::memcpy(out.data(), &object, sizeof object);
    std::memcpy(out.data() + sizeof object, &property, sizeof property);
    out.insert(out.end(), value.begin(), value.end());
    return out;
  }

 private:
  void put(const void* data, size_t size) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  void pad() { bytes_.resize((bytes_.size() + 7) / 8 * 8, 0); }
  LilvHost& host_;
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> longBytes(int64_t value) {
  std::vector<uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

struct LyingCase {
  const char* name;
  std::vector<uint8_t> (*hostile)(LilvHost& host);   // a sequence: a note, then the lie
};

const LyingCase LYING_CASES[] = {
    {"a MIDI event claiming 4 GiB", [](LilvHost& host) {
       return Sequence(host).noteOn(0, 60).event(64, 0xFFFFFFFFu, LV2_MIDI__MidiEvent,
                                                 {0x90, 72, 100}).bytes();
     }},
    {"an object of size 0", [](LilvHost& host) {
       return Sequence(host).noteOn(0, 60).event(64, 0, LV2_ATOM__Object, {}).bytes();
     }},
    {"an object shorter than its own header", [](LilvHost& host) {
       return Sequence(host).noteOn(0, 60).event(64, 4, LV2_ATOM__Object, {0, 0, 0, 0}).bytes();
     }},
    {"a time:frame whose size claims past the object", [](LilvHost& host) {
       Sequence s(host);
       const std::vector<uint8_t> object =
           s.position(LV2_TIME__frame, 0xFFFFFF00u, LV2_ATOM__Long, longBytes(99999));
       return s.noteOn(0, 60)
           .event(64, static_cast<uint32_t>(object.size()), LV2_ATOM__Object, object)
           .bytes();
     }},
    {"a time:frame long of 4 bytes at the sequence's end", [](LilvHost& host) {
       Sequence s(host);
       const std::vector<uint8_t> object = s.position(LV2_TIME__frame, 4, LV2_ATOM__Long, {1, 0, 0, 0});
       return s.noteOn(0, 60)
           .event(64, static_cast<uint32_t>(object.size()), LV2_ATOM__Object, object)
           .bytes();
     }},
    {"an event header cut short by the sequence's end", [](LilvHost& host) {
       std::vector<uint8_t> bytes = Sequence(host).noteOn(0, 60).noteOn(64, 72).bytes();
       bytes.resize(bytes.size() - 8);   // the second event's header and note, half gone
       const uint32_t size = static_cast<uint32_t>(bytes.size() - sizeof(LV2_Atom));
       std::memcpy(bytes.data(), &size, sizeof size);
       return bytes;
     }},
};

TEST(BrsynthHostileHost, AtomsWhoseSizesLieAreNeverReadPastTheSequence) {
  LilvHost host;
  PluginInstance clean(host, RATE);
  seed(clean);
  clean.activate();
  clean.runSequence(CALL, Sequence(host).noteOn(0, 60).bytes());
  const std::vector<float> expected = playOn(clean);
  for (const LyingCase& c : LYING_CASES) {
    PluginInstance plugin(host, RATE);
    seed(plugin);
    plugin.activate();
    plugin.runSequence(CALL, c.hostile(host));
    EXPECT_TRUE(playOn(plugin) == expected) << c.name;
  }
  // A true sequence on 4-byte alignment, as Ardour hands its sequences over, is read
  // whole (the sanitized build reports a misaligned read).
  PluginInstance plugin(host, RATE);
  seed(plugin);
  plugin.activate();
  plugin.runSequence(CALL, Sequence(host).noteOn(0, 60).bytes(), 4);
  EXPECT_TRUE(playOn(plugin) == expected) << "a sequence on 4-byte alignment";
}

}  // namespace
