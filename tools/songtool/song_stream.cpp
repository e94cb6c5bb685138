/*
 * Turns a parsed song into note events per track, and those into the byte stream the player loads.
 * compileSong measures the chains of a track's arrangement lines with Expander, lays their notes
 * as NoteSpans in absolute ticks, checks them and lets eventsOf merge them into sorted note-ons
 * and note-offs. BarClock supplies the bar starts throughout. encodeSong writes the result in the
 * layout that movesIn chose, and songAsCpp renders such bytes as C++ arrays. A mistake in the
 * source ends the work at once as a thrown SongError; the encoders check nothing and count on
 * compileSong's limits.
 */
#include "song_stream.h"

#include "song_packer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

namespace {

// Does not return, so callers such as lookup can go on to use a value that the failing branch has
// ruled out.
[[noreturn]] void fail(int line, const std::string& message) { throw SongError{line, message}; }

// One placed note, in absolute ticks.
struct NoteSpan {
  uint32_t start;
  // The first tick after the note, start plus length; its note-off falls here.
  uint32_t end;
  int note;
  int velocity;
  // The arrangement line that placed the note, then the pattern line that wrote it; both are kept
  // for messages.
  int placementLine;
  int patternLine;
  // Already transposed, like the note itself; 0 still means no slide.
  int slideNote;
  int slideTicks;
};

// Where bars start in ticks, through the song's metres (4/4 without any).
class BarClock {
 public:
  // Bars count from 1 in the source and from 0 here. start subtracts one entry's bar from the next
  // one's, so the entries must ascend and the first must lie at bar 0.
  BarClock(const SongSource& source) : ticksPerBeat_(static_cast<uint32_t>(source.ticksPerBeat)) {
    for (const MetreSource& metre : source.metres)
      metres_.push_back({static_cast<uint32_t>(metre.bar - 1), static_cast<uint32_t>(metre.beats),
                         static_cast<uint32_t>(metre.unit)});
    if (metres_.empty()) metres_.push_back({0, 4, 4});
  }
  uint32_t beatsOf(uint32_t bar) const { return metreOf(bar).beats; }
  // Adds up the stretches of each metre that lie before the bar. With 4/4 from bar 0, 3/4 from bar
  // 2 and 4 ticks per beat, start(3) is 2 * 4 * 4 + 1 * 3 * 4 = 44.
  uint64_t start(uint32_t bar) const {
    uint64_t tick = 0;
    for (size_t s = 0; s < metres_.size(); ++s) {
      const uint32_t end = s + 1 < metres_.size() ? metres_[s + 1].bar : UINT32_MAX;
      const uint32_t until = bar < end ? bar : end;
      // Widened before multiplying, so an overlong song gives its true length and compileSong can
      // refuse it instead of seeing a wrapped one. The metre's unit plays no part in the length.
      tick += static_cast<uint64_t>(until - metres_[s].bar) * metres_[s].beats * ticksPerBeat_;
      if (bar < end) break;
    }
    return tick;
  }
  uint32_t ticksPerBeat() const { return ticksPerBeat_; }
  const std::vector<CompiledMetre>& metres() const { return metres_; }

 private:
  // Finds the last metre that starts at or before the bar, so a change already counts for the bar
  // it is written on.
  const CompiledMetre& metreOf(uint32_t bar) const {
    size_t s = 0;
    while (s + 1 < metres_.size() && metres_[s + 1].bar <= bar) ++s;
    return metres_[s];
  }
  uint32_t ticksPerBeat_;
  std::vector<CompiledMetre> metres_;
};

// Bar and note counts of chains are summed in 64 bits and held at this ceiling, far above
// any count a song may have, so no sum of repeats can wrap.
constexpr int64_t COUNT_CEILING = int64_t{1} << 40;
// Chains within chains, at most: deeper ones are refused before anything is laid.
constexpr size_t MAX_CHAIN_DEPTH = 64;
// The stream stores each track's event count in 16 bits.
constexpr int64_t MAX_TRACK_EVENTS = 0xFFFF;
constexpr int64_t MAX_SONG_BARS = 65535;

// Clips instead of failing: the limits that compileSong compares with are far lower, so a clipped
// count is still refused there.
int64_t held(int64_t count) { return count > COUNT_CEILING ? COUNT_CEILING : count; }

// What a chain adds up to: its bars and its notes, one repeat of it.
struct ChainCounts {
  int64_t bars = 0;
  int64_t notes = 0;
};

// Flattens one track's chains into spans, appended to `out`. Run chainCounts on a chain before
// lay: only the counting looks for chains that contain themselves, and lay would recurse into one
// without end.
class Expander {
 public:
  Expander(const SongSource& source, const BarClock& clock, std::vector<NoteSpan>& out)
      : source_(source), clock_(clock), out_(out) {}

