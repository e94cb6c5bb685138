#include "song/form_sections.h"

namespace {

// Bar numbers longer than this are no bar of a song.
constexpr uint32_t MAX_BAR_DIGITS = 6;

// A line of the text, [at, end), without its '\r'.
struct Line {
  const char* at;
  const char* end;
};

bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-'; }

const char* skipSpaces(const char* at, const char* end) {
  while (at < end && isSpace(*at)) ++at;
  return at;
}

bool isComment(Line line) { return line.at < line.end && *line.at == '#'; }

// "# Form" and anything after the word but more of a name: the list's heading.
bool opensForm(Line line) {
  const char* at = skipSpaces(line.at + 1, line.end);
  constexpr char WORD[] = "Form";
  for (const char* w = WORD; *w != '\0'; ++w, ++at) {
    if (at == line.end || *at != *w) return false;
  }
  return at == line.end || !isNameChar(*at);
}

// Digits into *value; the place after them, or null when there are none or too many.
const char* readBar(const char* at, const char* end, uint32_t* value) {
  uint32_t digits = 0;
  *value = 0;
  while (at < end && isDigit(*at)) {
    if (++digits > MAX_BAR_DIGITS) return nullptr;
    *value = *value * 10 + static_cast<uint32_t>(*at++ - '0');
  }
  return digits == 0 ? nullptr : at;
}

// `#   A[-B]   name [xN]` (a comment line): false when the line is no section.
bool readSection(Line line, FormSection* section) {
  const char* at = line.at + 1;
  const char* end = line.end;
  if (at == end || !isSpace(*at)) return false;
  uint32_t first = 0, last = 0;
  at = readBar(skipSpaces(at, end), end, &first);
  if (at == nullptr || first == 0) return false;
  last = first;
  if (at < end && *at == '-') {
    at = readBar(at + 1, end, &last);
    if (at == nullptr || last < first) return false;
  }
  if (at == end || !isSpace(*at)) return false;
  at = skipSpaces(at, end);
  if (at == end || !isLetter(*at)) return false;
  const char* name = at;
  while (at < end && isNameChar(*at)) ++at;
  const char* nameEnd = at;
  // One space (or more) and xN belong to the name: "chorus x2".
  const char* repeat = skipSpaces(at, end);
  if (repeat > at && repeat + 1 < end && *repeat == 'x' && isDigit(repeat[1])) {
    const char* digits = repeat + 1;
    while (digits < end && isDigit(*digits)) ++digits;
    if (digits == end || isSpace(*digits)) nameEnd = digits;
  }
  if (nameEnd < end && !isSpace(*nameEnd)) return false;
  *section = {first, last, name, static_cast<uint32_t>(nameEnd - name)};
  return true;
}

}  // namespace

FormReader formReader(const char* text, uint32_t size) {
  return {text, text + size, false, text == nullptr, 0};
}

bool nextFormSection(FormReader& reader, FormSection* section) {
  while (!reader.done && reader.at < reader.end) {
    const char* lineEnd = reader.at;
    while (lineEnd < reader.end && *lineEnd != '\n') ++lineEnd;
    Line line = {reader.at, lineEnd};
    reader.at = lineEnd < reader.end ? lineEnd + 1 : lineEnd;
    if (line.end > line.at && line.end[-1] == '\r') --line.end;
    const bool comment = isComment(line);
    if (!reader.inForm) {
      reader.inForm = comment && opensForm(line);
      continue;
    }
    if (comment && readSection(line, section)) {
      ++reader.count;
      return true;
    }
    if (!comment || reader.count > 0) reader.done = true;
  }
  reader.done = true;
  return false;
}
