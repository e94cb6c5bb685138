// libFuzzer target over the library as a C caller drives it: the input is a script of
// br_* calls on a few handles (open from the input's song bytes or the embedded song,
// close, render, names, sync, position and bar conversions, whole-song renders of short
// songs, whose progress callback calls the library too), stale and made-up handles among
// them. Beside crashes, sanitizer reports and leaks, a finding is a status the header
// does not list, a message that is missing or not one line, a call on a closed handle
// that is not refused as closed, and a position that moves back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "brplayer.h"

namespace {

constexpr uint32_t HANDLES = 4;
constexpr uint32_t MAX_ACTIONS = 48;
// Rendering is nearly all of an input's time: a few blocks in all, and whole-song renders
// only of songs this short.
constexpr uint32_t MAX_INPUT_FRAMES = 6 * BR_BLOCK_FRAMES;
constexpr uint32_t MAX_WHOLE_SONG_BLOCKS = 4;
constexpr uint32_t MAX_TABLE_ROWS = 4096;
constexpr uint32_t MAX_SONG_BYTES = 4096;
constexpr uint32_t MAX_TEXT_BYTES = 512;

[[noreturn]] void finding(const char* what, int32_t status) {
  std::fprintf(stderr, "library_fuzz: %s (status %d)\n", what, status);
  std::abort();
}

// The input read as a stream; past its end every read gives 0.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u16() { return byte() | (uint32_t{byte()} << 8); }
  uint32_t u32() { return u16() | (u16() << 16); }
  uint64_t u64() { return uint64_t{u32()} | (uint64_t{u32()} << 32); }
  // Any 32-bit count, but mostly a small one.
  uint32_t count() {
    const uint8_t how = byte();
    if (how < 200) return how % 64;
    if (how < 250) return u16();
    return u32();
  }
  // Any frame: near the song's start, far in, or past every end.
  uint64_t frame() {
    const uint8_t how = byte();
    if (how < 128) return u16();
    if (how < 200) return u32();
    if (how < 230) return u64();
    return std::numeric_limits<uint64_t>::max() - how % 4;
  }
  double seconds() {
    static const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), -1.0, 1e300, 0.0};
    const uint8_t how = byte();
    if (how < 200) return static_cast<double>(u16()) / 1000.0;
    return odd[how % (sizeof odd / sizeof odd[0])];
  }
  // Up to `most` bytes of the input, as many as the next two bytes say.
  std::vector<uint8_t> bytes(uint32_t most) {
    size_t n = u16() % (most + 1);
    if (n > size_ - at_) n = at_ < size_ ? size_ - at_ : 0;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Handle {
  br_player player = 0;
  bool open = false;       // br_open gave it (failed or not) and no br_close since
  uint64_t position = 0;   // br_position's last answer
};

struct Caller {
  Script* script;
  Handle handles[HANDLES];
  uint32_t framesLeft = MAX_INPUT_FRAMES;
  uint32_t callbackActions = 0;
  // The embedded song opens once per input at most: its open (the unpacking and the
  // facts of thousands of events) costs as much as the rest of an input, and it is the
  // same song every time.
  bool embeddedOpened = false;
};

// A player for the next call: one of ours (open or closed), none, or a made-up number.
br_player pick(Caller& c, Handle** handle) {
  const uint8_t which = c.script->byte();
  *handle = nullptr;
  if (which < 224) {
    *handle = &c.handles[which % HANDLES];
    return (*handle)->player;
  }
  if (which < 240) return static_cast<br_player>(c.script->u32());
  return which % 2 == 0 ? 0 : -1;
}

// Every status the header lists; a closed handle's calls are refused as closed.
void checkStatus(const Handle* handle, br_player player, int32_t status) {
  if (status > BR_OK || status < BR_ERROR_NOT_FOUND) finding("a status the header does not list", status);
  if (handle != nullptr && !handle->open && handle->player != 0 && status != BR_ERROR_CLOSED)
    finding("a closed handle's call was not refused as closed", status);
  const char* message = br_message(player);
  if (message == nullptr) finding("no message", status);
  if (std::strchr(message, '\n') != nullptr) finding("a message of more than one line", status);
  if (status != BR_OK && message[0] == '\0' && handle != nullptr && handle->open)
    finding("a failed call without a message", status);
}

// The pointer a C caller passes: mostly a real one, sometimes null.
template <typename T>
T* orNull(Caller& c, T* place) {
  return (c.script->byte() & 15) == 0 ? nullptr : place;
}

void act(Caller& c, bool inCallback);

// A whole-song render's progress: sometimes a call of the library from inside it.
void progress(void* context, uint32_t done, uint32_t total) {
  Caller& c = *static_cast<Caller*>(context);
  if (done == 0 || done > total) finding("progress out of its range", static_cast<int32_t>(done));
  if ((c.script->byte() & 3) == 0 && c.callbackActions < 4) {
    ++c.callbackActions;
    act(c, true);
  }
}

uint32_t blocksOf(br_player player) {
  br_song_info info = {};
  return br_song_info_of(player, &info) == BR_OK ? info.blocks : UINT32_MAX;
}

void act(Caller& c, bool inCallback) {
  Script& s = *c.script;
  Handle* handle = nullptr;
  const uint8_t action = s.byte() % 16;
  if (action == 0 && !inCallback) {
    // Open into one of our handles (the one there is closed first, as a caller would).
    Handle& h = c.handles[s.byte() % HANDLES];
    if (h.open) {
      checkStatus(&h, h.player, br_close(h.player));
      h.open = false;
    }
    const uint8_t how = s.byte();
    const uint32_t flags = how & 1 ? BR_SEEDED : 0;
    const uint64_t seed = s.u64();
    br_player player = 0;
    int32_t status;
    if ((how & 2) && !c.embeddedOpened) {
      c.embeddedOpened = true;
      status = br_open(nullptr, 0, flags, seed, &player);
    } else {
      const std::vector<uint8_t> song = s.bytes(MAX_SONG_BYTES);
      std::unique_ptr<uint8_t[]> copy(new uint8_t[song.size() + 1]);
      if (!song.empty()) std::memcpy(copy.get(), song.data(), song.size());
      status = br_open(copy.get(), static_cast<uint32_t>(song.size()), flags, seed, &player);
    }
    if (status > BR_OK || status < BR_ERROR_NOT_FOUND) finding("a status the header does not list", status);
    if (player == 0 && status != BR_ERROR_CLOSED) finding("no handle without a full table", status);
    h = {player, player != 0, 0};
    return;
  }
  const br_player player = pick(c, &handle);
  int32_t status = BR_OK;
  switch (action) {
    case 0:
      return;   // an open from a progress callback: left out, as it would nest opens
    case 1:
      status = br_close(player);
      if (handle != nullptr && handle->open && status != BR_OK) finding("an open handle did not close", status);
      checkStatus(handle, player, status);
      if (handle != nullptr) handle->open = false;
      return;
    case 2: {
      uint32_t frames = s.u16() % (2 * BR_BLOCK_FRAMES + 1);
      if (frames > c.framesLeft) frames = c.framesLeft;
      c.framesLeft -= frames;
      // A buffer of exactly the frames asked for.
      std::unique_ptr<int16_t[]> pcm(new int16_t[frames * 2 + 1]);
      status = br_render(player, frames == 0 && (s.byte() & 1) ? nullptr : pcm.get(), frames);
      break;
    }
    case 3:
      status = br_set_render_mask(player, s.u32());
      break;
    case 4: {
      // Names of any bytes; the buffer holds exactly the size given.
      const std::vector<uint8_t> text = s.bytes(MAX_TEXT_BYTES);
      std::unique_ptr<char[]> names(new char[text.size() + 1]);
      if (!text.empty()) std::memcpy(names.get(), text.data(), text.size());
      const bool null = (s.byte() & 7) == 0;
      const uint32_t size = null ? s.count() : static_cast<uint32_t>(text.size());
      status = br_set_names(player, null ? nullptr : names.get(), size);
      break;
    }
    case 5: {
      const std::vector<uint8_t> text = s.bytes(MAX_TEXT_BYTES);
      std::unique_ptr<char[]> source(new char[text.size() + 1]);
      if (!text.empty()) std::memcpy(source.get(), text.data(), text.size());
      status = br_set_names_from_source(player, (s.byte() & 15) == 0 ? nullptr : source.get(),
                                        static_cast<uint32_t>(text.size()));
      break;
    }
    case 6: {
      const char* name = nullptr;
      const uint32_t slot = s.count();
      status = br_instrument_name(player, slot, orNull(c, &name));
      if (status == BR_OK && name == nullptr) finding("a slot without a name", status);
      if (status == BR_OK && name[0] != '\0') {
        // A slot's name finds that slot, or an earlier one of the same name.
        uint32_t found = UINT32_MAX;
        const int32_t search = br_find_instrument(player, name, &found);
        if (search != BR_OK || found > slot) finding("a slot's name does not find it", search);
        checkStatus(handle, player, search);
      }
      break;
    }
    case 7: {
      const std::vector<uint8_t> text = s.bytes(64);
      std::unique_ptr<char[]> name(new char[text.size() + 1]);
      if (!text.empty()) std::memcpy(name.get(), text.data(), text.size());
      name[text.size()] = '\0';
      br_sync sync = {};
      uint32_t slot = 0;
      status = (s.byte() & 1) ? br_find_instrument(player, orNull(c, name.get()), orNull(c, &slot))
                              : br_sync_by_name(player, name.get(), s.frame(), orNull(c, &sync));
      break;
    }
    case 8: {
      br_sync sync = {};
      const uint32_t slot = s.count();
      status = br_sync_at(player, slot, s.frame(), orNull(c, &sync));
      break;
    }
    case 9: {
      br_bar_beat_tick at = {};
      status = br_frame_to_bar_beat_tick(player, s.frame(), orNull(c, &at));
      if (status == BR_OK && (at.bar == 0 || at.beat == 0 || at.beat > 4 || at.tick >= 4))
        finding("a position that is no bar, beat and tick", status);
      break;
    }
    case 10: {
      br_bar_beat_tick at = {s.count(), s.byte() % 6u, s.byte() % 6u};
      if (s.byte() & 1) at.bar = s.u32();
      uint64_t frame = 0;
      status = br_bar_beat_tick_to_frame(player, orNull(c, &at), orNull(c, &frame));
      break;
    }
    case 11: {
      uint64_t frame = 0;
      const double seconds = s.seconds();
      status = br_position_from_clock(player, seconds, s.seconds(), orNull(c, &frame));
      break;
    }
    case 12: {
      uint64_t frame = 0;
      status = br_position(player, orNull(c, &frame));
      if (status == BR_OK && handle != nullptr && handle->player == player) {
        if (frame < handle->position) finding("the position moved back", status);
        handle->position = frame;
      }
      break;
    }
    case 13: {
      // The facts, the events and the sync table into buffers of the capacity given.
      br_song_info info = {};
      status = br_song_info_of(player, orNull(c, &info));
      checkStatus(handle, player, status);
      uint32_t capacity = s.count();
      if (capacity > MAX_TABLE_ROWS) capacity = MAX_TABLE_ROWS;
      uint32_t count = 0;
      std::unique_ptr<br_event[]> events(new br_event[capacity + 1]);
      status = br_events(player, orNull(c, events.get()), capacity, orNull(c, &count));
      checkStatus(handle, player, status);
      std::unique_ptr<br_sync[]> table(new br_sync[capacity + 1]);
      status = br_sync_table(player, orNull(c, table.get()), capacity, orNull(c, &count));
      break;
    }
    case 14: {
      // A whole-song render or the levels' render: only of a song of a few blocks.
      if (blocksOf(player) > MAX_WHOLE_SONG_BLOCKS) return;
      const int16_t* pcm = nullptr;
      uint64_t frames = 0;
      const bool callback = s.byte() & 1;
      if (s.byte() & 1)
        status = br_prerender(player, 1 + s.byte() % 3, callback ? progress : nullptr, &c,
                              orNull(c, &pcm), orNull(c, &frames));
      else
        status = br_prepare_levels(player, callback ? progress : nullptr, &c);
      break;
    }
    case 15:
      status = br_stop(player);
      break;
  }
  checkStatus(handle, player, status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  Caller c;
  c.script = &script;
  for (uint32_t action = 0; action < MAX_ACTIONS && !script.done(); ++action) act(c, false);
  for (Handle& h : c.handles)
    if (h.open) br_close(h.player);
  return 0;
}