  // Every count is known before a note is laid: the chain's nesting is bounded here, so
  // laying it later recurses no deeper.
  ChainCounts chainCounts(const std::vector<PatternRef>& chain, int line) {
    ChainCounts total;
    for (const PatternRef& ref : chain) {
      ChainCounts one = refCounts(ref, line);
      // A 2-bar pattern of 5 notes repeated 3 times adds 6 bars and 15 notes.
      total.bars = held(total.bars + ref.repeat * one.bars);
      total.notes = held(total.notes + ref.repeat * one.notes);
    }
    return total;
  }

  // Lays the chain from `bar` (0-based), returns the bar after it.
  int lay(const std::vector<PatternRef>& chain, int bar, int transpose, int line) {
    for (const PatternRef& ref : chain) {
      // Each repeat starts at the bar the one before it returned. Transpositions add up through
      // nested chains: a reference of +3 inside a chain placed at +12 sounds 15 higher.
      for (int k = 0; k < ref.repeat; ++k) bar = layRef(ref, bar, transpose + ref.transpose, line);
    }
    return bar;
  }

 private:
  // `line` is where the name is used, since an unknown pattern has no line of its own to report.
  const Pattern& lookup(const PatternRef& ref, int line) {
    auto found = source_.patterns.find(ref.name);
    if (found == source_.patterns.end()) fail(line, "unknown pattern '" + ref.name + "'");
    return found->second;
  }

  ChainCounts refCounts(const PatternRef& ref, int line) {
    // Must agree with layRef, which moves on one bar for a rest and lays nothing.
    if (ref.name.empty()) return {1, 0};
    const Pattern& pattern = lookup(ref, line);
    if (!pattern.isChain) return {pattern.bars, static_cast<int64_t>(pattern.notes.size())};
    // A chain is stored only after all it contains has been counted, so a hit cannot hide a loop.
    // It also saves walking a shared chain again at every place that refers to it.
    auto known = chainCounts_.find(ref.name);
    if (known != chainCounts_.end()) return known->second;
    // stack_ holds the chains whose counting is still under way: if A contains B and B contains A,
    // it is {A, B} when A comes up again.
    if (std::find(stack_.begin(), stack_.end(), ref.name) != stack_.end()) {
      fail(pattern.line, "pattern '" + ref.name + "' contains itself");
    }
    if (stack_.size() >= MAX_CHAIN_DEPTH)
      fail(pattern.line, "pattern '" + ref.name + "' is nested more than " +
                             std::to_string(MAX_CHAIN_DEPTH) + " chains deep");
    stack_.push_back(ref.name);
    ChainCounts counts = chainCounts(pattern.chain, pattern.line);
    stack_.pop_back();
    chainCounts_[ref.name] = counts;
    return counts;
  }

