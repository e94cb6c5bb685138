/*
 * Turns song text into a SongSource, one line at a time. parseSong numbers the lines, hands `#:
 * notes` comments to the Parser, then feeds it the line's words; the Parser treats them as a
 * statement, or as a line of the open patch, pattern or track until its `end`. A fault is thrown
 * as a SongError with a line number, while lesser ones gather as warnings in the song. Order
 * counts in the source: ticks precede patterns, a base patch precedes the patch built on it, and
 * tempo, metre and automation points run forward in time. The last functions write ticks and note
 * numbers as text.
 */
#include "song_source.h"

#include <sys/stat.h>

#include <cctype>
#include <sstream>
#include <tuple>

#include "param_values.h"
#include "player/moving_song_layout.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "tools/common/whole_file.h"

namespace {

// A modulation slot's source byte.
bool isModSource(int index) {
  for (int k = 0; k < MOD_SLOT_COUNT; ++k)
    if (index == modSource(k)) return true;
  return false;
}

// Does not return, so code after a failed check may rely on the check having held. The throw ends
// the parse at the first error, and no partial song is returned.
[[noreturn]] void fail(int line, const std::string& message) { throw SongError{line, message}; }

// A word starting with '#' begins a comment (so sharps such as F#5 stay notes).
std::vector<std::string> tokenize(const std::string& line) {
  // Extraction splits at any whitespace, so the carriage return of a CRLF line disappears here.
  std::istringstream in(line);
  std::vector<std::string> tokens;
  std::string token;
  while (in >> token && token[0] != '#') tokens.push_back(token);
  return tokens;
}

// Takes an optional sign and decimal digits, at most nine characters in all, so the result fits an
// int. `value` stays untouched on false.
bool parseInt(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  size_t start = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (start == text.size()) return false;
  long result = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    result = result * 10 + (text[i] - '0');
  }
  value = static_cast<int>(text[0] == '-' ? -result : result);
  return true;
}

// A number with at most two decimals, in hundredths ("112.5" gives 11250).
bool parseHundredths(const std::string& text, int& hundredths) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t whole = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    whole = whole * 10 + (text[at] - '0');
    if (whole > 100000000) return false;
  }
  int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int places = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++places) {
      // A third decimal is refused, not rounded.
      if (places == 2) return false;
      fraction = fraction * 10 + (text[at] - '0');
      ++digits;
    }
    // A single decimal counts tenths: "0.5" reads 5 and becomes 50 hundredths.
    if (places == 1) fraction *= 10;
  }
  // `digits` counts both sides of the point, so "5." and ".5" pass while "." and "-" do not.
  // Anything left after the number refuses it too.
  if (digits == 0 || at != text.size()) return false;
  const int64_t value = whole * 100 + fraction;
  hundredths = static_cast<int>(negative ? -value : value);
  return true;
}

// Both ends of the range are allowed. `what` begins the message, so it is worded as the subject of
// a sentence.
int expectInt(int line, const std::string& text, const char* what, int low, int high) {
  int value;
  if (!parseInt(text, value))
    fail(line, std::string(what) + " must be a whole number, not '" + text + "'");
  if (value < low || value > high) {
    fail(line, std::string(what) + " " + text + " is outside " + std::to_string(low) + ".." +
                   std::to_string(high));
  }
  return value;
}

int expectHundredths(int line, const std::string& text, const char* what, int low, int high) {
  // A whole number is read (and refused) as every whole number of the source.
  if (text.find('.') == std::string::npos) return expectInt(line, text, what, low, high) * 100;
  int value = 0;
  if (!parseHundredths(text, value) || value < low * 100 || value > high * 100)
    fail(line, std::string(what) + " '" + text + "' is not a number from " + std::to_string(low) +
                   " to " + std::to_string(high) + " with at most two decimals");
  return value;
}


