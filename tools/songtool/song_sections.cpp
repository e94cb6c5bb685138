#include "song_sections.h"

#include <cctype>
#include <sstream>

namespace {

constexpr size_t MAX_BAR_DIGITS = 6;

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isNameCharacter(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-'; }

void skipSpaces(const std::string& row, size_t& at) {
  while (at < row.size() && isSpace(row[at])) ++at;
}

// Digits at `at`, moved past; -1 when there are none or too many.
int readBar(const std::string& row, size_t& at) {
  const size_t from = at;
  while (at < row.size() && isDigit(row[at])) ++at;
  if (at == from || at - from > MAX_BAR_DIGITS) return -1;
  return std::stoi(row.substr(from, at - from));
}

bool opensForm(const std::string& row) {
  size_t at = 1;
  skipSpaces(row, at);
  if (row.compare(at, 4, "Form") != 0) return false;
  return at + 4 == row.size() || !isNameCharacter(row[at + 4]);
}

// `#   A[-B]   name [xN]`: false when the line is no section.
bool readSection(const std::string& row, SongSection& section) {
  size_t at = 1;
  if (at >= row.size() || !isSpace(row[at])) return false;
  skipSpaces(row, at);
  const int first = readBar(row, at);
  if (first < 1) return false;
  int last = first;
  if (at < row.size() && row[at] == '-') {
    ++at;
    last = readBar(row, at);
    if (last < first) return false;
  }
  if (at >= row.size() || !isSpace(row[at])) return false;
  skipSpaces(row, at);
  const size_t from = at;
  if (at >= row.size() || !isLetter(row[at])) return false;
  while (at < row.size() && isNameCharacter(row[at])) ++at;
  size_t end = at;
  // One space (or more) and xN belong to the name: "chorus x2".
  size_t next = at;
  skipSpaces(row, next);
  if (next > at && next + 1 < row.size() && row[next] == 'x' && isDigit(row[next + 1])) {
    size_t digits = next + 1;
    while (digits < row.size() && isDigit(row[digits])) ++digits;
    if (digits == row.size() || isSpace(row[digits])) end = digits;
  }
  if (end < row.size() && !isSpace(row[end])) return false;
  section = {first, last, row.substr(from, end - from)};
  return true;
}

}  // namespace

std::vector<SongSection> formSections(const std::string& source) {
  std::vector<SongSection> sections;
  std::istringstream in(source);
  std::string row;
  bool inForm = false;
  while (std::getline(in, row)) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    const bool comment = !row.empty() && row[0] == '#';
    if (!inForm) {
      inForm = comment && opensForm(row);
      continue;
    }
    SongSection section;
    if (comment && readSection(row, section)) {
      sections.push_back(section);
    } else if (!comment || !sections.empty()) {
      break;
    }
  }
  return sections;
}