  // Lays one pass of the reference and returns the bar after it. `transpose` already includes the
  // reference's own, which lay added.
  int layRef(const PatternRef& ref, int bar, int transpose, int line) {
    if (ref.name.empty()) return bar + 1;
    const Pattern& pattern = lookup(ref, line);
    if (pattern.isChain) return lay(pattern.chain, bar, transpose, line);
    // A pattern that names no metre is taken to be written for the metre of the song's first bar.
    const uint32_t beats = pattern.beatsPerBar ? static_cast<uint32_t>(pattern.beatsPerBar)
                                               : clock_.beatsOf(0);
    // Note ticks are offsets counted through bars of one fixed beat count, so every bar covered
    // must have that count; a 4-beat pattern over a 3-beat bar would push its later notes into the
    // wrong bars. Units are not compared.
    for (int b = bar; b < bar + pattern.bars; ++b) {
      if (clock_.beatsOf(static_cast<uint32_t>(b)) != beats)
        fail(line, "pattern '" + ref.name + "' has bars of " + std::to_string(beats) + " beats, bar " +
                       std::to_string(b + 1) + " has " + std::to_string(clock_.beatsOf(static_cast<uint32_t>(b))));
    }
    // Fits 32 bits because compileSong has already refused songs of 2^31 ticks or more and
    // placements that end after the last bar.
    uint32_t base = static_cast<uint32_t>(clock_.start(static_cast<uint32_t>(bar)));
    for (const PatternNote& n : pattern.notes) {
      // Note 120 transposed by 12 gives 132 and is refused; the message names both the pattern's
      // line and the arrangement's.
      int note = n.note + transpose;
      if (note < 1 || note > 127) {
        fail(line, "note " + std::to_string(n.note) + " of pattern '" + ref.name + "' (line " +
                       std::to_string(n.line) + ") transposed by " + std::to_string(transpose) +
                       " leaves 1..127");
      }
      uint32_t start = base + static_cast<uint32_t>(n.tick);
      // A slide moves with its note, but a 0 must stay 0 because it means no slide. For the same
      // reason a target that transposes down to 0 is refused: it would silently drop the slide.
      int slideNote = 0;
      if (n.slideNote != 0) {
        slideNote = n.slideNote + transpose;
        if (slideNote < 1 || slideNote > 127)
          fail(line, "slide of pattern '" + ref.name + "' (line " + std::to_string(n.line) + ") leaves 1..127");
      }
      // Nothing here stops a note from sounding on past its pattern's last bar; compileSong later
      // holds it to the end of the song.
      out_.push_back({start, start + static_cast<uint32_t>(n.length), note, n.velocity, line, n.line,
                      slideNote, n.slideTicks});
    }
    return bar + pattern.bars;
  }

  const SongSource& source_;
  const BarClock& clock_;
  std::vector<NoteSpan>& out_;
  // Counts for one repeat, by chain name.
  std::map<std::string, ChainCounts> chainCounts_;
  std::vector<std::string> stack_;
};

// One end of a span; each span gives two, and sorting them puts the whole track in time order.
struct Edge {
  uint32_t tick;
  bool on;
  size_t span;  // index into the spans, in placement order
};

// Note-offs come before note-ons at the same tick, so a note ending where the same note
// starts again does not cut the new one. A note-off releases every held voice of its
// note, so notes of one pitch that overlap (a retriggered note) must end together and
// share one note-off.
std::vector<SongEvent> eventsOf(const std::vector<NoteSpan>& spans) {
  std::vector<Edge> edges;
  for (size_t i = 0; i < spans.size(); ++i) {
    edges.push_back({spans[i].start, true, i});
    edges.push_back({spans[i].end, false, i});
  }
  // The sort is stable, so edges of the same kind at one tick keep their placement order and the
  // same source gives the same events.
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return !a.on && b.on;
  });
  std::vector<SongEvent> events;
  // Indexes of spans whose note-on is written and whose note-off is not, by transposed note.
  std::map<int, std::vector<size_t>> held;  // note -> spans sounding
  for (const Edge& edge : edges) {
    const NoteSpan& span = spans[edge.span];
    std::vector<size_t>& voices = held[span.note];
    if (edge.on) {
      voices.push_back(edge.span);
      events.push_back({edge.tick, static_cast<uint8_t>(span.note), static_cast<uint8_t>(span.velocity),
                        static_cast<uint8_t>(span.slideNote), static_cast<uint16_t>(span.slideTicks)});
      continue;
    }
    if (voices.empty()) continue;  // already released together with an overlapping note
    // Spans 0-8 and 4-8 of one pitch pass and share the note-off at 8. Spans 0-8 and 4-12 fail at
    // tick 8, because that note-off would also silence the note meant to last until 12.
    for (size_t other : voices) {
      if (spans[other].end != edge.tick) {
        const NoteSpan& cut = spans[other];
        fail(cut.placementLine, "note " + std::to_string(cut.note) + " at bar " +
                                    barBeat(cut.start) + " (tick " + std::to_string(cut.start) +
                                    ", pattern line " +
                                    std::to_string(cut.patternLine) +
                                    ") would be cut short at bar " + barBeat(edge.tick) +
                                    ": overlapping notes of one pitch must end together");
      }
    }
    // Clearing the list lets the other ends at this tick find it empty, so they add no second
    // note-off.
    voices.clear();
    events.push_back({edge.tick, static_cast<uint8_t>(span.note), 0});
  }
  return events;
}