// Signs, stars and dots are not allowed in a name, which lets parseRef cut a reference at those
// characters without ambiguity.
bool validName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// A note as a number (60) or a name with octave (C4 = 60, Eb3, F#5).
bool parseNote(const std::string& text, int& note) {
  // The range is not checked here, for a number or for a name; the callers hold the note to their
  // own limits.
  if (parseInt(text, note)) return true;
  static const int PITCH_CLASS[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  char letter =
      static_cast<char>(std::toupper(static_cast<unsigned char>(text.empty() ? 0 : text[0])));
  if (letter < 'A' || letter > 'G') return false;
  int value = PITCH_CLASS[letter - 'A'];
  size_t pos = 1;
  // The letter has been taken already, so a 'b' here is a flat: "bb3" is B flat, 58. An accidental
  // may cross the octave, as Cb4, which is 59.
  if (pos < text.size() && text[pos] == '#') {
    ++value;
    ++pos;
  } else if (pos < text.size() && text[pos] == 'b') {
    --value;
    ++pos;
  }
  int octave;
  if (!parseInt(text.substr(pos), octave)) return false;
  // C4 gives 12 * 5 + 0 = 60, and Eb3 gives 12 * 4 + 3 = 51.
  note = 12 * (octave + 1) + value;
  return true;
}

// Note 0 (C-1) is refused for playing, though a notes declaration may list it.
int expectNote(int line, const std::string& text) {
  int note;
  if (!parseNote(text, note))
    fail(line, "'" + text + "' is not a note (use a number or a name like C4, Eb3, F#5)");
  if (note < 1 || note > 127) fail(line, "note " + text + " is outside 1..127");
  return note;
}

// NAME[+T|-T][*K], or '.' (a one-bar rest) with an optional *K.
PatternRef parseRef(int line, const std::string& text) {
  PatternRef ref;
  std::string rest = text;
  // The repeat is cut off first, then the transposition, so that what remains is the bare name:
  // "NAME-5*2" gives repeat 2, transpose -5 and NAME.
  size_t star = rest.find('*');
  if (star != std::string::npos) {
    ref.repeat = expectInt(line, rest.substr(star + 1), "repeat count", 1, 10000);
    rest = rest.substr(0, star);
  }
  // A rest leaves with no name set. One with a transposition, as ".+3", goes on and fails the name
  // check.
  if (rest == ".") return ref;
  size_t sign = rest.find_first_of("+-");
  if (sign != std::string::npos) {
    // The sign stays in the substring, so the value comes out signed.
    ref.transpose = expectInt(line, rest.substr(sign), "transposition", -127, 127);
    rest = rest.substr(0, sign);
  }
  if (!validName(rest))
    fail(line, "'" + text + "' is not a pattern reference (NAME, NAME+3, NAME-5*2 or .)");
  ref.name = rest;
  return ref;
}

// `from` is the index of the first reference: 3 after `pattern NAME =`, 1 after a bar range.
std::vector<PatternRef> parseChain(int line, const std::vector<std::string>& tokens, size_t from) {
  if (from >= tokens.size()) fail(line, "expected at least one pattern");
  std::vector<PatternRef> chain;
  for (size_t i = from; i < tokens.size(); ++i) chain.push_back(parseRef(line, tokens[i]));
  return chain;
}

constexpr int LIBRARY_DEPTH = 8;  // library patches built on library patches, at most
// A patch file is a hundred-odd short lines; reading stops far past any of them, so a
// patch linked to an endless device costs no more than this.
constexpr size_t MAX_LIBRARY_PATCH_BYTES = size_t{1} << 20;
constexpr char LIBRARY_PREFIX[] = "library:";
// Semitones above the tonic; the minor scale is the natural minor.
constexpr int MAJOR_STEPS[] = {0, 2, 4, 5, 7, 9, 11};
constexpr int MINOR_STEPS[] = {0, 2, 3, 5, 7, 8, 10};

// "in KEY major|minor from LOW to HIGH", or notes; false when it is neither.
bool parseDeclaration(const std::string& text, NotesDeclaration& notes) {
  std::vector<std::string> words = tokenize(text);
  notes.text = text;
  if (!words.empty() && words[0] == "in") {
    // The key is a pitch name without octave. An appended "0" makes it a note parseNote can read,
    // and the modulo below drops the octave again.
    int tonic, low, high;
    if (words.size() != 7 || words[3] != "from" || words[5] != "to" ||
        (words[2] != "major" && words[2] != "minor") || !parseNote(words[1] + "0", tonic) ||
        !parseNote(words[4], low) || !parseNote(words[6], high))
      return false;
    // The loop is held to 0..127, the notes `allowed` is indexed by. In C major the tonic C0 is
    // 12, so D4 (62) matches step 2: 62 - 12 - 2 = 48, a multiple of 12. Adding 12 before the
    // second modulo keeps notes below the tonic from giving a negative remainder. A LOW above HIGH
    // marks no note.
    for (int note = low < 0 ? 0 : low; note <= high && note < 128; ++note)
      for (int step : words[2] == "major" ? MAJOR_STEPS : MINOR_STEPS)
        if (((note - tonic - step) % 12 + 12) % 12 == 0) notes.allowed[note] = true;
    return true;
  }
  if (words.empty()) return false;
  for (const std::string& word : words) {
    int note;
    if (!parseNote(word, note) || note < 0 || note > 127) return false;
    notes.allowed[note] = true;
  }
  return true;
}

// Fills the song it is given, by reference. Call line() for the lines in order, then finish(),
// which catches a block still open. Both the song and the options must outlive the parser.
class Parser {
 public:
  Parser(SongSource& song, const ParseOptions& options) : song_(song), options_(options) {}

  // A "#: notes" comment: it belongs to the next track statement.
  void notesComment(int number, const std::string& text) {
    NotesDeclaration notes;
    notes.line = number;
    // A comment cannot stop the song: one that is not understood becomes a warning and leaves an
    // earlier pending declaration in place.
    if (!parseDeclaration(text, notes)) {
      song_.warnings.push_back({number, "'#: notes " + text +
                                            "' is not understood (expected 'in KEY major|minor "
                                            "from LOW to HIGH' or notes)"});
      return;
    }
    // A later declaration before the next track replaces this one.
    pendingNotes_ = notes;
  }

  void line(int number, const std::vector<std::string>& tokens) {
    // Blank and comment lines arrive empty and are skipped inside blocks as well as between them.
    if (tokens.empty()) return;
    // Tested ahead of the block's own parser, so `end` closes any kind of block and is not taken
    // for a parameter, tick or bar range.
    if (tokens[0] == "end") {
      if (block_ == Block::None) fail(number, "'end' without an open patch, pattern or track");
      if (tokens.size() != 1) fail(number, "'end' takes nothing after it");
      block_ = Block::None;
      return;
    }
    // No line of a block starts with a statement's word: one that does opens a block
    // while the last is still open, and the fault is that block's missing 'end'.
    if (block_ != Block::None && opensBlock(tokens[0]))
      fail(blockLine_, std::string(blockWord(block_)) + " opened here has no 'end' (line " +
                           std::to_string(number) + " starts a " + tokens[0] + ")");
    switch (block_) {
      case Block::None:
        statement(number, tokens);
        break;
      case Block::Patch:
        patchLine(number, tokens);
        break;
      case Block::Pattern:
        noteLine(number, tokens);
        break;
      case Block::Track:
        placementLine(number, tokens);
        break;
    }
  }

  // Call after the last line. The error points at the line that opened the block, where the
  // missing `end` is easier to trace than at the end of the text.
  void finish() {
    if (block_ != Block::None)
      fail(blockLine_, std::string(blockWord(block_)) + " opened here has no 'end'");
  }

 private:
  enum class Block { None, Patch, Pattern, Track };

  void statement(int number, const std::vector<std::string>& tokens) {
    const std::string& word = tokens[0];
    if (word == "tempo") {
      tempoStatement(number, tokens);
    } else if (word == "ticks") {
      if (tokens.size() != 2) fail(number, "expected 'ticks PER_BEAT'");
      // The line fields double as "already given" flags: lines count from 1, so 0 means the
      // statement has not been seen.
      if (song_.ticksLine) fail(number, "ticks given twice");
      // Note ticks are checked against the ticks per beat as each pattern is read; a later change
      // would leave those checks made with the old value.
      if (!song_.patterns.empty()) fail(number, "'ticks' must come before the first pattern");
      song_.ticksPerBeat = expectInt(number, tokens[1], "ticks per beat", 1, static_cast<int>(MOVING_TICKS_PER_BEAT_MAX));
      song_.ticksLine = number;
    } else if (word == "time") {
      // time BEATS/UNIT [from BAR]
      if (tokens.size() != 2 && !(tokens.size() == 4 && tokens[2] == "from"))
        fail(number, "expected 'time BEATS/UNIT [from BAR]'");
      // Without `from` the metre starts at bar 1, so it passes the order check as the first `time`
      // statement alone. If the first one names a later bar, as `time 7/8 from 5`, the list
      // becomes 4/4 at bar 1 and 7/8 at bar 5, so its first entry starts at bar 1 in either case.
      MetreSource metre = {tokens.size() == 4 ? expectInt(number, tokens[3], "bar", 1, 65535) : 1, 0, 0, number};
      metreOf(number, tokens[1], metre.beats, metre.unit);
      // Before the first one named, bars are 4/4.
      if (song_.metres.empty() && metre.bar != 1) song_.metres.push_back({1, 4, 4, number});
      if (!song_.metres.empty() && metre.bar <= song_.metres.back().bar)
        fail(number, "time signatures follow each other by bar");
      song_.metres.push_back(metre);
    } else if (word == "gain") {
      if (tokens.size() != 2) fail(number, "expected 'gain FACTOR'");
      if (song_.gainLine) fail(number, "gain given twice");
      // Hundredths times ten are thousandths: `gain 1.25` reads as 125 and is kept as 1250.
      song_.gain = expectHundredths(number, tokens[1], "gain", 0, 4) * 10;
      song_.gainLine = number;
    } else if (word == "bars") {
      if (tokens.size() != 2) fail(number, "expected 'bars COUNT'");
      if (song_.barsLine) fail(number, "bars given twice");
      song_.bars = expectInt(number, tokens[1], "bar count", 1, 65535 * 16 / TICKS_PER_BAR);
      song_.barsLine = number;
    } else if (word == "patch") {
      // patch INDEX [NAME] [from BASE]
      size_t fromAt = tokens.size() >= 4 && tokens[tokens.size() - 2] == "from" ? tokens.size() - 2 : 0;
      // `named` counts the words before the base. `patch 3 BASS from neutral` has `from` at word
      // 3, so three words are named and the last is the name; `patch 3 from neutral` leaves two,
      // and the name stays empty. A zero `fromAt` means no base, since word 0 is `patch`.
      size_t named = fromAt ? fromAt : tokens.size();
      if (tokens.size() < 2 || named > 3) fail(number, "expected 'patch INDEX [NAME] [from BASE]'");
      int index = expectInt(number, tokens[1], "patch index", 0, MAX_SONG_INSTRUMENTS - 1);
      Patch& patch = song_.patches[index];
      if (patch.defined)
        fail(number, "patch " + tokens[1] + " defined twice (first on line " +
                         std::to_string(patch.line) + ")");
      patch.defined = true;
      patch.line = number;
      patch.name = named == 3 ? tokens[2] : "";
      // The base fills the parameters before the block's own lines are read, so those lines
      // override it. Parameters from the base do not count as given: seenParams_ starts clear for
      // this block, and a library patch keeps a list of its own.
      if (fromAt) baseOf(number, tokens[fromAt + 1], patch, 0);
      for (bool& seen : seenParams_) seen = false;
      open(Block::Patch, number);
      patch_ = &patch;
    } else if (word == "pattern") {
      patternStatement(number, tokens);
    } else if (word == "track") {
      if (tokens.size() < 2 || tokens.size() > 3) fail(number, "expected 'track INDEX [NAME]'");
      int index = expectInt(number, tokens[1], "track index", 0, MAX_SONG_INSTRUMENTS - 1);
      TrackSource& track = song_.tracks[index];
      if (track.defined)
        fail(number, "track " + tokens[1] + " defined twice (first on line " +
                         std::to_string(track.line) + ")");
      track.defined = true;
      track.line = number;
      track.name = tokens.size() == 3 ? tokens[2] : "";
      track.notes = pendingNotes_;
      // The declaration is used up by this track; without the reset the next track would inherit
      // it.
      pendingNotes_ = NotesDeclaration();
      open(Block::Track, number);
      track_ = &track;
    } else {
      fail(number,
           "unknown statement '" + word +
               "' (expected tempo, ticks, time, gain, bars, patch, pattern or track)");
    }
  }

  // BAR[:BEAT[:TICK]], as an automation point or a tempo point takes it: bar and beat
  // from 1, the tick within the beat from 0 (at most `lastTick`).
  void positionOf(int number, const std::string& at, int lastTick, int& bar, int& beat, int& tick) {
    // Without a colon `first` is npos, and substr then takes the whole text as the bar. "5:3:12"
    // has its colons at 1 and 3 and gives bar 5, beat 3, tick 12. The beat is held to 255, the
    // most metreOf accepts, not to the metre of that bar.
    const size_t first = at.find(':');
    const size_t second = first == std::string::npos ? first : at.find(':', first + 1);
    bar = expectInt(number, at.substr(0, first), "bar", 1, 65535);
    beat = 1;
    tick = 0;
    if (first != std::string::npos)
      beat = expectInt(number, at.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1), "beat", 1, 255);
    if (second != std::string::npos) tick = expectInt(number, at.substr(second + 1), "tick", 0, lastTick);
  }

  // tempo BPM [at BAR[:BEAT[:TICK]]] [ramp]
  void tempoStatement(int number, const std::vector<std::string>& tokens) {
    // Counts the words understood so far. Each optional part moves it on, and a word left over at
    // the end fails the final count, which also refuses `ramp` before `at`.
    size_t used = 2;
    TempoSource tempo = {1, 1, 0, 0, false, number};
    if (tokens.size() < 2) fail(number, "expected 'tempo BPM [at BAR[:BEAT[:TICK]]] [ramp]'");
    tempo.centiBpm = expectHundredths(number, tokens[1], "tempo", 1, 65535);
    if (tokens.size() > used + 1 && tokens[used] == "at") {
      // The song's ticks per beat may come later: the compiler holds the tick to them.
      positionOf(number, tokens[used + 1], static_cast<int>(MOVING_TICKS_PER_BEAT_MAX) - 1, tempo.bar, tempo.beat, tempo.tick);
      used += 2;
    }
    if (tokens.size() > used && tokens[used] == "ramp") {
      tempo.ramp = true;
      ++used;
    }
    if (tokens.size() != used) fail(number, "expected 'tempo BPM [at BAR[:BEAT[:TICK]]] [ramp]'");
    // Tuples compare bar first, then beat, then tick, so positions can be ordered without turning
    // them into song ticks, which would need the metres.
    const auto at = [](const TempoSource& t) { return std::make_tuple(t.bar, t.beat, t.tick); };
    // The first point must lie at 1:1:0, left out or written. Later ones must be strictly after
    // the last, so two tempos cannot share a position.
    if (song_.tempos.empty() ? at(tempo) != std::make_tuple(1, 1, 0) : at(tempo) <= at(song_.tempos.back()))
      fail(number, song_.tempos.empty() ? "the first tempo is the song's start: no 'at'"
                                        : "tempo points must follow each other in time");
    if (song_.tempos.empty()) {
      // The first tempo is also kept as whole BPM with the fraction dropped: 11250 gives 112. The
      // exact value stays in the list of tempos.
      song_.tempo = tempo.centiBpm / 100;
      song_.tempoLine = number;
    }
    song_.tempos.push_back(tempo);
  }

  // BEATS/UNIT: beats from 1, a unit that is a power of two.
  void metreOf(int number, const std::string& text, int& beats, int& unit) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) fail(number, "expected a time signature BEATS/UNIT, as 7/8");
    beats = expectInt(number, text.substr(0, slash), "beats per bar", 1, 255);
    unit = expectInt(number, text.substr(slash + 1), "beat unit", 1, 128);
    // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4 and is refused.
    if ((unit & (unit - 1)) != 0) fail(number, "the beat unit " + text.substr(slash + 1) + " is no power of two");
  }

  // The ticks of one bar of a pattern: its own metre's, or the song's first.
  int barTicksOf(const Pattern& pattern) const {
    // A beatsPerBar of 0 means the pattern named no metre. The unit plays no part, as a beat is
    // one unit long: 7/8 at 24 ticks per beat makes 168 ticks.
    const int beats = pattern.beatsPerBar ? pattern.beatsPerBar
                                          : (song_.metres.empty() ? 4 : song_.metres[0].beats);
    return beats * song_.ticksPerBeat;
  }

  void patternStatement(int number, const std::vector<std::string>& tokens) {
    if (tokens.size() < 3)
      fail(number, "expected 'pattern NAME BARS' or 'pattern NAME = PATTERN ...'");
    const std::string& name = tokens[1];
    if (!validName(name)) fail(number, "'" + name + "' is not a pattern name (letters, digits, _)");
    auto existing = song_.patterns.find(name);
    if (existing != song_.patterns.end()) {
      fail(number, "pattern '" + name + "' defined twice (first on line " +
                       std::to_string(existing->second.line) + ")");
    }
    Pattern pattern;
    pattern.line = number;
    // A chain is complete on its own line: it opens no block and takes no `end`. Its references
    // are not looked up here, so a name is checked for its form alone.
    if (tokens[2] == "=") {
      pattern.isChain = true;
      pattern.chain = parseChain(number, tokens, 3);
      song_.patterns[name] = pattern;
      return;
    }
    if (tokens.size() != 3 && !(tokens.size() == 5 && tokens[3] == "in"))
      fail(number, "expected 'pattern NAME BARS [in BEATS/UNIT]'");
    pattern.bars = expectInt(number, tokens[2], "pattern length in bars", 1, 4096);
    if (tokens.size() == 5) {
      // The unit is checked as part of the metre and then dropped; the pattern keeps its beats per
      // bar.
      int unit = 0;
      metreOf(number, tokens[4], pattern.beatsPerBar, unit);
    }
    // Stored before its notes are read, as noteLine adds them through this pointer. No other
    // pattern can enter the map until the block's `end`.
    pattern_ = &(song_.patterns[name] = pattern);
    open(Block::Pattern, number);
  }

  // The reason from setParam becomes an error on this line; libraryPatch wraps the same reason
  // with the file's path and line instead.
  void patchLine(int number, const std::vector<std::string>& tokens) {
    std::string problem;
    if (!setParam(number, tokens, patch_->params, seenParams_, problem)) fail(number, problem);
  }

  // PARAMETER VALUE, or PARAMETER NUMBER UNIT; false with the reason when it is neither.
  bool setParam(int number, const std::vector<std::string>& tokens, uint8_t* params, bool* seen,
                std::string& problem) {
    if (tokens.size() != 2 && tokens.size() != 3) {
      problem = "expected 'PARAMETER VALUE' inside a patch";
      return false;
    }
    int index = paramIndex(tokens[0].c_str());
    if (index < 0) {
      problem = "unknown parameter '" + tokens[0] + "'";
      return false;
    }
    // `seen` belongs to the caller, so a repeat is refused within one patch block or one library
    // file, while overriding a value from a base is allowed.
    if (seen[index]) {
      problem = "parameter " + tokens[0] + " given twice in this patch";
      return false;
    }
    seen[index] = true;
    // Two words are joined by one space, the form compileParamValue takes for a number and its
    // unit.
    std::string text = tokens.size() == 3 ? tokens[1] + " " + tokens[2] : tokens[1];
    CompiledValue value;
    if (!compileParamValue(index, text, value, problem)) return false;
    if (!value.warning.empty()) song_.warnings.push_back({number, value.warning});
    // Keeps the first line on which a modulation source is set to VELOCITY or KEY. For a setting
    // inside a library patch, `number` is the song line that names the base.
    if ((text == "VELOCITY" || text == "KEY") && isModSource(index) && song_.noteSourcesLine == 0)
      song_.noteSourcesLine = number;
    params[index] = value.byte;
    return true;
  }

  // Fills the patch from its base: neutral, a library patch or an earlier patch.
  void baseOf(int number, const std::string& base, Patch& patch, int depth) {
    // Tested before the patch names, so `neutral` means this even where a patch has that name.
    if (base == "neutral") {
      for (int i = 0; i < PATCH_PARAM_COUNT; ++i) patch.params[i] = paramMeaning(i).neutralByte;
      return;
    }
    // A search back from position 0 can match at the start alone, which makes this a prefix test.
    if (base.rfind(LIBRARY_PREFIX, 0) == 0) {
      // sizeof counts the closing null as well, so one less is the length of the prefix: 8.
      libraryPatch(number, base.substr(sizeof LIBRARY_PREFIX - 1), patch, depth);
      return;
    }
    // The patch being filled is already marked as defined, so it has to be excluded by address.
    // Names may repeat; the lowest index with the name is taken. The bytes are copied, and the
    // earlier block is closed by then, so the base is complete.
    for (const Patch& other : song_.patches) {
      if (other.defined && &other != &patch && !other.name.empty() && other.name == base &&
          other.line < number) {
        for (int i = 0; i < PATCH_PARAM_COUNT; ++i) patch.params[i] = other.params[i];
        return;
      }
    }
    fail(number, "no patch named '" + base +
                     "' before this line (a base is neutral, library:NAME or an earlier patch)");
  }

  // A library file NAME.patch: PARAMETER VALUE lines, first a `from BASE` line if any.
  void libraryPatch(int number, const std::string& name, Patch& patch, int depth) {
    // The name becomes part of a path below; the check keeps slashes and dots out of it.
    if (!validName(name)) fail(number, "'" + name + "' is not a library patch name");
    // Depth is 0 for a base named in the song and grows by one with each `from` inside a library
    // file. Two files that name each other would recurse without end but for this limit.
    if (depth >= LIBRARY_DEPTH)
      fail(number, "library patch '" + name + "' builds on itself (more than " +
                       std::to_string(LIBRARY_DEPTH) + " bases deep)");
    std::string path;
    std::vector<uint8_t> content;
    bool found = false;
    // The folders are tried in order and the first that has the file wins, so an earlier folder
    // can override a patch of a later one.
    for (const std::string& folder : options_.libraryFolders) {
      path = folder + "/" + name + ".patch";
      struct stat entry;
      if (stat(path.c_str(), &entry) != 0) continue;
      // A patch that is there but cannot be read whole is that patch's fault, not a
      // reason to look further.
      std::string problem;
      if (!readBoundedFile(path, MAX_LIBRARY_PATCH_BYTES, "a library patch", content, problem))
        fail(number, "library patch '" + name + "': " + problem);
      found = true;
      break;
    }
    std::istringstream in(std::string(content.begin(), content.end()));
    if (!found) {
      std::string where;
      for (const std::string& folder : options_.libraryFolders) where += (where.empty() ? "" : ", ") + folder;
      fail(number, "no library patch '" + name + "' (looked in " +
                       (where.empty() ? std::string("no folder") : where) + ")");
    }
    bool seen[PATCH_PARAM_COUNT] = {};
    // Without a `from` line, parameters the file does not give are byte 0, not their neutral byte.
    for (int i = 0; i < PATCH_PARAM_COUNT; ++i) patch.params[i] = 0;
    std::string raw, problem;
    bool first = true;
    for (int fileLine = 1; std::getline(in, raw); ++fileLine) {
      std::vector<std::string> tokens = tokenize(raw);
      if (tokens.empty()) continue;
      // The error is placed on the song's line, since that is the text being compiled; the library
      // file's path and line go into the message.
      auto failHere = [&](const std::string& message) {
        fail(number, "library patch '" + name + "' (" + path + ":" + std::to_string(fileLine) +
                         "): " + message);
      };
      if (tokens[0] == "from") {
        // A base overwrites the whole patch, so it may not follow a parameter line, whose value
        // would be lost. `first` drops after the first line that has words; comments and blank
        // lines may come before.
        if (!first || tokens.size() != 2) failHere("'from BASE' must come first, once");
        baseOf(number, tokens[1], patch, depth + 1);
      } else if (!setParam(number, tokens, patch.params, seen, problem)) {
        failHere(problem);
      }
      first = false;
    }
  }

  // TICK NOTE[,NOTE...] LENGTH VELOCITY [slide NOTE TICKS]
  void noteLine(int number, const std::vector<std::string>& tokens) {
    if (tokens.size() != 4 && !(tokens.size() == 7 && tokens[4] == "slide"))
      fail(number, "expected 'TICK NOTE[,NOTE...] LENGTH VELOCITY [slide NOTE TICKS]' inside a pattern");
    // Zero ticks stand for no slide, as a written slide lasts at least 1.
    int slideNote = 0;
    int slideTicks = 0;
    if (tokens.size() == 7) {
      slideNote = expectNote(number, tokens[5]);
      slideTicks = expectInt(number, tokens[6], "slide ticks", 1, 65535);
    }
    // Ticks count from the pattern's start: 2 bars of 4 beats at 24 ticks make 192, so a note may
    // start at 0..191. Its length is not held to the pattern's end.
    int ticks = pattern_->bars * barTicksOf(*pattern_);
    int tick = expectInt(number, tokens[0], "tick", 0, ticks - 1);
    int length = expectInt(number, tokens[2], "length", 1, 65535);
    int velocity = expectInt(number, tokens[3], "velocity", 1, 255);
    std::string notes = tokens[1];
    size_t start = 0;
    // A chord becomes separate notes: "C4,E4,G4" adds three with the same tick, length, velocity
    // and slide. An empty item, as after a trailing comma, reaches expectNote and is refused
    // there.
    while (true) {
      size_t comma = notes.find(',', start);
      std::string item =
          notes.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      pattern_->notes.push_back({tick, expectNote(number, item), length, velocity, number, slideNote, slideTicks});
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  // swing AMOUNT, or auto PARAMETER BAR[:BEAT[:TICK]] VALUE [ramp]
  bool trackSetting(int number, const std::vector<std::string>& tokens) {
    if (tokens[0] == "swing") {
      if (tokens.size() != 2) fail(number, "expected 'swing AMOUNT' (0 .. 0.75)");
      if (track_->swingLine) fail(number, "swing given twice in this track");
      int swing = 0;
      if (!parseHundredths(tokens[1], swing) || swing < 0 || swing > 75)
        fail(number, "swing '" + tokens[1] + "' is not an amount from 0 to 0.75 with at most two decimals");
      // Kept in thousandths: 0.33 reads as 33 and becomes 330.
      track_->swing = swing * 10;
      // With an odd count the middle of a beat falls on no whole tick. A swing of 0 moves nothing
      // and passes with any count.
      if (track_->swing != 0 && song_.ticksPerBeat % 2 != 0)
        fail(number, "swing needs an even count of ticks per beat");
      track_->swingLine = number;
      return true;
    }
    // False hands the line back to placementLine, which reads it as a bar range.
    if (tokens[0] != "auto") return false;
    if (tokens.size() != 4 && !(tokens.size() == 5 && tokens[4] == "ramp"))
      fail(number, "expected 'auto PARAMETER BAR[:BEAT[:TICK]] VALUE [ramp]'");
    AutomationSource point = {paramIndex(tokens[1].c_str()), 1, 1, 0, 0, tokens.size() == 5, number};
    if (point.param < 0) fail(number, "unknown parameter '" + tokens[1] + "'");
    for (int unused : UNUSED_PARAMS)
      if (point.param == unused) fail(number, "parameter " + tokens[1] + " has no use to automate");
    // Here the tick is held to the song's own ticks per beat at once, unlike that of a tempo
    // point.
    positionOf(number, tokens[2], song_.ticksPerBeat - 1, point.bar, point.beat, point.tick);
    if (paramChoices(point.param) != nullptr && point.ramp)
      fail(number, "parameter " + tokens[1] + " is a choice: it changes by steps only, no ramp");
    // A byte with up to two decimals (finer than a byte), or any value a patch takes.
    int hundredths = 0;
    // A plain number is tried first and means a byte, not a quantity: "64.5" is kept as 6450. Text
    // with a unit or a symbol fails this test and goes to compileParamValue.
    if (parseHundredths(tokens[3], hundredths)) {
      if (hundredths < 0 || hundredths > MAX_PARAM_BYTE * 100)
        fail(number, "value " + tokens[3] + " is outside 0..100");
      point.value = hundredths;
    } else {
      CompiledValue value;
      std::string problem;
      if (!compileParamValue(point.param, tokens[3], value, problem)) fail(number, problem);
      // Scaled to hundredths of a byte to match the other branch: byte 40 is kept as 4000.
      point.value = value.byte * 100;
    }
    if (!track_->automation.empty()) {
      const AutomationSource& last = track_->automation.back();
      // Points at the same position are accepted, unlike tempo points. The order is checked over
      // the track's single list, so points of different parameters must follow each other too.
      if (std::make_tuple(point.bar, point.beat, point.tick) < std::make_tuple(last.bar, last.beat, last.tick))
        fail(number, "automation points out of order: each comes at or after the one before");
    }
    track_->automation.push_back(point);
    return true;
  }

  // FIRST[-LAST] PATTERN ...
  void placementLine(int number, const std::vector<std::string>& tokens) {
    // Settings are tried first; a line that starts with neither `swing` nor `auto` is a placement.
    if (trackSetting(number, tokens)) return;
    Placement placement;
    placement.line = number;
    const std::string& range = tokens[0];
    // "5-8" covers bars 5 to 8, both included, and "5" that bar alone. A leading dash leaves the
    // first bar empty, which expectInt refuses.
    size_t dash = range.find('-');
    placement.firstBar = expectInt(number, range.substr(0, dash), "first bar", 1, 65535);
    placement.lastBar = dash == std::string::npos
                            ? placement.firstBar
                            : expectInt(number, range.substr(dash + 1), "last bar", 1, 65535);
    if (placement.lastBar < placement.firstBar)
      fail(number, "bar range " + range + " runs backwards");
    placement.chain = parseChain(number, tokens, 1);
    track_->placements.push_back(placement);
  }

  // The first word decides, so a chain definition inside an open block is reported as a missing
  // `end` too, though a chain opens no block itself.
  static bool opensBlock(const std::string& word) {
    return word == "patch" || word == "pattern" || word == "track";
  }

  static const char* blockWord(Block block) {
    switch (block) {
      case Block::Patch:
        return "patch";
      case Block::Pattern:
        return "pattern";
      case Block::Track:
        return "track";
      case Block::None:
        break;
    }
    return "block";
  }

  // The caller must also set the patch_, pattern_ or track_ that goes with the block, as the line
  // methods use it without a check.
  void open(Block block, int number) {
    block_ = block;
    blockLine_ = number;
  }

  SongSource& song_;
  const ParseOptions& options_;
  NotesDeclaration pendingNotes_;
  Block block_ = Block::None;
  int blockLine_ = 0;
  // These point into song_ and are not cleared at `end`, so each is meaningful only while block_
  // names its kind.
  Patch* patch_ = nullptr;
  Pattern* pattern_ = nullptr;
  TrackSource* track_ = nullptr;
  bool seenParams_[PATCH_PARAM_COUNT] = {};
};

}  // namespace

