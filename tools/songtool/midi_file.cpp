/*
 * Parses the bytes of a MIDI file into tracks of events at absolute ticks, and writes such tracks
 * back as chunks with delta times. Reading checks the header, then walks the chunks and gives each
 * track chunk to readTrack, which pulls bytes through a Reader confined to that chunk. Channel
 * messages go through one filter that stores or counts them, and a single set of totals runs
 * through all the tracks, so the limits hold for the file as a whole. Malformed input ends the
 * read with a MidiError that carries a byte offset.
 */
#include "midi_file.h"

#include "synth/controller_map.h"
#include "tools/common/whole_file.h"

bool isKeptController(uint8_t controller) {
  return controller == CC_SUSTAIN || controller == CC_RPN_LSB || controller == CC_RPN_MSB ||
         controller == CC_NRPN_LSB || controller == CC_NRPN_MSB || controller == CC_DATA_ENTRY ||
         controller == CC_DATA_ENTRY_FINE || controllerParam(controller) >= 0;
}

namespace {

// Marked noreturn so that functions such as Reader::number can end in a call to it without
// returning a value.
[[noreturn]] void fail(uint32_t offset, const std::string& message) {
  throw MidiError{offset, message};
}

// A cursor over the bytes from begin up to, but not including, end. The position never passes the
// end, because byte() and skip() test before they move. It holds a reference to the file's bytes,
// which must outlive it.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& bytes, uint32_t begin, uint32_t end, const std::string& what)
      : bytes_(bytes), at_(begin), end_(end), what_(what) {}

  uint32_t at() const { return at_; }
  bool done() const { return at_ >= end_; }

  uint8_t byte() {
    if (at_ >= end_) fail(at_, what_ + " ends in the middle of an event");
    return bytes_[at_++];
  }
  uint8_t dataByte(uint8_t status) {
    // Noted before the read moves on, so that the error points at the offending byte and not the
    // one after it.
    uint32_t where = at_;
    uint8_t value = byte();
    if (value & 0x80) {
      fail(where, what_ + ": byte " + hex(value) + " where message " + hex(status) +
                      " needs a data byte (0..127)");
    }
    return value;
  }
  // A variable-length number: seven bits a byte, at most four bytes.
  uint32_t number() {
    uint32_t start = at_;
    uint32_t value = 0;
    // The top bit of a byte says that another follows: 0x81 0x48 gives 1 * 128 + 72 = 200. Four
    // bytes of seven bits reach at most 0x0FFFFFFF.
    for (int i = 0; i < 4; ++i) {
      uint8_t b = byte();
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return value;
    }
    fail(start, what_ + ": a variable-length number runs past four bytes");
  }
  void skip(uint32_t count, uint32_t eventStart) {
    // Compared with the bytes left, which cannot go below zero, since at_ + count could wrap
    // around in 32 bits.
    if (count > end_ - at_) fail(eventStart, what_ + ": an event's data runs past the chunk's end");
    at_ += count;
  }

  static std::string hex(uint8_t value) {
    static const char DIGITS[] = "0123456789ABCDEF";
    return std::string("0x") + DIGITS[value >> 4] + DIGITS[value & 15];
  }

 private:
  const std::vector<uint8_t>& bytes_;
  uint32_t at_;
  uint32_t end_;
  std::string what_;
};