// One warning per arrangement line and note, at the note's first place.
void warnOutsideNotes(const TrackSource& track, const std::vector<NoteSpan>& spans,
                      std::vector<SongError>& warnings) {
  if (!track.notes.line) return;
  struct Stray {
    // Points into `spans`, which must not change while the warnings are gathered.
    const NoteSpan* first;
    int more;
  };
  std::map<std::pair<int, int>, Stray> strays;
  // The map sorts by line and note; this keeps the order in which the strays were first met, and
  // the warnings follow it.
  std::vector<std::pair<int, int>> order;
  for (const NoteSpan& span : spans) {
    // layRef has kept notes within 1..127, so the index stays inside the 128 entries.
    if (track.notes.allowed[span.note]) continue;
    auto key = std::make_pair(span.placementLine, span.note);
    auto found = strays.find(key);
    if (found != strays.end()) {
      ++found->second.more;
      continue;
    }
    strays[key] = {&span, 0};
    order.push_back(key);
  }
  for (const auto& key : order) {
    const Stray& stray = strays[key];
    const NoteSpan& span = *stray.first;
    std::string message = "bar " + barBeat(span.start) + ": note " + noteName(span.note) +
                          " (pattern line " + std::to_string(span.patternLine) +
                          ") is outside the track's '#: notes " + track.notes.text + "' (line " +
                          std::to_string(track.notes.line) + ")";
    // Counts the places after the first: three stray notes read as "and 2 more times".
    if (stray.more)
      message += ", and " + std::to_string(stray.more) + (stray.more == 1 ? " more time" : " more times") +
                 " from this line";
    warnings.push_back({span.placementLine, message});
  }
}

// Low byte first: 0x1234 becomes 34 12. Bits above the sixteenth are lost, so the caller must keep
// the value within 65535.
void putU16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first, so all four bytes run from lowest to highest: 0x12345678 becomes 78 56 34 12.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
  putU16(out, value & 0xFFFF);
  putU16(out, value >> 16);
}

// Anything of the second version in the source: then the song is written in it.
bool movesIn(const SongSource& source) {
  // The recorded lines are tested, not the values, so a statement that only spells out a default
  // still selects the second version.
  if (source.ticksLine || source.gainLine || source.noteSourcesLine || !source.metres.empty()) return true;
  // The first version has room for one tempo in whole BPM. 12050 hundredths, 120.5 BPM, leaves a
  // remainder of 50 and needs the second.
  if (source.tempos.size() > 1 || (!source.tempos.empty() && (source.tempos[0].ramp || source.tempos[0].centiBpm % 100 != 0)))
    return true;
  for (const TrackSource& track : source.tracks) {
    if (track.swingLine || !track.automation.empty()) return true;
  }
  // Looks at every pattern of the source, including those that no track places.
  for (const auto& [name, pattern] : source.patterns) {
    if (pattern.beatsPerBar) return true;
    for (const PatternNote& note : pattern.notes) {
      if (note.slideNote) return true;
    }
  }
  return false;
}

// A bar:beat:tick of the source as a tick, its beat within its bar's metre.
uint32_t tickOf(const BarClock& clock, int bar, int beat, int tick, int line) {
  // With 4 beats to the bar and 4 ticks to the beat, bar 3 beat 2 tick 1 is 2 * 16 + 1 * 4 + 1 =
  // 37. The caller first refuses bars after the song's last, which keeps the result within 32
  // bits.
  const uint32_t beats = clock.beatsOf(static_cast<uint32_t>(bar - 1));
  if (static_cast<uint32_t>(beat) > beats)
    fail(line, "bar " + std::to_string(bar) + " has " + std::to_string(beats) + " beats, not " + std::to_string(beat));
  if (static_cast<uint32_t>(tick) >= clock.ticksPerBeat())
    fail(line, "a beat has " + std::to_string(clock.ticksPerBeat()) + " ticks (0.." +
                   std::to_string(clock.ticksPerBeat() - 1) + "), not tick " + std::to_string(tick));
  return static_cast<uint32_t>(clock.start(static_cast<uint32_t>(bar - 1)) +
                               static_cast<uint64_t>(beat - 1) * clock.ticksPerBeat() + static_cast<uint32_t>(tick));
}

constexpr size_t MAX_AUTOMATION_POINTS = 16384;

