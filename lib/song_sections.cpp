#include "lib/song_sections.h"

#include "include/brplayer.h"
#include "lib/library_calls.h"
#include "lib/library_player.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"

namespace {

// Bar numbers longer than this are no bar of a song.
constexpr uint32_t MAX_BAR_DIGITS = 9;

// A line of the text: [at, end).
struct Line {
  const char* at;
  const char* end;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

const char* skipSpaces(const char* at, const char* end) {
  while (at < end && isSpace(*at)) ++at;
  return at;
}

// "# Form" and anything after the word: the list's heading.
bool isFormHeading(Line line) {
  const char* at = line.at;
  if (at == line.end || *at++ != '#') return false;
  at = skipSpaces(at, line.end);
  constexpr char WORD[] = "Form";
  for (const char* w = WORD; *w != '\0'; ++w, ++at) {
    if (at == line.end || *at != *w) return false;
  }
  return at == line.end || !isWordChar(*at);
}

// Digits into *value; the place after them, or null when there are none or too many.
const char* readNumber(const char* at, const char* end, uint32_t* value) {
  uint32_t digits = 0;
  *value = 0;
  while (at < end && isDigit(*at)) {
    if (++digits > MAX_BAR_DIGITS) return nullptr;
    *value = *value * 10 + static_cast<uint32_t>(*at++ - '0');
  }
  return digits == 0 ? nullptr : at;
}

// "#   41-56  chorus  ..." or "#   81-112 chorus x2 ...": the bars and the name (a letter,
// then letters, digits, '_' or '-', and a repeat " xN" if one follows).
bool readSection(Line line, uint32_t* first, uint32_t* last, Line* name) {
  const char* at = line.at;
  const char* end = line.end;
  if (at == end || *at++ != '#' || at == end || !isSpace(*at)) return false;
  at = readNumber(skipSpaces(at, end), end, first);
  if (at == nullptr) return false;
  *last = *first;
  if (at < end && *at == '-') {
    at = readNumber(at + 1, end, last);
    if (at == nullptr) return false;
  }
  if (at == end || !isSpace(*at)) return false;
  at = skipSpaces(at, end);
  if (at == end || !isLetter(*at)) return false;
  name->at = at;
  while (at < end && (isWordChar(*at) || *at == '-')) ++at;
  name->end = at;
  const char* repeat = skipSpaces(at, end);
  if (repeat > at && repeat < end && *repeat == 'x' && repeat + 1 < end && isDigit(repeat[1])) {
    repeat += 2;
    while (repeat < end && isDigit(*repeat)) ++repeat;
    name->end = repeat;
  }
  return true;
}

// Calls take(first, last, name) for each section line of the text's Form list; the count.
template <typename Take>
uint32_t walkSections(const char* text, uint32_t size, Take take) {
  const char* end = text + size;
  bool inForm = false;
  uint32_t count = 0;
  for (const char* at = text; at <= end;) {
    const char* lineEnd = at;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    const Line line = {at, lineEnd};
    at = lineEnd + 1;
    if (isFormHeading(line)) {
      inForm = true;
      continue;
    }
    if (!inForm) continue;
    uint32_t first = 0, last = 0;
    Line name = {};
    if (!readSection(line, &first, &last, &name)) {
      if (count > 0) break;
      continue;
    }
    take(count++, first, last, name);
  }
  return count;
}

}  // namespace

const char* storeSections(LibraryPlayer& record, const char* text, uint32_t size, int32_t* status) {
  heapFree(record.sectionNames);
  record.sectionNames = nullptr;
  record.sectionCount = 0;
  uint32_t nameBytes = 0;
  const uint32_t count = walkSections(text, size, [&](uint32_t, uint32_t, uint32_t, Line name) {
    nameBytes += static_cast<uint32_t>(name.end - name.at) + 1;
  });
  *status = BR_ERROR_NOT_FOUND;
  if (count == 0) return "the source has no sections in a \"# Form\" list";
  *status = BR_ERROR_ARGUMENT;
  if (count > BR_MAX_SECTIONS) return "the source has more sections than the library keeps";
  *status = BR_ERROR_NO_MEMORY;
  char* names = static_cast<char*>(heapAlloc(nameBytes));
  if (names == nullptr) return "not enough memory for the sections";
  char* into = names;
  walkSections(text, size, [&](uint32_t index, uint32_t first, uint32_t last, Line name) {
    const uint32_t length = static_cast<uint32_t>(name.end - name.at);
    copyBytes(into, name.at, length);
    into[length] = '\0';
    record.sections[index] = {into, first, last, barFrame(record, first)};
    into += length + 1;
  });
  record.sectionNames = names;
  record.sectionCount = count;
  return nullptr;
}

namespace {

bool sameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

extern "C" {

int32_t br_set_sections_from_source(br_player player, const char* text, uint32_t size) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  if (text == nullptr && size != 0) return callFailed(player, BR_ERROR_ARGUMENT, "no song source given");
  int32_t status = BR_OK;
  const char* problem = storeSections(*call.record, text, size, &status);
  return problem == nullptr ? BR_OK : callFailed(player, status, problem);
}

int32_t br_section_count(br_player player, uint32_t* count) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  if (count == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no place for the count");
  *count = call.record->sectionCount;
  return BR_OK;
}

int32_t br_section_of(br_player player, uint32_t index, br_section* section) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  if (section == nullptr || index >= call.record->sectionCount)
    return callFailed(player, BR_ERROR_ARGUMENT, "no such section");
  *section = call.record->sections[index];
  return BR_OK;
}

int32_t br_section_at(br_player player, uint64_t frame, br_section* section) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  const LibraryPlayer& record = *call.record;
  if (section == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no place for the section");
  const uint32_t bar = frameBar(record, frame);
  for (uint32_t s = 0; s < record.sectionCount; ++s) {
    if (bar >= record.sections[s].first_bar && bar <= record.sections[s].last_bar) {
      *section = record.sections[s];
      return BR_OK;
    }
  }
  return callFailed(player, BR_ERROR_NOT_FOUND, "no section holds that frame");
}

int32_t br_find_section(br_player player, const char* name, br_section* section) {
  PlayerCall call(player);
  if (call.status != BR_OK) return call.status;
  const LibraryPlayer& record = *call.record;
  if (name == nullptr || section == nullptr) return callFailed(player, BR_ERROR_ARGUMENT, "no name given");
  for (uint32_t s = 0; s < record.sectionCount; ++s) {
    if (sameName(record.sections[s].name, name)) {
      *section = record.sections[s];
      return BR_OK;
    }
  }
  return callFailed(player, BR_ERROR_NOT_FOUND, "no section of that name");
}

}  // extern "C"
