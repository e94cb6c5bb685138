#include "param_values.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

// Beyond this share of the asked quantity the nearest byte earns a warning.
constexpr double CLOSE_ENOUGH = 0.05;

// The byte nearest to the middle of the range that decodes to `choice`; -1 when none.
int byteForChoice(int choice, float steps) {
  int best = -1;
  // The aim point on the byte scale: with a top byte of 100 and 8 steps, choice 2 aims at 25.
  float ideal = static_cast<float>(choice) * static_cast<float>(STORED_BYTE_MAX) / steps;
  for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
    // Decoding each candidate means the result is sure to read back as this choice, however
    // decodeChoice rounds.
    if (decodeChoice(storedValue(byte), steps) != choice) continue;
    if (best < 0 || std::fabs(byte - ideal) < std::fabs(best - ideal)) best = byte;
  }
  return best;
}

// The pattern must take exactly one double. Text past 63 characters is cut off rather than
// overrunning the buffer.
std::string printed(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Enough digits that every byte's quantity reads back to that byte.
std::string number(double value) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return printed("%.5g", value);
}

// "8 voices", "1 voice", "1 copy"; a noun without a plural goes first: "row 2".
std::string countText(const std::string& noun, double count) {
  std::string number = printed("%.0f", count);
  // The noun must not be empty, since back() reads its last character. A final 's' is what marks
  // it as a plural.
  if (noun.back() != 's') return noun + " " + number;
  if (count != 1.0) return number + " " + noun;
  // "copies" loses "ies" and gains "y", giving "1 copy"; other plurals just drop the 's', so
  // "voices" gives "1 voice".
  if (noun.size() > 3 && noun.compare(noun.size() - 3, 3, "ies") == 0)
    return number + " " + noun.substr(0, noun.size() - 3) + "y";
  return number + " " + noun.substr(0, noun.size() - 1);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A decimal number at the start of `text`; the rest is left in `rest`. The number may
// be infinite ("-inf", as a gain of nothing reads in dB) or not a number: the caller
// decides. One too large for a double reads as the largest, keeping its sign: it is a
// huge quantity, not an infinite one.
bool leadingNumber(const std::string& text, double& value, std::string& rest) {
  const char* start = text.c_str();
  char* end = nullptr;
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' ||
                        text[0] == '+' || text[0] == '.'))
    return false;
  errno = 0;
  value = std::strtod(start, &end);
  if (end == start) return false;
  if (errno == ERANGE && std::isinf(value)) value = std::copysign(DBL_MAX, value);
  rest = text.substr(static_cast<size_t>(end - start));
  return true;
}

// A quantity in a larger unit, in the parameter's own: one that overflows stays huge.
double scaled(double quantity, double factor) {
  double value = quantity * factor;
  return std::isfinite(quantity) && !std::isfinite(value) ? std::copysign(DBL_MAX, value) : value;
}

bool stripSpace(std::string& text) {
  while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return true;
}