// Fills what only the second version stores. song.params must be complete by now, as it sets the
// lengths of swing and points.
void compileMotion(const SongSource& source, const BarClock& clock, CompiledSong& song) {
  song.moving = true;
  song.ticksPerBeat = static_cast<uint32_t>(source.ticksPerBeat);
  song.gain = static_cast<uint32_t>(source.gain);
  // Taken from the clock and not from the source, so a song without a time signature still carries
  // the 4/4 entry its ticks were counted with.
  song.metres = clock.metres();
  for (const TempoSource& tempo : source.tempos) {
    if (tempo.bar > source.bars) fail(tempo.line, "tempo at bar " + std::to_string(tempo.bar) + ", after the last bar");
    song.tempos.push_back({tickOf(clock, tempo.bar, tempo.beat, tempo.tick, tempo.line),
                           static_cast<uint32_t>(tempo.centiBpm), tempo.ramp});
  }
  // Both lists have the same entries in the same order, so the two back() calls mean the same
  // tempo. The list must not be empty.
  if (song.tempos.back().ramp) fail(source.tempos.back().line, "a tempo ramp needs a later tempo to reach");
  for (const MetreSource& metre : source.metres) {
    if (metre.bar > source.bars) fail(metre.line, "time signature at bar " + std::to_string(metre.bar) + ", after the last bar");
  }
  song.swing.assign(song.params.size(), 0);
  song.points.assign(song.params.size(), {});
  // Covers only tracks that have a patch; compileSong has already refused defined tracks beyond
  // them.
  for (size_t i = 0; i < song.params.size(); ++i) {
    const TrackSource& track = source.tracks[i];
    song.swing[i] = static_cast<uint32_t>(track.swing);
    if (track.automation.size() > MAX_AUTOMATION_POINTS)
      fail(track.line, "track " + std::to_string(i) + " has more than 16384 automation points");
    for (const AutomationSource& point : track.automation) {
      if (point.bar > source.bars) fail(point.line, "automation at bar " + std::to_string(point.bar) + ", after the last bar");
      song.points[i].push_back({tickOf(clock, point.bar, point.beat, point.tick, point.line),
                                static_cast<uint8_t>(point.param), point.ramp,
                                static_cast<uint16_t>(point.value)});
    }
  }
}

// Writes exactly four characters and no terminating zero, so the marker must not be shorter.
void putMarker(std::vector<uint8_t>& out, const char* marker) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(marker[i]));
}

}  // namespace