// The highest byte comes first, so 0x01 0xE0 gives 480. The caller must have checked that the
// bytes exist.
uint32_t bigEndian(const std::vector<uint8_t>& bytes, uint32_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// Program changes (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
// messages two. Meant for channel statuses, 0x80..0xEF; the reader and the writer both rely on it
// to stay in step with the stream.
int dataBytesOf(uint8_t status) {
  uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Ticks are summed in 64 bits and tested against this after each delta, so the narrowing to 32
// bits in MidiEvent loses nothing.
constexpr uint64_t MAX_TICK = 0x7FFFFFFF;

// What the tracks read so far keep, against the file's bounds.
struct Kept {
  size_t notes = 0;
  size_t metas = 0;
  size_t controls = 0;
};

bool isKeptMeta(uint8_t meta) {
  return meta == META_TRACK_NAME || meta == META_INSTRUMENT_NAME || meta == META_TEMPO ||
         meta == META_TIME_SIGNATURE;
}

// Keeps a channel message a song can take (counting note-ons against the bound, and the
// controllers, programs and bends against the notes' own bound), and counts the others.
void keepChannelEvent(MidiTrack& track, const MidiEvent& event, Kept& kept, const std::string& what) {
  uint8_t kind = event.status & 0xF0;
  // data1 is below 128 here, either from dataByte() or as a running-status byte, so it fits the
  // table of counts.
  if (kind == 0xB0 && !isKeptController(event.data1)) {
    ++track.controllerCounts[event.data1];
    return;
  }
  if (kind == 0xA0 || kind == 0xD0) {
    ++track.aftertouches;
    return;
  }
  // A note-on with velocity 0 is a note-off by the MIDI standard, so it is stored without counting
  // as a note. The limit is tested before the event is stored.
  if (kind == 0x90 && event.data2 > 0 && ++kept.notes > MAX_MIDI_NOTES)
    fail(event.offset, what + ": the file holds more than " + withThousands(MAX_MIDI_NOTES) +
                           " notes, the most a song holds (32 instruments of 65,535 events)");
  if ((kind == 0xB0 || kind == 0xC0 || kind == 0xE0) && ++kept.controls > MAX_MIDI_NOTES)
    fail(event.offset, what + ": more than " + withThousands(MAX_MIDI_NOTES) +
                           " controllers, program changes and pitch bends");
  track.events.push_back(event);
}

MidiTrack readTrack(const std::vector<uint8_t>& bytes, uint32_t begin, uint32_t end, int index,
                    Kept& kept) {
  std::string what = "track " + std::to_string(index + 1);
  Reader in(bytes, begin, end, what);
  MidiTrack track;
  // begin lies just past the chunk's 8-byte header, so this is where its MTrk tag starts.
  track.offset = begin - 8;
  uint64_t tick = 0;
  uint8_t running = 0;
  while (!in.done()) {
    uint32_t start = in.at();
    tick += in.number();
    if (tick > MAX_TICK) fail(start, what + " runs past 2^31 ticks");
    MidiEvent event{static_cast<uint32_t>(tick), 0, 0, 0, 0, start, 0};
    uint32_t statusAt = in.at();
    uint8_t status = in.byte();
    if (status < 0x80) {
      // Running status: the byte is already the first data byte of a repeated message.
      if (!running) fail(statusAt, what + ": data byte " + Reader::hex(status) + " before any status");
      // The message takes the last channel status. The byte already read is its first data byte,
      // so at most one more is fetched.
      event.status = running;
      event.data1 = status;
      if (dataBytesOf(running) == 2) event.data2 = in.dataByte(running);
      keepChannelEvent(track, event, kept, what);
      continue;
    }
    if (status < 0xF0) {
      running = status;
      event.status = status;
      event.data1 = in.dataByte(status);
      if (dataBytesOf(status) == 2) event.data2 = in.dataByte(status);
      keepChannelEvent(track, event, kept, what);
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      // System exclusive data comes with its own length, so it can be passed over without being
      // interpreted.
      in.skip(in.number(), start);
      ++track.systemExclusives;
      continue;
    }
    if (status != 0xFF) {
      fail(statusAt, what + ": status " + Reader::hex(status) + " is not allowed in a file");
    }
    event.status = 0xFF;
    event.meta = in.byte();
    if (event.meta & 0x80) fail(statusAt, what + ": meta event type " + Reader::hex(event.meta));
    uint32_t length = in.number();
    // The position is kept before skip() moves on. Once skip() has accepted the length, the
    // payload can be read straight from the file's bytes.
    uint32_t dataAt = in.at();
    in.skip(length, start);
    // Reading stops here even if the chunk has bytes left; the caller moves on by the chunk's
    // length, so they do not disturb the next track.
    if (event.meta == META_END_OF_TRACK) {
      track.endTick = event.tick;
      return track;
    }
    if (!isKeptMeta(event.meta)) continue;
    if (event.meta == META_TIME_SIGNATURE) {
      if (length < 2) fail(start, what + ": a time signature of " + std::to_string(length) + " bytes (2 needed)");
      // The beat is stored as a power of two: 6 and 3 mean 6/8, since 2^3 = 8. Power 6 is the 1/64
      // limit.
      uint8_t numerator = bytes[dataAt], power = bytes[dataAt + 1];
      if (numerator == 0) fail(start, what + ": a time signature of 0 beats a bar");
      if (power > 6)
        fail(start, what + ": a time signature whose beat is 1/2^" + std::to_string(power) +
                        " of a whole note (at most 1/64)");
    }
    // Counted before the payload is copied, so a file over the limit is refused without storing
    // one more.
    if (++kept.metas > MAX_MIDI_META_EVENTS)
      fail(start, what + ": more than " + withThousands(MAX_MIDI_META_EVENTS) +
                      " names, tempos and time signatures");
    track.addMeta(event.tick, event.meta,
                  std::vector<uint8_t>(bytes.begin() + dataAt, bytes.begin() + dataAt + length), start);
  }
  // No end-of-track event: the track ends with its last event.
  track.endTick = track.events.empty() ? 0 : track.events.back().tick;
  return track;
}

void putBig(std::vector<uint8_t>& out, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Splits the value into groups of seven bits, lowest first, then writes them in reverse with the
// top bit set on all but the last: 200 becomes 0x81 0x48. The do loop makes 0 come out as one
// byte. Five groups hold any 32-bit value.
void putNumber(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value);
  while (count-- > 0) out.push_back(static_cast<uint8_t>(groups[count] | (count ? 0x80 : 0)));
}

}  // namespace

MidiFile readMidiFile(const std::vector<uint8_t>& bytes) {
  // Offsets are 32 bits wide throughout, so a file must be small enough for them to address each
  // byte.
  if (bytes.size() > 0xFFFFFFF0u) fail(0, "file too large");
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  if (size < 4 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd')
    fail(0, "not a MIDI file (no MThd header)");
  if (size < 14) fail(0, "the file ends inside its header");
  uint32_t headerLength = bigEndian(bytes, 4, 4);
  if (headerLength < 6) fail(4, "header chunk of " + std::to_string(headerLength) + " bytes (6 needed)");
  // size is at least 14 by now, so the subtraction cannot wrap. A header longer than 6 bytes is
  // accepted, and its extra bytes are stepped over when the first chunk is located.
  if (headerLength > size - 8) fail(4, "header chunk runs past the end of the file");
  MidiFile file;
  file.format = static_cast<int>(bigEndian(bytes, 8, 2));
  uint32_t trackCount = bigEndian(bytes, 10, 2);
  uint32_t division = bigEndian(bytes, 12, 2);
  if (file.format == 2) fail(8, "format 2 (independent sequences) is not supported; formats 0 and 1 are");
  if (file.format > 2) fail(8, "unknown format " + std::to_string(file.format));
  // The top bit of the division marks frame-based timing; without it the value is ticks per
  // quarter note.
  if (division & 0x8000) fail(12, "time-code timing (SMPTE frames) is not supported; ticks per quarter are");
  if (division == 0) fail(12, "zero ticks per quarter note");
  if (trackCount == 0) fail(10, "the header announces no tracks");
  if (file.format == 0 && trackCount != 1) {
    fail(10, "format 0 with " + std::to_string(trackCount) + " tracks (it has exactly one)");
  }
  file.ticksPerQuarter = static_cast<int>(division);

  uint32_t at = 8 + headerLength;
  Kept kept;
  // Counts tracks found, not chunks passed, so foreign chunks between tracks do not use up the
  // announced number. Bytes after the last announced track are not looked at.
  while (file.tracks.size() < trackCount) {
    if (at >= size || size - at < 8) {
      fail(at, "file ends after " + std::to_string(file.tracks.size()) + " of " +
                   std::to_string(trackCount) + " tracks");
    }
    uint32_t length = bigEndian(bytes, at + 4, 4);
    // Written as a subtraction because at + 8 + length could overflow with a large length; the
    // test above ensures that 8 bytes are left.
    if (length > size - at - 8) {
      fail(at, "chunk of " + std::to_string(length) + " bytes runs past the end of the file (track " +
                   std::to_string(file.tracks.size() + 1) + " truncated)");
    }
    bool isTrack = bytes[at] == 'M' && bytes[at + 1] == 'T' && bytes[at + 2] == 'r' && bytes[at + 3] == 'k';
    // Chunks of other types are skipped, as readers must.
    if (isTrack) {
      file.tracks.push_back(
          readTrack(bytes, at + 8, at + 8 + length, static_cast<int>(file.tracks.size()), kept));
    }
    at += 8 + length;
  }
  return file;
}

std::vector<uint8_t> writeMidiFile(const MidiFile& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
  putBig(out, 6, 4);
  putBig(out, static_cast<uint32_t>(file.format), 2);
  putBig(out, static_cast<uint32_t>(file.tracks.size()), 2);
  putBig(out, static_cast<uint32_t>(file.ticksPerQuarter), 2);
  for (const MidiTrack& track : file.tracks) {
    // The track is built apart from the output because its length has to be written before its
    // content.
    std::vector<uint8_t> body;
    uint32_t previous = 0;
    for (const MidiEvent& event : track.events) {
      // The events must be in tick order: the difference is unsigned, so a step backwards would
      // become a huge delta.
      putNumber(body, event.tick - previous);
      previous = event.tick;
      // The status byte is written for each event; running status is not used on output.
      body.push_back(event.status);
      if (event.status == 0xFF) {
        body.push_back(event.meta);
        const std::vector<uint8_t>& payload = track.payloadOf(event);
        putNumber(body, static_cast<uint32_t>(payload.size()));
        body.insert(body.end(), payload.begin(), payload.end());
      } else {
        body.push_back(event.data1);
        if (dataBytesOf(event.status) == 2) body.push_back(event.data2);
      }
    }
    // The end never falls before the last event. A track whose endTick was left at 0 and whose
    // last event is at 960 ends at 960, with a delta of 0.
    uint32_t end = track.endTick > previous ? track.endTick : previous;
    putNumber(body, end - previous);
    body.insert(body.end(), {0xFF, META_END_OF_TRACK, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBig(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}