// The asked quantity in the parameter's unit, from the words after the number.
bool quantityOf(int index, const std::string& text, double& quantity) {
  const ParamMeaning& meaning = paramMeaning(index);
  std::string word = lower(text);
  if (meaning.unit == ParamUnit::PAN) {
    if (word == "center" || word == "centre") {
      quantity = 0;
      return true;
    }
    if (word == "left" || word == "right") {
      quantity = word == "left" ? -100 : 100;
      return true;
    }
    if ((word[0] == 'l' || word[0] == 'r') && word.size() > 1) {
      std::string rest;
      double amount;
      if (!leadingNumber(word.substr(1), amount, rest) || !rest.empty() || amount < 0) return false;
      quantity = word[0] == 'l' ? -amount : amount;
      return true;
    }
    return false;
  }
  if (meaning.unit == ParamUnit::FACTOR && !word.empty() && word[0] == 'x') {
    std::string rest;
    return leadingNumber(word.substr(1), quantity, rest) && rest.empty();
  }
  if (index == OSC_FIXED_FREQ && word == "off") {
    quantity = 0;
    return true;
  }
  if (meaning.unit == ParamUnit::COUNT && std::string(meaning.counted).back() != 's') {
    std::string noun = meaning.counted, rest;
    if (word.compare(0, noun.size(), noun) != 0) return false;
    std::string tail = word.substr(noun.size());
    stripSpace(tail);
    return leadingNumber(tail, quantity, rest) && rest.empty();
  }
  std::string unit;
  if (!leadingNumber(word, quantity, unit)) return false;
  stripSpace(unit);
  switch (meaning.unit) {
    case ParamUnit::HERTZ:
      if (unit == "khz") quantity = scaled(quantity, 1000);
      return unit == "hz" || unit == "khz";
    case ParamUnit::MILLISECONDS:
      if (unit == "s") quantity = scaled(quantity, 1000);
      return unit == "ms" || unit == "s";
    case ParamUnit::SEMITONES:
      if (unit == "oct" || unit == "octaves" || unit == "octave") quantity = scaled(quantity, 12);
      return unit == "st" || unit == "oct" || unit == "octave" || unit == "octaves";
    case ParamUnit::DECIBELS:
      return unit == "db";
    case ParamUnit::FACTOR:
      return unit == "x";
    case ParamUnit::COUNT: {
      std::string noun = meaning.counted;
      for (double one : {1.0, 2.0}) {
        std::string written = countText(noun, one);
        std::string word = written.substr(written.find(' ') + 1);
        if (noun.back() == 's' && unit == word) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// Units where any difference from the asked value is reported, with no CLOSE_ENOUGH tolerance.
bool exactUnit(ParamUnit unit) {
  return unit == ParamUnit::COUNT || unit == ParamUnit::SEMITONES;
}

// How far a byte's quantity is from the asked one, relative to the asked one; gains in
// decibels are compared as gains.
double relativeMiss(ParamUnit unit, double asked, double got) {
  // As gains, minus infinity becomes 0 and can be compared. Asking -6 dB and getting -6.5 dB is a
  // miss of about 5.6 percent, which is over the limit.
  if (unit == ParamUnit::DECIBELS) {
    asked = std::pow(10.0, asked / 20.0);
    got = std::pow(10.0, got / 20.0);
  }
  // Equality comes first so that zero asked and zero given is no miss, rather than a division by
  // zero.
  if (asked == got) return 0.0;
  // Pan is measured against the full side width of 100, because its centre is 0 and a relative
  // share would have no base there.
  if (unit == ParamUnit::PAN) return std::fabs(got - asked) / 100.0;
  return asked == 0.0 ? INFINITY : std::fabs(got - asked) / std::fabs(asked);
}

}  // namespace

// Leaves `byte` untouched when it returns false, so the caller can go on to try the text as a
// quantity.
bool symbolicParamByte(int index, const std::string& symbol, uint8_t& byte) {
  const ParamChoices* choices = paramChoices(index);
  if (!choices) return false;
  // A step count of zero marks a switch, which has ON and OFF instead of a list of names.
  if (choices->steps == 0.0f) {
    if (symbol == "ON")
      byte = SWITCH_ON_BYTE;
    else if (symbol == "OFF")
      byte = SWITCH_OFF_BYTE;
    else
      return false;
    return true;
  }
  for (int choice = 0; choice < choices->count; ++choice) {
    if (symbol != choices->names[choice]) continue;
    int found = byteForChoice(choice, choices->steps);
    // A listed name that no byte decodes to is refused like an unknown one.
    if (found < 0) return false;
    byte = static_cast<uint8_t>(found);
    return true;
  }
  return false;
}

std::string paramSymbols(int index) {
  const ParamChoices* choices = paramChoices(index);
  if (!choices) return "";
  if (choices->steps == 0.0f) return "ON, OFF";
  std::string list;
  for (int choice = 0; choice < choices->count; ++choice) {
    if (choice) list += ", ";
    list += choices->names[choice];
  }
  return list;
}

std::string formatQuantity(int index, int byte) {
  const ParamMeaning& meaning = paramMeaning(index);
  const double q = paramQuantity(index, byte);
  switch (meaning.unit) {
    case ParamUnit::PLAIN:
      return printed("%.4g", q);
    case ParamUnit::HERTZ:
      // Zero is written as the word quantityOf takes back for this parameter.
      if (q == 0.0 && index == OSC_FIXED_FREQ) return "off";
      return number(q) + " Hz";
    case ParamUnit::MILLISECONDS:
      return number(q) + " ms";
    case ParamUnit::SEMITONES:
      return printed("%+.0f st", q);
    case ParamUnit::DECIBELS:
      {
      // Only the plus has to be added; number() already writes the minus, including for "-inf".
      std::string text = q > 0 ? "+" : "";
      return text.append(number(q)).append(" dB");
    }
    case ParamUnit::FACTOR:
      return std::string("x").append(number(q));
    case ParamUnit::COUNT:
      return countText(meaning.counted, q);
    case ParamUnit::CHOICE: {
      const ParamChoices* choices = paramChoices(index);
      int choice = static_cast<int>(q);
      // A decoded choice past the end of the names gets a bracketed text instead of reading
      // outside the array.
      return choice < choices->count ? choices->names[choice] : printed("(none: %.0f)", q);
    }
    case ParamUnit::SWITCH:
      return q != 0.0 ? "ON" : "OFF";
    case ParamUnit::PAN:
      if (q == 0.0) return "center";
      if (q == -100.0) return "left";
      if (q == 100.0) return "right";
      {
      std::string text = q < 0 ? "L" : "R";
      // The letter already tells the side, so the amount goes without its sign: -50 is written
      // L50.
      return text.append(number(std::fabs(q)));
    }
  }
  return "";
}

std::string unitHint(int index) {
  const ParamMeaning& meaning = paramMeaning(index);
  switch (meaning.unit) {
    case ParamUnit::HERTZ: return "Hz";
    case ParamUnit::MILLISECONDS: return "ms";
    case ParamUnit::SEMITONES: return "st";
    case ParamUnit::DECIBELS: return "dB";
    case ParamUnit::FACTOR: return "x";
    case ParamUnit::COUNT: return meaning.counted;
    case ParamUnit::PAN: return "left, center, right, L50, R50";
    default: return "";
  }
}

int nearestByte(int index, float quantity) {
  int best = 0;
  double bestMiss = INFINITY;
  for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
    double q = paramQuantity(index, byte);
    // The equality test matters for infinities: minus infinity less itself is NaN, which would be
    // skipped though it is an exact match.
    double miss = q == quantity ? 0.0 : std::fabs(q - quantity);
    if (std::isnan(miss)) continue;
    // If every miss is infinite, as when "-inf" is asked and no byte gives it, nothing passes this
    // test and byte 0 is returned.
    if (miss < bestMiss) {
      bestMiss = miss;
      best = byte;
    }
  }
  return best;
}

bool compileParamValue(int index, const std::string& text, CompiledValue& value,
                       std::string& problem) {
  const std::string name = PARAM_NAMES[index];
  const ParamMeaning& meaning = paramMeaning(index);
  bool whole = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (whole) {
    long byte = text.size() > 3 ? 1000 : std::strtol(text.c_str(), nullptr, 10);
    if (byte > STORED_BYTE_MAX) {
      problem = name + " value " + text + " is outside 0..100";
      return false;
    }
    value.byte = static_cast<uint8_t>(byte);
    return true;
  }
  if (symbolicParamByte(index, text, value.byte)) return true;
  double asked;
  if (meaning.unit == ParamUnit::PLAIN || meaning.unit == ParamUnit::CHOICE ||
      meaning.unit == ParamUnit::SWITCH || !quantityOf(index, text, asked)) {
    std::string symbols = paramSymbols(index);
    std::string hint = unitHint(index);
    problem = "'" + text + "' is not a value of " + name + " (expected 0..100";
    if (!symbols.empty()) problem += " or one of " + symbols;
    if (!hint.empty()) problem += " or a quantity in " + hint;
    problem += ")";
    return false;
  }
  // Infinite or not a number: no end is nearer than another, unless a byte gives exactly
  // that (a gain of nothing is -inf dB).
  if (!std::isfinite(asked)) {
    for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
      if (paramQuantity(index, byte) != asked) continue;
      value.byte = static_cast<uint8_t>(byte);
      return true;
    }
    problem = name + " value '" + text + "' is not a finite quantity";
    return false;
  }
  // Beyond what the bytes give, the nearest end: compared within the bytes' range, so
  // that a huge quantity neither loses its precision nor overflows a float.
  double lowest = INFINITY, highest = -INFINITY;
  for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
    double q = paramQuantity(index, byte);
    if (!std::isfinite(q)) continue;
    lowest = std::fmin(lowest, q);
    highest = std::fmax(highest, q);
  }
  bool beyond = asked < lowest || asked > highest;
  int byte = nearestByte(index, static_cast<float>(std::fmin(std::fmax(asked, lowest), highest)));
  value.byte = static_cast<uint8_t>(byte);
  double got = paramQuantity(index, byte);
  // A miss that is not a number (a gain beyond any double's) is as far as can be.
  bool off = exactUnit(meaning.unit) ? got != asked
                                     : !(relativeMiss(meaning.unit, asked, got) <= CLOSE_ENOUGH);
  if (off) {
    value.warning = name + " " + text + ": " +
                    (beyond ? "beyond what its bytes give; "
                            : exactUnit(meaning.unit) ? "no byte gives it; " : "") +
                    "the nearest byte " + std::to_string(byte) + " gives " +
                    formatQuantity(index, byte);
  }
  return true;
}