// Checks come before the work that relies on them: patches without gaps, then the song's length,
// then each track's counts, and only then are notes laid. The motion data comes last.
CompiledSong compileSong(const SongSource& source) {
  if (!source.tempoLine) fail(0, "no 'tempo' statement");
  if (!source.barsLine) fail(0, "no 'bars' statement");
  int count = 0;
  // One past the highest defined patch, so a gap shows up as an undefined patch below it: patches
  // 0, 1 and 3 give 4, and patch 2 is reported at the line of patch 3.
  for (int i = 0; i < MAX_SONG_INSTRUMENTS; ++i) {
    if (source.patches[i].defined) count = i + 1;
  }
  if (count == 0) fail(0, "no patch defined");
  for (int i = 0; i < count; ++i) {
    if (!source.patches[i].defined) {
      // Stops at the latest at patch count - 1, which is defined.
      int next = i + 1;
      while (!source.patches[next].defined) ++next;
      fail(
          source.patches[next].line,
          "patch " + std::to_string(i) + " is missing: patches are numbered 0 to N-1 without gaps");
    }
  }

  CompiledSong song;
  song.warnings = source.warnings;
  song.tempo = source.tempo;
  song.bars = source.bars;
  const BarClock clock(source);
  const bool moving = movesIn(source);
  const uint64_t songEnd = clock.start(static_cast<uint32_t>(source.bars));
  // Bar starts therefore fit the spans' 32-bit ticks, with room left for a note that runs past the
  // end until the check below refuses it.
  if (songEnd >= (uint64_t{1} << 31)) fail(source.barsLine, "the song has more than 2^31 ticks");
  for (int i = 0; i < count; ++i) {
    song.params.emplace_back(source.patches[i].params,
                             source.patches[i].params + PATCH_PARAM_COUNT);
    song.names.push_back(source.patches[i].name);
  }
  // A patch without a track keeps an empty one, so tracks and params stay parallel for the
  // encoders.
  song.tracks.resize(count);
  // Goes through every slot, not just the first `count`, to catch a track whose patch does not
  // exist.
  for (int i = 0; i < MAX_SONG_INSTRUMENTS; ++i) {
    const TrackSource& track = source.tracks[i];
    if (!track.defined) continue;
    if (i >= count) fail(track.line, "track " + std::to_string(i) + " has no patch");
    std::vector<NoteSpan> spans;
    Expander expander(source, clock, spans);
    int64_t notes = 0;
    for (const Placement& placement : track.placements) {
      if (placement.lastBar > source.bars) {
        fail(placement.line, "bar " + std::to_string(placement.lastBar) +
                                 " is after the last bar (" + std::to_string(source.bars) + ")");
      }
      ChainCounts counts = expander.chainCounts(placement.chain, placement.line);
      // Both ends are included: bars 5-12 are 8 bars.
      int range = placement.lastBar - placement.firstBar + 1;
      // Must come before the narrowing to int, which a count held at 2^40 would not survive.
      if (counts.bars > MAX_SONG_BARS)
        fail(placement.line, "the patterns last more than " + std::to_string(MAX_SONG_BARS) + " bars");
      const int bars = static_cast<int>(counts.bars);
      // The test for zero guards the remainder and the division below. A 4-bar chain fills 8 bars
      // in two passes; a 3-bar chain leaves 2 over and is refused.
      if (bars == 0 || range % bars != 0) {
        fail(placement.line,
             "the patterns last " + std::to_string(bars) + " bars, which do not fill bars " +
                 std::to_string(placement.firstBar) + "-" + std::to_string(placement.lastBar) +
                 " (" + std::to_string(range) + " bars) exactly");
      }
      // Every note starts an event: too many notes are refused before any is laid.
      notes = held(notes + range / bars * counts.notes);
      // Counts note-ons only. How many note-offs follow depends on overlaps, so the full number is
      // checked again after eventsOf.
      if (notes > MAX_TRACK_EVENTS)
        fail(track.line, "track " + std::to_string(i) + " has more than 65535 events");
    }
    for (const Placement& placement : track.placements) {
      // Each pass moves `bar` on by the chain's length. That length is not zero and divides the
      // range, so the loop ends exactly at lastBar.
      for (int bar = placement.firstBar - 1; bar < placement.lastBar;) {
        bar = expander.lay(placement.chain, bar, 0, placement.line);
      }
    }
    for (const NoteSpan& span : spans) {
      // A note may end exactly on the song's last tick boundary.
      if (span.end > songEnd) {
        fail(span.placementLine, "a note at bar " + barBeat(span.start) + " (pattern line " +
                                     std::to_string(span.patternLine) + ") ends at bar " +
                                     barBeat(span.end) + " (tick " + std::to_string(span.end) +
                                     "), after the end of the song (tick " +
                                     std::to_string(songEnd) + ")");
      }
    }
    warnOutsideNotes(track, spans, song.warnings);
    song.tracks[i] = eventsOf(spans);
    if (song.tracks[i].size() > 0xFFFF)
      fail(track.line, "track " + std::to_string(i) + " has more than 65535 events");
    uint32_t previous = 0;
    for (const SongEvent& event : song.tracks[i]) {
      // The first version stores the distance to the previous event, or to tick 0 for the first
      // one, in 16 bits. At 16 ticks per bar, a silence of 4096 bars is 65536 ticks and just too
      // long. The second version uses 32 bits.
      if (!moving && event.tick - previous > 0xFFFF) {
        fail(track.line, "track " + std::to_string(i) +
                             " has a gap of more than 65535 ticks before bar " +
                             barBeat(event.tick));
      }
      previous = event.tick;
    }
  }
  if (moving) compileMotion(source, clock, song);
  return song;
}