// Throws SongError at the first fault; otherwise the song comes back with its warnings in it.
SongSource parseSong(const std::string& text, const ParseOptions& options) {
  SongSource song;
  Parser parser(song, options);
  // A byte-order mark before the first line, as some editors save UTF-8, is no part of
  // it (the page's text decoder drops it too).
  static const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";
  // A text shorter than the mark compares as different and is read as it is.
  std::istringstream in(text.compare(0, BYTE_ORDER_MARK.size(), BYTE_ORDER_MARK) == 0
                            ? text.substr(BYTE_ORDER_MARK.size())
                            : text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    size_t start = raw.find_first_not_of(" \t");
    static const std::string NOTES = "#: notes ";
    // The marker counts only at the start of a line, after any indent. The same line then goes on
    // to line(), where tokenize sees the '#' and yields no words.
    if (start != std::string::npos && raw.compare(start, NOTES.size(), NOTES) == 0) {
      std::string rest = raw.substr(start + NOTES.size());
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
      parser.notesComment(number, rest);
    }
    parser.line(number, tokenize(raw));
  }
  parser.finish();
  return song;
}

// The tick is left out on the beat itself and otherwise counted from 1 after a dot: tick 6 of beat
// 2 in bar 3 is "3:2.7". The source's own positions use a colon and count ticks from 0.
std::string barBeat(uint32_t tick) {
  const BarBeatTick at = barBeatTickOf(tick);
  std::string text = std::to_string(at.bar) + ":" + std::to_string(at.beat);
  if (at.tick) text.append(".").append(std::to_string(at.tick + 1));
  return text;
}

// 60 gives 60 % 12 = 0 and 60 / 12 - 1 = 4, so "C4". parseNote reads these spellings back. The
// note must not be negative, as the remainder would index before the table.
std::string noteName(int note) {
  static const char* const NAMES[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  return NAMES[note % 12] + std::to_string(note / 12 - 1);
}