namespace {

// A 16-byte header and the tables of tempos, metres and tracks come first, so all counts precede
// the data they describe. Vectors per instrument must be as long as params, as compileSong leaves
// them.
std::vector<uint8_t> encodeMovingSong(const CompiledSong& song) {
  std::vector<uint8_t> out = {'v', '2'};
  putU16(out, 2);
  putU16(out, static_cast<uint32_t>(song.params.size()));
  putU16(out, song.ticksPerBeat);
  putU16(out, song.gain);
  putU16(out, static_cast<uint32_t>(song.tempos.size()));
  putU16(out, static_cast<uint32_t>(song.metres.size()));
  putU16(out, 0);
  for (const CompiledTempo& tempo : song.tempos) {
    putU32(out, tempo.tick);
    // 16 bits of hundredths reach up to 655.35 BPM.
    putU16(out, tempo.centiBpm);
    out.push_back(tempo.ramp ? 1 : 0);
    out.push_back(0);
  }
  for (const CompiledMetre& metre : song.metres) {
    putU32(out, metre.bar);
    out.push_back(static_cast<uint8_t>(metre.beats));
    out.push_back(static_cast<uint8_t>(metre.unit));
  }
  for (size_t i = 0; i < song.params.size(); ++i) {
    putU16(out, static_cast<uint32_t>(song.tracks[i].size()));
    putU16(out, static_cast<uint32_t>(song.points[i].size()));
    putU16(out, song.swing[i]);
    putU16(out, 0);
  }
  putMarker(out, "INST");
  for (const auto& params : song.params) out.insert(out.end(), params.begin(), params.end());
  putMarker(out, "SONG");
  for (const auto& track : song.tracks) {
    // Distances start over from tick 0 in each track: events at 0, 4 and 16 are stored as 0, 4 and
    // 12.
    uint32_t previous = 0;
    for (const SongEvent& event : track) {
      putU32(out, event.tick - previous);
      previous = event.tick;
      out.push_back(event.note);
      out.push_back(event.velocity);
      out.push_back(event.slideNote);
      // Fills the record to 10 bytes, with slideTicks at offset 8.
      out.push_back(0);
      putU16(out, event.slideTicks);
    }
  }
  putMarker(out, "AUTO");
  for (const auto& points : song.points) {
    for (const CompiledPoint& point : points) {
      // Automation ticks are absolute, unlike the distances stored for notes.
      putU32(out, point.tick);
      out.push_back(point.param);
      out.push_back(point.ramp ? 1 : 0);
      putU16(out, point.value);
    }
  }
  putMarker(out, "ENDS");
  return out;
}

}  // namespace

std::vector<uint8_t> encodeSong(const CompiledSong& song) {
  if (song.moving) return encodeMovingSong(song);
  std::vector<uint8_t> out;
  putU16(out, static_cast<uint32_t>(song.params.size()));
  putU16(out, static_cast<uint32_t>(song.tempo));
  for (const auto& track : song.tracks) putU16(out, static_cast<uint32_t>(track.size()));
  putMarker(out, "INST");
  for (const auto& params : song.params) out.insert(out.end(), params.begin(), params.end());
  putMarker(out, "SONG");
  for (const auto& track : song.tracks) {
    uint32_t previous = 0;
    for (const SongEvent& event : track) {
      putU16(out, event.tick - previous);  // compileSong keeps every gap within 16 bits
      previous = event.tick;
    }
    // Each track is three runs, not one record per event: 3 events take 6 bytes of distances, 3 of
    // notes and 3 of velocities. The count in the header tells where one run ends.
    for (const SongEvent& event : track) out.push_back(event.note);
    for (const SongEvent& event : track) out.push_back(event.velocity);
  }
  putMarker(out, "ENDS");
  return out;
}

namespace {

void appendArray(std::string& text, const std::string& name, const std::vector<uint8_t>& bytes) {
  text += "const uint8_t " + name + "[] = {\n";
  // The longest entry, " 255,", takes 6 bytes with its terminator.
  char number[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) text += "   ";
    std::snprintf(number, sizeof number, " %u,", static_cast<unsigned>(bytes[i]));
    text += number;
    // The last byte also ends its line, and a last byte that is the sixteenth of its row still
    // gets just one line break.
    if (i % 16 == 15 || i + 1 == bytes.size()) text += "\n";
  }
  text += "};\n\n";
  text += "const uint32_t " + name + "_SIZE = sizeof(" + name + ");\n";
}

}  // namespace

// The names go into the text unchanged, so `symbol` must be a valid identifier. The packed copy
// gets `symbol`_PACKED and `symbol`_PACKED_SIZE.
std::string songAsCpp(const std::vector<uint8_t>& bytes, const std::string& symbol,
                      const std::string& header, const std::string& sourceName) {
  std::string text;
  text +=
      "// Generated by tools/songtool from " + sourceName + "; edit the source, not this file.\n";
  text += "#include \"" + header + "\"\n\n";
  appendArray(text, symbol, bytes);
  text += "\n// The same stream packed, as the program carries it.\n";
  appendArray(text, symbol + "_PACKED", packSong(bytes));
  return text;
}
